#pragma once
// The control panel's window "main" as a pop-up of the tray icon: shown beside the icon,
// hidden again when it loses the focus (unless pinned) or is asked to close. Keeps the
// application state's `window_visible` and `last_hide` current. Runs on the main thread,
// except hide_main_window, which the panel's "hide" command also calls.

#include "app/placement.h"
#include "platform/desktop/app.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace app {

inline constexpr std::string_view MAIN_WINDOW = "main";
// The panel's page (and WebKit's processes with it) is made when the panel is first shown and
// released once the panel has stayed hidden this long; the next show makes it anew, and it
// fetches everything it shows from the program again.
inline constexpr std::chrono::milliseconds PAGE_RELEASE_DELAY = std::chrono::minutes(5);
// Milliseconds that replace the release delay; for tests and benchmarks only.
inline constexpr const char* PAGE_RELEASE_VARIABLE = "TINKLET_TEST_PAGE_RELEASE_MS";

// PAGE_RELEASE_DELAY, or the positive number of milliseconds in PAGE_RELEASE_VARIABLE.
std::chrono::milliseconds page_release_delay();

// Places window "main" beside the anchor (or the tray icon "main", or near the bottom right
// corner of its monitor), shows it and gives it the focus; then marks the panel visible. Every
// failing query takes its fallback and every failing request is dropped. Without the window
// nothing happens.
void show_main_window(const platform::desktop::AppHandle& app, std::optional<ScreenRect> anchor);

// Hides window "main" (when it exists), marks the panel hidden and notes the instant.
void hide_main_window(const platform::desktop::AppHandle& app);

// The window's event handler: a close request is prevented and turned into a hide; losing the
// focus hides the panel unless pinned; everything else is ignored.
void on_main_window_event(const platform::desktop::WindowEvent& event,
                          const platform::desktop::AppHandle& app, bool pinned);

// The handler to register on window "main", with the application and the state's pinned flag.
platform::desktop::WindowEventHandler main_window_event_handler(platform::desktop::AppHandle app,
                                                                bool pinned);

// The rectangle of the tray icon with that id, asked on the main thread; none when there is
// no such icon or it does not know where it is.
std::optional<ScreenRect> tray_icon_rect(const platform::desktop::AppHandle& app,
                                         std::string_view icon_id);

} // namespace app
