#pragma once
// The tray icon "main" and its menu: a left click toggles the panel, the right button opens
// the menu ("Play notes while typing", "Open Tinklet", a separator, "Quit Tinklet"). Built once
// by start-up; the handlers run on the main thread.

#include "app/panel_window.h"
#include "platform/desktop/app.h"
#include "platform/desktop/tray.h"
#include "platform/result.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace app {

inline constexpr std::string_view TRAY_ICON_ID = "main";
inline constexpr std::string_view MENU_TOGGLE = "toggle";
inline constexpr std::string_view MENU_OPEN = "open";
inline constexpr std::string_view MENU_QUIT = "quit";
inline constexpr std::string_view MENU_TOGGLE_TEXT = "Play notes while typing";
inline constexpr std::string_view MENU_OPEN_TEXT = "Open Tinklet";
inline constexpr std::string_view MENU_QUIT_TEXT = "Quit Tinklet";
inline constexpr std::string_view TOOLTIP_ON = "Tinklet is on";
inline constexpr std::string_view TOOLTIP_OFF = "Tinklet is off";

// A click that comes this soon after the panel was hidden is the one that hid it (by taking
// the focus away), so it must not open the panel again.
inline constexpr std::chrono::nanoseconds REOPEN_DELAY = std::chrono::milliseconds(250);

std::string_view tray_tooltip(bool enabled);
std::vector<platform::desktop::TrayMenuEntry> tray_menu_entries(bool enabled);

// Only the release of the left button acts on the panel.
bool is_left_release(const platform::desktop::TrayIconEvent& event);
// True when more than REOPEN_DELAY has passed since the last hide; a clock that reads earlier
// than the last hide counts as no time passed.
bool long_enough_since_hide(MonotonicInstant last_hide, MonotonicInstant now);

enum class MenuChoice { None, Toggle, Open, Quit };
// The entry ids compared as exact text.
MenuChoice menu_choice(std::string_view entry_id);

// The menu's check item "toggle", usable from any thread: its mark is set on the main thread.
// It holds the application weakly, since the application state that keeps it is itself held
// by the application.
class ToggleItem {
  public:
    explicit ToggleItem(std::weak_ptr<platform::desktop::detail::AppCore> app)
        : app_(std::move(app)) {}
    void set_checked(bool checked) const;

  private:
    std::weak_ptr<platform::desktop::detail::AppCore> app_;
};

// Sets the tooltip of the tray icon to "Tinklet is on" or "Tinklet is off", from any thread.
void set_tray_tooltip(const platform::desktop::AppHandle& app, bool enabled);

// What the menu's "toggle" needs: the engine's playing flag, read under the engine lock, and
// the operation that switches playing on or off everywhere (engine, settings, check mark,
// tooltip, audio, panel).
struct ToggleActions {
    std::function<bool()> playing;
    std::function<void(const platform::desktop::AppHandle&, bool enabled)> apply_enabled;
};

void on_tray_icon_event(const platform::desktop::AppHandle& app,
                        const platform::desktop::TrayIconEvent& event, PanelState state);
void on_tray_menu_event(const platform::desktop::AppHandle& app, std::string_view entry_id,
                        PanelState state, const ToggleActions& toggle);

struct TrayHandlers {
    std::function<void(const platform::desktop::AppHandle&,
                       const platform::desktop::TrayIconEvent&)>
        on_icon_event;
    std::function<void(const platform::desktop::AppHandle&, const std::string&)> on_menu_event;
};

// Builds the menu and the icon (on the main thread, once): the check mark and the tooltip
// from `enabled`, the application's default window icon as the image when it has one. The
// icon is kept in the application's managed state until the process ends. Returns the check
// item for the application state, or the tray's error.
platform::Result<ToggleItem> build_tray(const platform::desktop::AppHandle& app, bool enabled,
                                        TrayHandlers handlers);

} // namespace app
