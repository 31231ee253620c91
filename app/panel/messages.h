#pragma once
// The JSON messages that the native side sends the panel page: the replies of "get_state" and
// "bootstrap", the payload of the event "key" and the event "changed". Every record is written
// compact, its members in a fixed order, single- and double-precision numbers in their
// shortest round-trip form and values that are not finite as null (platform/json/write.h).

#include "app/pieces.h"
#include "core/audio/audio_thread.h"
#include "core/backing/style.h"
#include "core/engine/engine.h"
#include "core/engine/status.h"
#include "core/instruments/instruments.h"
#include "core/instruments/layout.h"
#include "quillet/key_code.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app::panel {

inline constexpr std::string_view APP_VERSION = "0.1.0";
inline constexpr std::string_view PLATFORM_NAME = "linux";
inline constexpr std::string_view EVENT_KEY = "key";
inline constexpr std::string_view EVENT_CHANGED = "changed";
inline constexpr std::string_view CHANGED_PAYLOAD = "null";

// Lowest and highest note a key can play; notes outside are moved by whole octaves.
inline constexpr std::int32_t LOWEST_KEY_NOTE = 12;
inline constexpr std::int32_t HIGHEST_KEY_NOTE = 115;

// The note of every key, indexed by key code; written as a map from key name to note.
using KeyNotes = std::array<std::uint8_t, quillet::KEY_COUNT>;

struct StateReply {
    core::engine::EngineStatus status;
    bool permission = true;
    bool listening = false;
    std::uint64_t key_events = 0;
    core::audio::AudioStatus audio;
    std::uint64_t audio_callbacks = 0;
    bool autostart = false;
    bool match_key = true;
    bool welcomed = false;
    KeyNotes key_notes{};
};

struct BootstrapReply {
    std::string_view version = APP_VERSION;
    std::string_view platform = PLATFORM_NAME;
    std::span<const core::instruments::Instrument> instruments = core::instruments::INSTRUMENTS;
    std::span<const core::backing::StyleInfo> styles = core::backing::STYLES;
    std::vector<PieceInfo> pieces;
};

// The payload of the event "key": which key moved and the note it sounded (0 on key up).
struct KeyEventPayload {
    quillet::KeyCode code = 0;
    bool down = false;
    std::uint8_t note = 0;
};

// n moved into 12..115 by the fewest whole octaves: the note a pressed key plays.
std::uint8_t fold_key_note(std::int32_t n) noexcept;

// The note of every key in the engine's layout, transposition and instrument octave. The
// caller holds the engine lock.
KeyNotes collect_key_notes(const core::engine::Engine& engine) noexcept;

void write_layout(std::string& out, core::instruments::Layout layout);
// The style's name, or null for none.
void write_style(std::string& out, core::backing::BackingStyle style);
void write_engine_status(std::string& out, const core::engine::EngineStatus& status);
void write_audio_status(std::string& out, const core::audio::AudioStatus& status);
void write_instrument(std::string& out, const core::instruments::Instrument& instrument);
void write_style_info(std::string& out, const core::backing::StyleInfo& style);
void write_key_notes(std::string& out, const KeyNotes& notes);

std::string state_reply_json(const StateReply& reply);
std::string bootstrap_reply_json(const BootstrapReply& reply);

// The "key" payload's text in a buffer of its own, so that the key path allocates nothing.
class KeyEventText {
  public:
    explicit KeyEventText(const KeyEventPayload& payload) noexcept;
    std::string_view view() const noexcept { return {bytes_.data(), size_}; }

  private:
    std::array<char, 64> bytes_{};
    std::size_t size_ = 0;
};

} // namespace app::panel
