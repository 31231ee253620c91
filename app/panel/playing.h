#pragma once
// The panel's commands that change how typed keys sound, read the program's state or act on
// the program as a whole. They run on the command thread; each takes the locks it needs one
// at a time (engine, then settings, then settings again for the save), never two at once.

#include "app/app_state.h"
#include "app/desktop_link.h"
#include "app/panel/messages.h"
#include "app/tray_texts.h"
#include "core/instruments/layout.h"
#include "platform/result.h"

#include <memory>
#include <string_view>

namespace app::panel {

using app::TOOLTIP_OFF;
using app::TOOLTIP_ON;
inline constexpr std::string_view UNKNOWN_INSTRUMENT = "unknown instrument";

// Switches playing on or off everywhere: engine, settings file, the tray's check mark and
// tooltip, a paused audio output (on only) and the page ("changed"). Called by "set_enabled"
// and by the tray menu's "toggle" on the main thread; it waits for the main thread only while
// it holds no lock.
void apply_enabled(AppState& state, const DesktopLink& link, bool on);

platform::Result<void> set_instrument(AppState& state, std::string_view id);
void set_layout(AppState& state, core::instruments::Layout layout);
void set_key_volume(AppState& state, float volume);
void set_backing_volume(AppState& state, float volume);
void set_follow_typing(AppState& state, bool follow);
void set_welcomed(AppState& state);
// Registers or removes start at login; the settings note the decision whatever the outcome.
platform::Result<void> set_autostart(AppState& state, const DesktopLink& link, bool on);
// A key of the on-screen keyboard, by key name; an unknown name does nothing. Not counted as
// a listener event.
void screen_key(AppState& state, const DesktopLink& link, std::string_view code, bool down);
void request_permission(const std::shared_ptr<AppState>& state, const DesktopLinkPtr& link);

StateReply get_state(AppState& state, const DesktopLink& link);
BootstrapReply bootstrap(const AppState& state);

} // namespace app::panel
