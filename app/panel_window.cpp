#include "app/panel_window.h"

#include "app/app_state.h"
#include "app/tray_menu.h"
#include "platform/desktop/tray.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace app {
namespace {

using platform::desktop::AppHandle;
using platform::desktop::Window;

template <class T> std::optional<T> answer(platform::Result<T> result) {
    if (!result) return std::nullopt;
    return std::move(*result);
}

std::optional<MonitorArea> area(platform::Result<std::optional<platform::desktop::Monitor>> found) {
    if (!found || !*found) return std::nullopt;
    return monitor_area(**found);
}

} // namespace

std::chrono::milliseconds page_release_delay() {
    const char* text = std::getenv(PAGE_RELEASE_VARIABLE);
    if (text == nullptr) return PAGE_RELEASE_DELAY;
    char* end = nullptr;
    const long long ms = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || ms <= 0) return PAGE_RELEASE_DELAY;
    return std::chrono::milliseconds(ms);
}

std::optional<ScreenRect> tray_icon_rect(const AppHandle& app, std::string_view icon_id) {
    auto rect = app.run_on_main_thread_and_wait([&]() -> std::optional<ScreenRect> {
        auto icons = app.state<platform::desktop::TrayIcons>();
        if (!icons) return std::nullopt;
        const platform::desktop::TrayIcon* icon = icons->find(std::string(icon_id));
        if (icon == nullptr) return std::nullopt;
        auto r = icon->rect();
        if (!r) return std::nullopt;
        return screen_rect(*r);
    });
    if (!rect) return std::nullopt;
    return *rect;
}

void show_main_window(const AppHandle& app, std::optional<ScreenRect> anchor) {
    std::optional<Window> window = app.get_window(MAIN_WINDOW);
    if (!window) return;

    PlacementFacts facts;
    facts.scale = answer(window->scale_factor());
    facts.outer_size = answer(window->outer_size());
    facts.rect = anchor ? anchor : tray_icon_rect(app, TRAY_ICON_ID);
    facts.monitor_at = [&](double x, double y) { return area(window->monitor_from_point(x, y)); };
    facts.current_monitor = [&] { return area(window->current_monitor()); };
    const platform::desktop::PhysicalPosition position = panel_position(facts);

    // Each request runs even when the one before it failed.
    (void)window->set_position(position);
    (void)window->show();
    (void)window->set_focus();
    if (auto state = app.state<AppState>()) state->window_visible.store(true);
}

void hide_main_window(const AppHandle& app) {
    if (std::optional<Window> window = app.get_window(MAIN_WINDOW)) (void)window->hide();
    auto state = app.state<AppState>();
    if (!state) return;
    state->window_visible.store(false);
    const Instant now = std::chrono::steady_clock::now();
    *state->last_hide.lock() = now;
}

void on_main_window_event(const platform::desktop::WindowEvent& event, const AppHandle& app,
                          bool pinned) {
    using Kind = platform::desktop::WindowEventKind;
    if (event.kind == Kind::CloseRequested) {
        event.prevent_close();
        hide_main_window(app);
    } else if (event.kind == Kind::Focused && !event.focused && !pinned) {
        hide_main_window(app);
    }
}

platform::desktop::WindowEventHandler main_window_event_handler(AppHandle app, bool pinned) {
    // The handler is kept by the window, which the application holds: hold it weakly.
    std::weak_ptr<platform::desktop::detail::AppCore> weak = app.core();
    return [weak, pinned](const platform::desktop::WindowEvent& event) {
        if (auto core = weak.lock()) on_main_window_event(event, AppHandle(core), pinned);
    };
}

} // namespace app
