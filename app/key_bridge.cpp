#include "app/key_bridge.h"

#include "app/panel/messages.h"
#include "core/audio/audio_thread.h"
#include "quillet/listener.h"

#include <optional>
#include <string>

namespace app {

void start_listener(const std::shared_ptr<AppState>& state, const DesktopLinkPtr& link) {
    std::optional<quillet::ListenerError> failure;
    {
        std::lock_guard start(state->listener_start);
        if (state->listening.load()) return;
        failure = quillet::start(state->listener,
                                 [state, link](quillet::KeyEventKind kind, quillet::KeyCode code) {
                                     on_listener_key(*state, *link, kind, code);
                                 });
        if (!failure) state->listening.store(true);
    }
    // Logged once the start lock is released: a log line is written with no other lock held.
    if (failure)
        log_line(*state, std::string(LOG_LISTENER_FAILED) +
                             std::string(quillet::listener_error_message(*failure)));
    else
        log_line(*state, LOG_LISTENER_INSTALLED);
}

void on_listener_key(AppState& state, const DesktopLink& link, quillet::KeyEventKind kind,
                     quillet::KeyCode code) {
    if (state.key_events.fetch_add(1) == 0) log_line(state, LOG_FIRST_KEY);
    handle_key(state, link, kind == quillet::KeyEventKind::Up, code);
}

void handle_key(AppState& state, const DesktopLink& link, bool up, quillet::KeyCode code) {
    if (up) {
        state.engine->with([code](core::engine::Engine& engine) { engine.key_up(code); });
        if (state.window_visible.load())
            link.emit(panel::EVENT_KEY,
                      panel::KeyEventText({.code = code, .down = false, .note = 0}).view());
        return;
    }
    struct Outcome {
        std::optional<core::engine::KeyNote> note;
        bool silent;
    };
    const auto outcome = state.engine->with([code](core::engine::Engine& engine) {
        auto note = engine.key_down(code);
        return Outcome{note, engine.is_silent()};
    });
    // Also when the key itself sounded nothing: the background may be playing.
    if (!outcome.silent) core::audio::wake_audio(state.audio);
    if (outcome.note && state.window_visible.load())
        link.emit(
            panel::EVENT_KEY,
            panel::KeyEventText({.code = code, .down = true, .note = outcome.note->note}).view());
}

} // namespace app
