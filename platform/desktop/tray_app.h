#pragma once
// The tray icons of an application: kept under the application's management until the process
// ends and found again by id.

#include "platform/desktop/app.h"
#include "platform/desktop/tray.h"

namespace platform::desktop {

// Builds the icon; on the main thread only.
Result<TrayIcon*> add_tray_icon(const AppHandle& app, TrayIconOptions options);
// The icon with that id, or null; from any thread.
TrayIcon* tray_icon_by_id(const AppHandle& app, const std::string& id);

} // namespace platform::desktop
