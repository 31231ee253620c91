/*
 * Switches the background between a piece, an accompaniment style and silence. An operation
 * changes the engine first, then the current piece, then the saved style, and wakes the audio last
 * if something is to sound. set_match_key leaves the music alone and only recomputes the
 * transposition from the current piece. Values needed later are copied out under a lock that ends
 * with its block, so the next lock is taken without holding the first.
 */
#include "app/panel/background.h"

#include "app/files.h"
#include "core/audio/audio_thread.h"
#include "core/engine/loading.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace app::panel {

using core::engine::Engine;

namespace {

// The pointer leads into state.pieces; null means that no entry has the id.
const PieceInfo* find_piece(const AppState& state, std::string_view id) {
    for (const auto& piece : state.pieces)
        if (piece.id == id) return &piece;
    return nullptr;
}

void set_current_piece(AppState& state, std::optional<std::string> id) {
    auto current = state.current_piece.lock();
    *current = std::move(id);
}

// The inner block releases the settings lock before persist_settings runs.
void save_style(AppState& state, core::backing::BackingStyle style) {
    {
        auto settings = state.settings.lock();
        settings->backing_style = style;
    }
    persist_settings(state);
}

} // namespace

std::int32_t clamp_transpose(std::int32_t semitones) noexcept {
    // 15 becomes 12 and -14 becomes -12; values within the range stay.
    return std::clamp(semitones, -MAX_TRANSPOSE, MAX_TRANSPOSE);
}

platform::Result<void> start_piece(AppState& state, std::string_view id) {
    const PieceInfo* found = find_piece(state, id);
    if (!found) return platform::make_error(std::string(UNKNOWN_PIECE));
    const PieceInfo piece = *found;

    auto bytes = read_file(state.pieces_dir / piece.file);
    if (!bytes) return platform::make_error("could not read " + piece.file + ": " + bytes.error());
    // The span only views `bytes`, which lives until the function returns.
    auto midi = core::engine::load_midi(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!midi) return platform::make_error(midi.error());

    bool match_key = false;
    {
        auto settings = state.settings.lock();
        match_key = settings->match_key;
    }
    // With match_key on, a piece transpose of 14 gives 12; with it off, typed notes are not moved.
    const std::int32_t transpose = match_key ? clamp_transpose(piece.transpose) : 0;
    // Piece and transposition change in one turn with the engine, so no other user of it finds the
    // new piece with the old transposition.
    state.engine->with([&](Engine& engine) {
        engine.play_piece(piece.id, *midi, piece.gain);
        engine.set_transpose(transpose);
    });
    set_current_piece(state, piece.id);
    // A piece and a style exclude each other, so the saved style becomes none.
    save_style(state, core::backing::BackingStyle::None);
    core::audio::wake_audio(state.audio);
    return {};
}

void clear_background(AppState& state) {
    // The transposition belonged to the piece, so it goes back to 0 together with it.
    state.engine->with([](Engine& engine) {
        engine.stop_background();
        engine.set_transpose(0);
    });
    set_current_piece(state, std::nullopt);
    save_style(state, core::backing::BackingStyle::None);
}

void set_backing(AppState& state, core::backing::BackingStyle style) {
    // The engine's own set_backing is therefore never called with None from here, and this path
    // sends no wake.
    if (style == core::backing::BackingStyle::None) {
        clear_background(state);
        return;
    }
    state.engine->with([style](Engine& engine) {
        engine.set_backing(style);
        engine.set_transpose(0);
    });
    set_current_piece(state, std::nullopt);
    save_style(state, style);
    core::audio::wake_audio(state.audio);
}

void set_match_key(AppState& state, bool on) {
    {
        auto settings = state.settings.lock();
        settings->match_key = on;
    }
    persist_settings(state);
    // Copied out so that neither the search nor the engine call below runs under the current-piece
    // lock.
    std::optional<std::string> current;
    {
        auto piece = state.current_piece.lock();
        current = *piece;
    }
    // Stays 0 when match_key is off, no piece is current, or the id is not in the catalogue.
    std::int32_t transpose = 0;
    if (on && current)
        if (const PieceInfo* piece = find_piece(state, *current)) transpose = piece->transpose;
    // The change takes effect during the running piece, which is not restarted.
    state.engine->with(
        [t = clamp_transpose(transpose)](Engine& engine) { engine.set_transpose(t); });
}

} // namespace app::panel
