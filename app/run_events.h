#pragma once
// How the program lives and ends as a process: the run events (the exit that the layer asks
// for when no window is left is refused; an exit with a code proceeds and saves the settings
// once more), the one-instance guard that turns a second launch into showing the panel, and
// the start-at-login entry that starts the program with "--autostart".

#include "app/guarded.h"
#include "app/log.h"
#include "app/panel_window.h"
#include "app/settings.h"
#include "platform/desktop/app.h"
#include "platform/desktop/autostart.h"
#include "platform/desktop/single_instance.h"

#include <filesystem>
#include <functional>
#include <memory>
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

using SecondInstanceHandler =
    std::function<void(const platform::desktop::AppHandle& app,
                       const std::vector<std::string>& arguments, const std::string& working_dir)>;

// The one-instance guard as the first plugin: in the first instance it keeps the lock and
// calls the handler on the main thread for every later launch; in a later launch it hands the
// process's arguments and working folder over and ends the process with status 0, whether or
// not the hand-over succeeded. The lock is named from the application identifier.
class SingleInstancePlugin final : public platform::desktop::Plugin {
  public:
    explicit SingleInstancePlugin(SecondInstanceHandler handler) : handler_(std::move(handler)) {}
    std::string_view name() const override { return "single-instance"; }
    platform::Result<void> initialize(const platform::desktop::AppHandle& app) override;
    void release() noexcept override { guard_.reset(); }

  private:
    SecondInstanceHandler handler_;
    std::unique_ptr<platform::desktop::SingleInstance> guard_;
};

// The start-at-login facility as the second plugin: places an Autostart for the program's
// executable with the given launch arguments, named after the package, under the application's
// managed state, where setup and the panel's commands find it.
class AutostartPlugin final : public platform::desktop::Plugin {
  public:
    explicit AutostartPlugin(std::vector<std::string> arguments)
        : arguments_(std::move(arguments)) {}
    std::string_view name() const override { return "autostart"; }
    platform::Result<void> initialize(const platform::desktop::AppHandle& app) override;

  private:
    std::vector<std::string> arguments_;
};

// The arguments this process was started with, the program path first.
std::vector<std::string> process_arguments();

} // namespace app
