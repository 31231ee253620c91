#pragma once
// One timed key of the whole-program benchmarks: an XTest key to the first loud sample that
// the recorder reads from the sink's monitor.

#include "tests/system/program.h"

#include <optional>

namespace tinklet::system_test {

// Presses the key with that Linux input code, holds it 150 ms and releases it; the
// milliseconds from the press to the first sample above 1000, or none within 5 s.
inline std::optional<double> time_key_to_sound(XSession& x, SinkRecorder& recorder, unsigned code) {
    recorder.arm(1000);
    const auto pressed = Clock::now();
    x.key(code, true);
    const bool heard = eventually([&] { return recorder.heard_at().has_value(); }, 5s);
    std::this_thread::sleep_for(150ms);
    x.key(code, false);
    if (!heard) return std::nullopt;
    return std::chrono::duration<double, std::milli>(*recorder.heard_at() - pressed).count();
}

} // namespace tinklet::system_test
