#pragma once
// The listener's event source in an X11 session: XInput 2 raw key events on the root window.

#include "quillet/event_source.h"

namespace quillet::x11 {

// The body of the thread "quillet" on X11: installs the listener state, connects, reports the
// result, then delivers key events until the server connection breaks.
void run_listener(const StartReport& report, KeyCallback callback);

} // namespace quillet::x11
