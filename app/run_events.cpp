#include "app/run_events.h"

#include "app/panel_window.h"

namespace app {

using platform::desktop::AppHandle;
using platform::desktop::RunEventKind;

void on_run_event(const AppHandle& app, const platform::desktop::RunEvent& event) {
    handle_run_event(event, app.state<AppState>().get());
}

void handle_run_event(const platform::desktop::RunEvent& event, AppState* state) {
    switch (event.kind) {
    case RunEventKind::ExitRequested:
        // Without a code the layer asks because no window is left: the program lives on in
        // the tray. With a code (quit, restart) the exit proceeds.
        if (!event.exit_code) event.prevent_exit();
        break;
    case RunEventKind::Exit:
        if (state == nullptr) break;
        // The settings lock is taken and released inside, before the log's.
        persist_settings(*state);
        log_line(*state, LOG_EXITING);
        break;
    }
}

void on_second_instance(const AppHandle& app, std::vector<std::string>, std::string) {
    show_main_window(app, std::nullopt);
}

} // namespace app
