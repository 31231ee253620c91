#pragma once
// The bridge from the keyboard listener to the engine and the panel. `start_listener` installs
// the listener once, with a callback bound to the application; every listener event is
// counted and then handled like a key of the panel's on-screen keyboard by `handle_key`: the
// engine plays it, a paused audio output is woken when there is sound, and while the panel is
// visible the page is told which key moved and which note it played.

#include "app/app_state.h"
#include "app/desktop_link.h"
#include "quillet/key_code.h"

#include <memory>

namespace app {

// Installs the keyboard listener unless it is installed already, and logs the outcome. Blocks
// until the listener has reported. The whole start runs under AppState::listener_start, so
// concurrent callers never install a second listener (which would play every key twice).
void start_listener(const std::shared_ptr<AppState>& state, const DesktopLinkPtr& link);

// The listener's callback body, on the thread "quillet": counts the event (the first one of a
// run is logged) and hands it to handle_key.
void on_listener_key(AppState& state, const DesktopLink& link, quillet::KeyEventKind kind,
                     quillet::KeyCode code);

// Applies one key to the engine. Takes only the engine lock, and releases it before waking the
// audio output and emitting the event "key". Allocates nothing while the panel is hidden.
void handle_key(AppState& state, const DesktopLink& link, bool up, quillet::KeyCode code);

} // namespace app
