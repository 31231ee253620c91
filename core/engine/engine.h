#pragma once
// The engine: turns key presses into notes on the typed-note synthesizer, plays the
// background (an accompaniment style or a MIDI piece) behind them and renders the program's
// whole sound. It has no thread and no lock; every call is made under the SharedEngine mutex.
// Times are counts of rendered frames at `sample_rate`.

#include "core/backing/backing.h"
#include "core/backing/style.h"
#include "core/engine/status.h"
#include "core/instruments/instruments.h"
#include "core/instruments/layout.h"
#include "platform/synth/midi_file.h"
#include "platform/synth/sequencer.h"
#include "platform/synth/soundfont.h"
#include "platform/synth/synthesizer.h"
#include "quillet/key_code.h"

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core::engine {

using platform::synth::SharedMidiFile;
using platform::synth::SharedSoundFont;

// Which of the engine's three synthesizers a factory is asked to build.
enum class SynthRole : std::uint8_t { Keys = 0, Backing = 1, Piece = 2 };

inline constexpr std::uint16_t KEY_POLYPHONY = 96;
inline constexpr std::uint16_t BACKING_POLYPHONY = 64;
inline constexpr std::uint16_t PIECE_POLYPHONY = 96;
inline constexpr std::size_t SCRATCH_FRAMES = 4096;
inline constexpr std::uint64_t NEVER = std::numeric_limits<std::uint64_t>::max();

// Builds a synthesizer for a role. It must not fail for the engine's settings; a factory
// that cannot build one throws std::logic_error ("valid synthesizer settings: " + reason).
using SynthFactory = std::function<std::unique_ptr<platform::synth::Synthesizer>(
    SynthRole, const platform::synth::SynthSettings&)>;

// The production factory: FluidSynth synthesizers sharing one SoundFont.
SynthFactory fluid_synth_factory(SharedSoundFont soundfont);

struct KeyNote {
    std::uint8_t note;
    std::uint8_t velocity;
    friend bool operator==(const KeyNote&, const KeyNote&) = default;
};

struct HeldKey {
    std::uint64_t pressed_at; // clock when the key went down
    std::uint8_t note;        // the note it started
};

struct NoteOff {
    std::uint64_t at; // clock from which the note is released (channel 0 of the key synth)
    std::uint8_t note;
};

class Engine {
  public:
    // Production: three FluidSynth synthesizers built from the SoundFont.
    Engine(SharedSoundFont soundfont, std::uint32_t sample_rate);
    // Tests and tools: synthesizers from the given factory.
    Engine(SynthFactory factory, std::uint32_t sample_rate);

    // --- typed notes ---
    std::optional<KeyNote> key_down(quillet::KeyCode key);
    void key_up(quillet::KeyCode key);
    void set_enabled(bool on);
    bool set_instrument(std::string_view id);
    void set_layout(instruments::Layout layout) noexcept { layout_ = layout; }
    void set_follow_typing(bool on) noexcept;
    void set_key_volume(float volume) noexcept { key_volume_ = volume; }
    void set_backing_volume(float volume) noexcept { backing_volume_ = volume; }
    void set_transpose(std::int32_t semitones) noexcept { transpose_ = semitones; }
    // Every typed note stops at once, without a release tail, and held keys and queued
    // releases are forgotten; the background is untouched. For notes that were started while
    // nothing rendered (no output stream): they would otherwise all sound at the first render.
    void cut_typed_notes();

    // --- rendering ---
    void render(std::span<float> left, std::span<float> right);
    bool is_silent() const noexcept;

    // --- background and sample rate ---
    void play_piece(std::string_view name, SharedMidiFile midi, float gain);
    void stop_piece();
    // A style starts that accompaniment from its beginning; BackingStyle::None stops it.
    void set_backing(backing::BackingStyle style);
    void stop_background();
    void set_sample_rate(std::uint32_t rate);
    EngineStatus snapshot() const;

    // --- reads ---
    bool enabled() const noexcept { return enabled_; }
    const instruments::Instrument& instrument() const noexcept { return *instrument_; }
    instruments::Layout layout() const noexcept { return layout_; }
    std::int32_t transpose() const noexcept { return transpose_; }
    float key_volume() const noexcept { return key_volume_; }
    float backing_volume() const noexcept { return backing_volume_; }
    bool follow_typing() const noexcept { return follow_typing_; }
    std::uint32_t sample_rate() const noexcept { return sample_rate_; }
    float level() const noexcept { return level_; }
    const backing::Backing* accompaniment() const noexcept {
        return backing_ ? &*backing_ : nullptr;
    }
    std::uint64_t clock() const noexcept { return clock_; }
    std::uint64_t last_key_at() const noexcept { return last_key_at_; }
    std::uint64_t keys_sound_until() const noexcept { return keys_sound_until_; }
    std::uint64_t tail_until() const noexcept { return tail_until_; }
    float fade() const noexcept { return fade_; }
    float background_gain() const noexcept { return background_gain_; }
    std::uint32_t rng() const noexcept { return rng_; }
    std::size_t held_count() const noexcept { return held_count_; }
    std::optional<HeldKey> held_key(quillet::KeyCode key) const noexcept;
    std::uint8_t note_holds(std::uint8_t note) const noexcept { return note_holds_[note & 0x7F]; }
    std::span<const NoteOff> pending_note_offs() const noexcept { return pending_note_offs_; }
    std::size_t pending_capacity() const noexcept { return pending_note_offs_.capacity(); }

  private:
    struct Piece {
        std::string name;
        SharedMidiFile midi;
        double length;
        float gain;
        bool finished;
    };
    struct HeldSlot {
        bool held = false;
        HeldKey key{};
    };

    void build_synthesizers();
    void send_instrument();
    void forget_keys();
    bool background_active() const noexcept;
    std::uint64_t since_last_key() const noexcept;
    void render_chunk(float* left, float* right, std::size_t frames);
    void mix_scratch(float* left, float* right, std::size_t frames, float gain) noexcept;

    SynthFactory factory_;
    std::unique_ptr<platform::synth::Synthesizer> key_synth_;
    std::unique_ptr<platform::synth::Synthesizer> backing_synth_;
    std::unique_ptr<platform::synth::Sequencer> sequencer_;
    std::vector<NoteOff> pending_note_offs_;
    std::vector<float> scratch_left_, scratch_right_;
    std::optional<backing::Backing> backing_;
    std::optional<Piece> piece_;
    const instruments::Instrument* instrument_;
    // The held keys, indexed by key code: a fixed table, so pressing a key never allocates.
    std::array<HeldSlot, quillet::KEY_COUNT> held_{};
    std::size_t held_count_ = 0;
    std::array<std::uint8_t, 128> note_holds_{};
    std::uint64_t clock_ = 0;
    std::uint64_t last_key_at_ = 0;
    std::uint64_t keys_sound_until_ = 0;
    std::uint64_t tail_until_ = 0;
    std::uint32_t sample_rate_;
    std::int32_t transpose_ = 0;
    float key_volume_ = 0.8f;
    float backing_volume_ = 0.45f;
    float fade_ = 0.0f;
    float background_gain_ = 1.0f;
    std::uint32_t rng_ = 0x2545F491;
    float level_ = 0.0f;
    bool enabled_ = true;
    instruments::Layout layout_ = instruments::Layout::Melodic;
    bool follow_typing_ = true;
};

} // namespace core::engine
