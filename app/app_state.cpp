#include "app/app_state.h"

#include <cstdlib>

namespace app {

AppState::AppState(AppStateParts parts)
    : audio(std::move(parts.audio)), engine(std::move(parts.engine)),
      settings_path(std::move(parts.settings_path)), pieces(std::move(parts.pieces)),
      pieces_dir(std::move(parts.pieces_dir)), pinned(parts.pinned),
      listener(std::move(parts.listener)), settings(std::move(parts.settings)),
      // One second in the past, so that the first tray click is never taken for the click
      // that hid the panel.
      last_hide(parts.started - std::chrono::seconds(1)), log(std::move(parts.log)) {
    last_enabled = settings.lock()->enabled;
}

bool pin_requested() {
    return std::getenv("TINKLET_PIN") != nullptr;
}

void persist_settings(AppState& state) {
    persist_settings(state.settings, state.settings_path);
}

void log_line(AppState& state, std::string_view message) {
    log_line(state.log, message);
}

} // namespace app
