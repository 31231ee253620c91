#pragma once
// The background music: one of the accompaniment styles, one piece of the catalogue, or
// nothing, and the transposition of typed notes to the playing piece. start_piece and
// clear_background also serve the housekeeping thread's advance through the catalogue. No
// operation holds two of the engine, settings and current-piece locks at once.
//
// The transposition rule: while a piece started by start_piece is the current piece and
// match_key is on, typed notes move by the piece's transpose clamped to -12..12; otherwise 0.

#include "app/app_state.h"
#include "core/backing/style.h"
#include "platform/result.h"

#include <cstdint>
#include <string_view>

namespace app::panel {

inline constexpr std::string_view UNKNOWN_PIECE = "unknown piece";
inline constexpr std::int32_t MAX_TRANSPOSE = 12;

std::int32_t clamp_transpose(std::int32_t semitones) noexcept;

// Starts the first catalogue entry with that id. The file is read and parsed before anything
// changes, so a failure ("unknown piece", "could not read FILE: REASON", the MIDI reader's
// text) leaves the engine, the settings and the current piece as they were.
platform::Result<void> start_piece(AppState& state, std::string_view id);
// Stops the background, clears the current piece and saves the style none. Sends no wake.
void clear_background(AppState& state);
// An accompaniment style (stopping a piece), or none: clear_background.
void set_backing(AppState& state, core::backing::BackingStyle style);
void set_match_key(AppState& state, bool on);

} // namespace app::panel
