#pragma once
// How the program lives and ends as a process: the run events (the exit that the layer asks
// for when no window is left is refused; an exit with a code proceeds and saves the settings
// once more), the one-instance guard that turns a second launch into showing the panel, and
// the start-at-login entry that starts the program with "--autostart". The guard and the entry
// are the desktop layer's plugins (platform/desktop/single_instance_plugin.h, registered first
// with a handler that calls on_second_instance, and platform/desktop/autostart_plugin.h,
// registered second with AUTOSTART_ARGUMENT as the one launch argument).

#include "app/guarded.h"
#include "app/log.h"
#include "app/panel_window.h"
#include "app/settings.h"
#include "platform/desktop/app.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace app {

inline constexpr std::string_view AUTOSTART_ARGUMENT = "--autostart";

// What the final run event writes: the settings under their lock, then the log line.
struct ExitRecord {
    Guarded<Settings>& settings;
    const std::filesystem::path& settings_path;
    LogFile& log;
};

void on_run_event(const platform::desktop::AppHandle& app, const platform::desktop::RunEvent& event,
                  ExitRecord record);

// A later launch of the program: the panel is shown without an anchor; the launch's arguments
// and working folder are not used.
void on_second_instance(const platform::desktop::AppHandle& app,
                        const std::vector<std::string>& arguments, const std::string& working_dir,
                        PanelState state);

} // namespace app
