#include "app/run_events.h"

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

} // namespace app
