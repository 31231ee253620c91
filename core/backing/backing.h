#pragma once
// The accompaniment generator: one style's loop of chords, turned into notes tick by tick on
// the engine's accompaniment synthesizer. It has no thread, lock or timer: the engine calls
// `advance` for every rendered chunk, under its own lock, and the generator plays every tick
// that the rendered frames have reached.

#include "core/backing/style.h"
#include "core/backing/style_params.h"
#include "platform/synth/synthesizer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace core::backing {

// A release waiting for its tick.
struct BackingNoteOff {
    std::uint64_t tick; // the value of Backing::tick() from which the note is released
    std::int32_t channel;
    std::int32_t note;

    friend bool operator==(const BackingNoteOff&, const BackingNoteOff&) = default;
};

inline constexpr std::int32_t TICKS_PER_BEAT = 12;
inline constexpr std::int32_t PERCUSSION_CHANNEL = 9;
inline constexpr std::uint32_t RNG_SEED = 0x9E3779B9;
// Room kept in the release list; the patterns never have more than 14 releases waiting.
inline constexpr std::size_t PENDING_RESERVE = 64;

// One step of the 32-bit xorshift generator (13, 17, 5).
constexpr std::uint32_t xorshift32(std::uint32_t x) noexcept {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// The note of pitch class `pitch_class` in the 12-note window window_start..window_start + 11.
constexpr std::int32_t place_note(std::int32_t pitch_class, std::int32_t window_start) noexcept {
    const std::int32_t offset = (pitch_class - window_start) % 12;
    return window_start + (offset < 0 ? offset + 12 : offset);
}

// The notes of a chord placed in one 12-note window, ascending: 3 for triads, 4 for sevenths.
struct ChordNotes {
    std::array<std::int32_t, 4> notes{};
    std::size_t count = 0;

    std::size_t size() const noexcept { return count; }
    std::int32_t operator[](std::size_t i) const noexcept { return notes[i]; }
    const std::int32_t* begin() const noexcept { return notes.data(); }
    const std::int32_t* end() const noexcept { return notes.data() + count; }
};

ChordNotes chord_notes(const Chord& chord, std::int32_t window_start) noexcept;

class Backing {
  public:
    // Resets the synthesizer and sets up the style's channels (and channel 9 for the drum
    // styles). The generator starts at tick 0 on the first chord with the fixed seed.
    Backing(BackingStyle style, std::uint32_t sample_rate, platform::synth::Synthesizer& synth);

    // Moves the accompaniment on by `frames` sample frames, playing every tick that falls due.
    void advance(std::uint64_t frames, platform::synth::Synthesizer& synth);

    // Plays a pitched note with a humanised velocity (nominal -4..+4, kept to 1..127) and
    // queues its release `duration` ticks later. A note outside 0..127 is ignored without a
    // draw. A still-sounding earlier instance of the same channel and note is ended first.
    void play_note(platform::synth::Synthesizer& synth, std::int32_t channel, std::int32_t note,
                   std::int32_t velocity, std::uint64_t duration);
    // Strikes a percussion note on channel 9 with velocity base..base + 8, released 2 ticks
    // later. Each hit queues its own release.
    void drum_hit(platform::synth::Synthesizer& synth, std::int32_t note,
                  std::int32_t base_velocity);

    float gain() const noexcept { return params_.gain; }
    BackingStyle style() const noexcept { return style_; }
    const StyleParams& params() const noexcept { return params_; }
    double samples_per_tick() const noexcept { return samples_per_tick_; }
    double countdown() const noexcept { return countdown_; }
    std::uint64_t tick() const noexcept { return tick_; }
    std::uint32_t rng_state() const noexcept { return rng_; }
    std::uint32_t comp_pattern() const noexcept { return comp_pattern_; }
    std::span<const BackingNoteOff> pending() const noexcept { return pending_; }
    std::size_t pending_capacity() const noexcept { return pending_.capacity(); }

  private:
    std::uint32_t draw() noexcept;
    void play_tick(platform::synth::Synthesizer& synth);
    void remove_pending(std::size_t index) noexcept;

    // The styles' patterns: c is the running chord number, p the tick within the chord.
    using Synth = platform::synth::Synthesizer;
    void classical(Synth& synth, std::uint64_t c, std::uint64_t p, const Chord& chord);
    void waltz(Synth& synth, std::uint64_t p, const Chord& chord);
    void orchestral(Synth& synth, std::uint64_t c, std::uint64_t p, const Chord& chord);
    void ambient(Synth& synth, std::uint64_t c, std::uint64_t p, const Chord& chord);
    void jazz(Synth& synth, std::uint64_t c, std::uint64_t p, const Chord& chord);
    void epic(Synth& synth, std::uint64_t c, std::uint64_t p, const Chord& chord);
    void lofi(Synth& synth, std::uint64_t p, const Chord& chord);
    void acoustic(Synth& synth, std::uint64_t c, std::uint64_t p, const Chord& chord);

    // Every note of `notes` with the same nominal velocity and duration, ascending.
    void play_all(Synth& synth, std::int32_t channel, const ChordNotes& notes,
                  std::int32_t velocity, std::uint64_t duration);

    std::vector<BackingNoteOff> pending_;
    StyleParams params_;
    double samples_per_tick_;
    double countdown_ = 0.0;
    std::uint64_t tick_ = 0;
    std::uint32_t rng_ = RNG_SEED;
    std::uint32_t comp_pattern_ = 0;
    BackingStyle style_;
};

} // namespace core::backing
