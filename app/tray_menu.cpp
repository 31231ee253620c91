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

bool long_enough_since_hide(MonotonicInstant last_hide, MonotonicInstant now) {
    const auto since = now < last_hide ? MonotonicInstant::duration::zero() : now - last_hide;
    return since > REOPEN_DELAY;
}

MenuChoice menu_choice(std::string_view entry_id) {
    if (entry_id == MENU_TOGGLE) return MenuChoice::Toggle;
    if (entry_id == MENU_OPEN) return MenuChoice::Open;
    if (entry_id == MENU_QUIT) return MenuChoice::Quit;
    return MenuChoice::None;
}

void ToggleItem::set_checked(bool checked) const {
    auto core = app_.lock();
    if (!core) return;
    with_tray_icon(AppHandle(core), [checked](TrayIcon& icon) {
        (void)icon.set_checked(std::string(MENU_TOGGLE), checked);
    });
}

void set_tray_tooltip(const AppHandle& app, bool enabled) {
    with_tray_icon(
        app, [enabled](TrayIcon& icon) { icon.set_tooltip(std::string(tray_tooltip(enabled))); });
}

void on_tray_icon_event(const AppHandle& app, const platform::desktop::TrayIconEvent& event,
                        PanelState state) {
    if (!is_left_release(event)) return;
    if (state.window_visible.load()) {
        hide_main_window(app, state);
        return;
    }
    MonotonicInstant last_hide;
    MonotonicInstant now;
    {
        auto lock = state.last_hide.lock();
        now = std::chrono::steady_clock::now();
        last_hide = *lock;
    }
    if (long_enough_since_hide(last_hide, now))
        show_main_window(app, screen_rect(event.rect), state);
}

void on_tray_menu_event(const AppHandle& app, std::string_view entry_id, PanelState state,
                        const ToggleActions& toggle) {
    switch (menu_choice(entry_id)) {
    case MenuChoice::Open:
        show_main_window(app, std::nullopt, state);
        break;
    case MenuChoice::Quit:
        app.exit(0);
        break;
    case MenuChoice::Toggle:
        if (toggle.playing && toggle.apply_enabled) toggle.apply_enabled(app, !toggle.playing());
        break;
    case MenuChoice::None:
        break;
    }
}

platform::Result<ToggleItem> build_tray(const AppHandle& app, bool enabled, TrayHandlers handlers) {
    auto icons = std::make_shared<TrayIcons>();
    if (!app.manage(icons)) icons = app.state<TrayIcons>();

    platform::desktop::TrayIconOptions options;
    options.id = std::string(TRAY_ICON_ID);
    options.application_id = app.context().config.identifier;
    options.title = app.context().config.product_name;
    options.tooltip = std::string(tray_tooltip(enabled));
    options.image = app.context().default_window_icon;
    options.menu = tray_menu_entries(enabled);
    // The icon lives in the application's own state, so its callbacks hold the application
    // weakly.
    std::weak_ptr<platform::desktop::detail::AppCore> weak = app.core();
    options.on_icon_event = [weak, on = std::move(handlers.on_icon_event)](
                                const platform::desktop::TrayIconEvent& event) {
        if (auto core = weak.lock(); core && on) on(AppHandle(core), event);
    };
    options.on_menu_event = [weak, on = std::move(handlers.on_menu_event)](const std::string& id) {
        if (auto core = weak.lock(); core && on) on(AppHandle(core), id);
    };
    auto icon = icons->add(std::move(options));
    if (!icon) return platform::make_error(icon.error());
    return ToggleItem(app.core());
}

} // namespace app
