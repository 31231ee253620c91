#pragma once
// The listener's event source in an X11 session: XInput 2 raw key events on the root window.

#include "quillet/event_source.h"
#include "quillet/session/session_watch.h"

#include <string>

namespace quillet::x11 {

// The body of the thread "quillet" on X11, once the listener state is installed with the
// wake's session state: connects to `display`, reports the result (removing the state first
// when the start failed), then delivers key events until the server connection breaks. While
// the session is closed the events are dropped; the keys held when it closed go up at once.
void run_listener(const std::string& display, const session::SessionWake& wake,
                  const StartReport& report);

} // namespace quillet::x11
