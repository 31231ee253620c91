#pragma once
// The tray icon "main" and its menu: a left click toggles the panel, the right button opens
// the menu ("Play notes while typing", "Open Tinklet", a separator, "Quit Tinklet"). Built once
// by start-up; the handlers run on the main thread.

#include "app/app_state.h"
#include "app/panel_window.h"
#include "app/tray_texts.h"
#include "platform/desktop/app.h"
#include "platform/desktop/tray.h"
#include "platform/result.h"

#include <chrono>
#include <functional>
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

// A click that comes this soon after the panel was hidden is the one that hid it (by taking
// the focus away), so it must not open the panel again.
inline constexpr std::chrono::nanoseconds REOPEN_DELAY = std::chrono::milliseconds(250);

std::string_view tray_tooltip(bool enabled);
std::vector<platform::desktop::TrayMenuEntry> tray_menu_entries(bool enabled);

// Only the release of the left button acts on the panel.
bool is_left_release(const platform::desktop::TrayIconEvent& event);
// True when more than REOPEN_DELAY has passed since the last hide; a clock that reads earlier
// than the last hide counts as no time passed.
bool long_enough_since_hide(Instant last_hide, Instant now);

enum class MenuChoice { None, Toggle, Open, Quit };
// The entry ids compared as exact text.
MenuChoice menu_choice(std::string_view entry_id);

// Switches playing on or off everywhere: engine, settings, check mark, tooltip, audio, panel.
// The playing commands own it; the tray menu's "toggle" calls it.
using ApplyEnabled = std::function<void(const platform::desktop::AppHandle& app, bool enabled)>;

void on_tray_icon_event(const platform::desktop::AppHandle& app,
                        const platform::desktop::TrayIconEvent& event);
void on_tray_menu_event(const platform::desktop::AppHandle& app, std::string_view entry_id,
                        const ApplyEnabled& apply_enabled);

// Builds the menu and the icon once, on the main thread, after the application state is under
// the application's management: the check mark and the tooltip from the settings' playing
// flag, the application's default window icon as the image when it has one. The check item
// goes to the state's `toggle_item`; the icon stays in the application's managed state until
// the process ends. The tray's error makes start-up fail.
platform::Result<void> build_tray(const platform::desktop::AppHandle& app, AppState& state,
                                  ApplyEnabled apply_enabled);

} // namespace app
