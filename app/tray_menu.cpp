#include "app/tray_menu.h"

#include <memory>

namespace app {
namespace {

using platform::desktop::AppHandle;
using platform::desktop::TrayIcon;
using platform::desktop::TrayIcons;
using platform::desktop::TrayMenuEntry;

// Runs `f` with the tray icon "main" on the main thread; nothing when there is none.
template <class F> void with_tray_icon(const AppHandle& app, F f) {
    auto task = [app, f = std::move(f)] {
        auto icons = app.state<TrayIcons>();
        if (!icons) return;
        if (TrayIcon* icon = icons->find(std::string(TRAY_ICON_ID))) f(*icon);
    };
    if (app.is_main_thread())
        task();
    else
        (void)app.run_on_main_thread(std::move(task));
}

} // namespace

std::string_view tray_tooltip(bool enabled) {
    return enabled ? TOOLTIP_ON : TOOLTIP_OFF;
}

std::vector<TrayMenuEntry> tray_menu_entries(bool enabled) {
    return {TrayMenuEntry::check(std::string(MENU_TOGGLE), std::string(MENU_TOGGLE_TEXT), enabled),
            TrayMenuEntry::item(std::string(MENU_OPEN), std::string(MENU_OPEN_TEXT)),
            TrayMenuEntry::separator(),
            TrayMenuEntry::item(std::string(MENU_QUIT), std::string(MENU_QUIT_TEXT))};
}

bool is_left_release(const platform::desktop::TrayIconEvent& event) {
    using namespace platform::desktop;
    return event.kind == TrayEventKind::Click && event.button == TrayButton::Left &&
           event.state == TrayButtonState::Up;
}

bool long_enough_since_hide(Instant last_hide, Instant now) {
    const auto since = now < last_hide ? Instant::duration::zero() : now - last_hide;
    return since > REOPEN_DELAY;
}

MenuChoice menu_choice(std::string_view entry_id) {
    if (entry_id == MENU_TOGGLE) return MenuChoice::Toggle;
    if (entry_id == MENU_OPEN) return MenuChoice::Open;
    if (entry_id == MENU_QUIT) return MenuChoice::Quit;
    return MenuChoice::None;
}

void on_tray_icon_event(const AppHandle& app, const platform::desktop::TrayIconEvent& event) {
    if (!is_left_release(event)) return;
    auto state = app.state<AppState>();
    if (!state) return;
    if (state->window_visible.load()) {
        hide_main_window(app);
        return;
    }
    Instant last_hide;
    Instant now;
    {
        auto lock = state->last_hide.lock();
        now = std::chrono::steady_clock::now();
        last_hide = *lock;
    }
    if (long_enough_since_hide(last_hide, now)) show_main_window(app, screen_rect(event.rect));
}

void on_tray_menu_event(const AppHandle& app, std::string_view entry_id,
                        const ApplyEnabled& apply_enabled) {
    switch (menu_choice(entry_id)) {
    case MenuChoice::Open:
        show_main_window(app, std::nullopt);
        break;
    case MenuChoice::Quit:
        app.exit(0);
        break;
    case MenuChoice::Toggle: {
        auto state = app.state<AppState>();
        if (!state || !state->engine || !apply_enabled) break;
        // The engine lock is released before apply_enabled takes its own locks.
        const bool playing =
            state->engine->with([](core::engine::Engine& e) { return e.enabled(); });
        apply_enabled(app, !playing);
        break;
    }
    case MenuChoice::None:
        break;
    }
}

platform::Result<void> build_tray(const AppHandle& app, AppState& state,
                                  ApplyEnabled apply_enabled) {
    const bool enabled = state.settings.lock()->enabled;

    auto icons = std::make_shared<TrayIcons>();
    if (!app.manage(icons)) icons = app.state<TrayIcons>();

    platform::desktop::TrayIconOptions options;
    options.id = std::string(TRAY_ICON_ID);
    options.application_id = app.context().config.identifier;
    options.title = app.context().config.product_name;
    options.tooltip = std::string(tray_tooltip(enabled));
    options.image = app.context().default_window_icon;
    options.menu = tray_menu_entries(enabled);
    // The icon and the check item live in the application's own state, so what they call
    // holds the application weakly.
    std::weak_ptr<platform::desktop::detail::AppCore> weak = app.core();
    options.on_icon_event = [weak](const platform::desktop::TrayIconEvent& event) {
        if (auto core = weak.lock()) on_tray_icon_event(AppHandle(core), event);
    };
    options.on_menu_event = [weak, apply = std::move(apply_enabled)](const std::string& id) {
        if (auto core = weak.lock()) on_tray_menu_event(AppHandle(core), id, apply);
    };
    *state.toggle_item.lock() = CheckItem([weak](const std::atomic<bool>& checked) {
        auto core = weak.lock();
        if (!core) return;
        with_tray_icon(AppHandle(core), [&checked](TrayIcon& icon) {
            (void)icon.set_checked(std::string(MENU_TOGGLE), checked.load());
        });
    });
    auto icon = icons->add(std::move(options));
    if (!icon) return platform::make_error(icon.error());

    return {};
}

} // namespace app
