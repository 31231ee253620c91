#include "app/panel/playing.h"

#include "app/key_bridge.h"
#include "core/audio/audio_thread.h"
#include "quillet/key_code.h"

#include <optional>

namespace app::panel {

using core::engine::Engine;

namespace {

// The settings change in a lock scope of its own, then the save in a second one.
template <class Change> void change_settings(AppState& state, Change change) {
    {
        auto settings = state.settings.lock();
        change(*settings);
    }
    persist_settings(state);
}

} // namespace

void apply_enabled(AppState& state, const DesktopLink& link, bool on) {
    // The engine lock orders the changes. Everything after it shows the flag as it stands
    // then, not `on`: when the panel's switch and the tray's toggle meet, the steps of the
    // earlier change may run after those of the later one (the tray's run on the main thread
    // at once, the panel's wait there), and must not undo it.
    state.engine->with([&state, on](Engine& engine) {
        engine.set_enabled(on);
        state.last_enabled = on;
    });
    change_settings(state, [&state](Settings& s) { s.enabled = state.last_enabled; });
    // The check item is copied out and called after the lock is released: setting the mark
    // waits for the main thread, which takes this same lock when the tray's "toggle" runs
    // apply_enabled there.
    std::optional<CheckItem> check_item;
    {
        auto item = state.toggle_item.lock();
        check_item = *item;
    }
    if (check_item && *check_item) (*check_item)(state.last_enabled);
    link.set_tray_tooltip(state.last_enabled);
    if (on) core::audio::wake_audio(state.audio);
    link.emit(EVENT_CHANGED, CHANGED_PAYLOAD);
}

platform::Result<void> set_instrument(AppState& state, std::string_view id) {
    const bool known =
        state.engine->with([id](Engine& engine) { return engine.set_instrument(id); });
    if (!known) return platform::make_error(std::string(UNKNOWN_INSTRUMENT));
    change_settings(state, [id](Settings& s) { s.instrument = std::string(id); });
    return {};
}

void set_layout(AppState& state, core::instruments::Layout layout) {
    state.engine->with([layout](Engine& engine) { engine.set_layout(layout); });
    change_settings(state, [layout](Settings& s) { s.layout = layout; });
}

void set_key_volume(AppState& state, float volume) {
    const float v = clamp_volume(volume);
    state.engine->with([v](Engine& engine) { engine.set_key_volume(v); });
    change_settings(state, [v](Settings& s) { s.key_volume = v; });
}

void set_backing_volume(AppState& state, float volume) {
    const float v = clamp_volume(volume);
    state.engine->with([v](Engine& engine) { engine.set_backing_volume(v); });
    change_settings(state, [v](Settings& s) { s.backing_volume = v; });
}

void set_follow_typing(AppState& state, bool follow) {
    state.engine->with([follow](Engine& engine) { engine.set_follow_typing(follow); });
    change_settings(state, [follow](Settings& s) { s.follow_typing = follow; });
    core::audio::wake_audio(state.audio);
}

void set_welcomed(AppState& state) {
    change_settings(state, [](Settings& s) { s.welcomed = true; });
}

platform::Result<void> set_autostart(AppState& state, const DesktopLink& link, bool on) {
    auto outcome = link.set_autostart(on);
    change_settings(state, [](Settings& s) { s.autostart_set = true; });
    return outcome;
}

void screen_key(AppState& state, const DesktopLink& link, std::string_view code, bool down) {
    for (const auto key : quillet::ALL_KEY_CODES) {
        if (quillet::key_name(key) == code) {
            handle_key(state, link, !down, key);
            return;
        }
    }
}

void request_permission(const std::shared_ptr<AppState>& state, const DesktopLinkPtr& link) {
    start_listener(state, link);
}

StateReply get_state(AppState& state, const DesktopLink& link) {
    StateReply reply;
    // One engine scope, so that the key notes and the status describe the same engine.
    state.engine->with([&reply](const Engine& engine) {
        reply.key_notes = collect_key_notes(engine);
        reply.status = engine.snapshot();
    });
    {
        auto settings = state.settings.lock();
        reply.match_key = settings->match_key;
        reply.welcomed = settings->welcomed;
    }
    reply.permission = true;
    reply.listening = state.listening.load();
    reply.key_events = state.key_events.load();
    reply.audio = core::audio::audio_status(state.audio);
    reply.audio_callbacks = state.audio.callbacks->load();
    auto autostart = link.autostart_enabled();
    reply.autostart = autostart && *autostart;
    return reply;
}

BootstrapReply bootstrap(const AppState& state) {
    BootstrapReply reply;
    reply.pieces = state.pieces;
    return reply;
}

} // namespace app::panel
