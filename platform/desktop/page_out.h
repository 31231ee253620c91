#pragma once
// When the program gives WebKit's file pages back to the system: this long after the last
// page was released, if no page was made meanwhile (what the web context's end set going has
// run by then). Its own header, so that what measures the footprint can wait for it.

#include <chrono>

namespace platform::desktop {

inline constexpr std::chrono::seconds PAGE_OUT_DELAY{15};

} // namespace platform::desktop
