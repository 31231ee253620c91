#pragma once
// The desktop framework's application handle behind the DesktopLink that the key bridge and
// the panel's commands use, and the entry points that the framework's own handlers call with
// that handle.

#include "app/app_state.h"
#include "app/desktop_link.h"
#include "platform/desktop/app.h"

#include <memory>

namespace app {

inline constexpr std::string_view TRAY_ICON = "main";

// A link over a copy of the handle.
DesktopLinkPtr framework_link(const platform::desktop::AppHandle& app);

// The managed application state, or null before start-up registered it.
std::shared_ptr<AppState> managed_app_state(const platform::desktop::AppHandle& app);

// start_listener for start-up and the housekeeping retry.
void start_listener(const std::shared_ptr<AppState>& state,
                    const platform::desktop::AppHandle& app);

} // namespace app
