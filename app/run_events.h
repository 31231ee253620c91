#pragma once
// How the program lives and ends as a process: the run events (the exit that the layer asks
// for when no window is left is refused; an exit with a code proceeds and saves the settings
// once more), the one-instance guard that turns a second launch into showing the panel, and
// the start-at-login entry that starts the program with "--autostart". The guard and the entry
// are the desktop layer's plugins (platform/desktop/single_instance_plugin.h, registered first
// with on_second_instance as its handler, and platform/desktop/autostart_plugin.h, registered
// second with AUTOSTART_ARGUMENT as the one launch argument).

#include "app/app_state.h"
#include "platform/desktop/app.h"

#include <string>
#include <string_view>
#include <vector>

namespace app {

inline constexpr std::string_view AUTOSTART_ARGUMENT = "--autostart";

void on_run_event(const platform::desktop::AppHandle& app,
                  const platform::desktop::RunEvent& event);

// The same with the state at hand (none: the final save and log line are skipped).
void handle_run_event(const platform::desktop::RunEvent& event, AppState* state);

// A later launch of the program: the panel is shown without an anchor; the launch's arguments
// and working folder are not used.
void on_second_instance(const platform::desktop::AppHandle& app, std::vector<std::string> arguments,
                        std::string working_dir);

} // namespace app
