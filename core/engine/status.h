#pragma once
// A copy of the engine's state for the panel, the housekeeping thread and the self-test. It
// owns its texts and does not change when the engine does.

#include "core/backing/style.h"
#include "core/instruments/layout.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace core::engine {

struct EngineStatus {
    bool enabled = true;
    std::string instrument;
    instruments::Layout layout = instruments::Layout::Melodic;
    std::int32_t transpose = 0;
    float key_volume = 0.0f;
    float backing_volume = 0.0f;
    bool follow_typing = true;
    backing::BackingStyle backing_style = backing::BackingStyle::None; // None: no accompaniment
    std::optional<std::string> piece;                                  // the piece's id
    double piece_position = 0.0; // seconds played; 0 without a piece
    double piece_length = 0.0;   // seconds; 0 without a piece
    bool piece_finished = false;
    // Playing and follow-typing are on, a background is active and 15 s have passed since
    // the last key: the background is fading out or waiting for typing.
    bool background_waiting = false;
    std::size_t held_notes = 0;
    std::uint32_t sample_rate = 0;
    float level = 0.0f; // peak of the latest render, after soft clipping
};

} // namespace core::engine
