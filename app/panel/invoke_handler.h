#pragma once
// The panel's command handler as the desktop framework calls it on its command thread, and
// apply_enabled for the tray menu's "toggle" on the main thread.

#include "platform/desktop/app.h"
#include "platform/desktop/command.h"

namespace app::panel {

// True when the call names one of the panel's commands; it has then been answered (or, for
// "restart_app", the process is being replaced). False leaves the rejection to the framework.
bool invoke_handler(const platform::desktop::Invocation& call,
                    const platform::desktop::AppHandle& app);

void apply_enabled(const platform::desktop::AppHandle& app, bool on);

} // namespace app::panel
