/*
 * Both functions share one TrayIcons kept in the application's state; a lookup before the first
 * icon was added finds no such state and returns null.
 */
#include "platform/desktop/tray_app.h"

namespace platform::desktop {

Result<TrayIcon*> add_tray_icon(const AppHandle& app, TrayIconOptions options) {
    if (!app.is_main_thread()) return make_error("tray icons are built on the main thread");
    app.manage(std::make_shared<TrayIcons>()); // the first call registers them
    return app.state<TrayIcons>()->add(std::move(options));
}

TrayIcon* tray_icon_by_id(const AppHandle& app, const std::string& id) {
    auto icons = app.state<TrayIcons>();
    return icons ? icons->find(id) : nullptr;
}

} // namespace platform::desktop
