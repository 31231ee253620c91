#pragma once
// The one-instance guard as a plugin of the application builder. Register it first: while the
// application is built (before setup) a second launch hands its arguments and working folder to
// the running instance and ends the process with status 0; in the running instance the handler
// is called on the main thread with them.

#include "platform/desktop/app.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::desktop {

using SecondInstanceHandler = std::function<void(
    const AppHandle& app, std::vector<std::string> arguments, std::string working_dir)>;

// `arguments` is what a second launch hands over; none: this process's own command line.
std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceHandler handler,
                                               std::vector<std::string> arguments = {});

} // namespace platform::desktop
