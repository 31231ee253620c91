#pragma once
// Start at login as a plugin of the application builder: it puts an `Autostart` for the
// application (entry named after the package, started with `arguments`) under the application's
// management, where the program finds it with `app.state<Autostart>()` from any thread.

#include "platform/desktop/app.h"
#include "platform/desktop/autostart.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::desktop {

std::unique_ptr<Plugin> autostart_plugin(std::vector<std::string> arguments);

// The entry's file name for a package name: lower case, anything but letters, digits, '.',
// '_' and '-' written as '-' ("Tinklet" gives "tinklet").
std::string autostart_entry_name(const std::string& package_name);

} // namespace platform::desktop
