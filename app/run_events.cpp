#include "app/run_events.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace app {

using platform::desktop::AppHandle;
using platform::desktop::RunEventKind;

void on_run_event(const AppHandle&, const platform::desktop::RunEvent& event, ExitRecord record) {
    switch (event.kind) {
    case RunEventKind::ExitRequested:
        // Without a code the layer asks because no window is left: the program lives on in
        // the tray. With a code (quit, restart) the exit proceeds.
        if (!event.exit_code) event.prevent_exit();
        break;
    case RunEventKind::Exit:
        // The settings lock is taken and released inside, before the log's.
        persist_settings(record.settings, record.settings_path);
        log_line(record.log, LOG_EXITING);
        break;
    }
}

void on_second_instance(const AppHandle& app, const std::vector<std::string>&, const std::string&,
                        PanelState state) {
    show_main_window(app, std::nullopt, state);
}

std::vector<std::string> process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::string::size_type start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

platform::Result<void> SingleInstancePlugin::initialize(const AppHandle& app) {
    // The guard lives in the application's plugins: its callback holds the application weakly.
    std::weak_ptr<platform::desktop::detail::AppCore> weak = app.core();
    auto claim = platform::desktop::SingleInstance::claim(
        app.context().config.identifier, process_arguments(),
        [weak, handler = handler_](std::vector<std::string> arguments, std::string working_dir) {
            if (auto core = weak.lock(); core && handler)
                handler(AppHandle(core), arguments, working_dir);
        });
    if (!claim) return platform::make_error(claim.error());
    if (!claim->guard) std::exit(0); // another instance runs and has been told
    guard_ = std::move(claim->guard);
    return {};
}

platform::Result<void> AutostartPlugin::initialize(const AppHandle& app) {
    const auto& context = app.context();
    platform::desktop::AutostartOptions options;
    options.entry_name = context.package.package_name.empty() ? context.config.identifier
                                                              : context.package.package_name;
    options.display_name = context.config.product_name;
    options.arguments = arguments_;
    app.manage(std::make_shared<platform::desktop::Autostart>(std::move(options)));
    return {};
}

} // namespace app
