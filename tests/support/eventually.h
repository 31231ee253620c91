#pragma once
// Waiting in tests for something another thread or process does: polls a condition until it
// holds or the time is up, and checks it once more at the end, so a condition that became true
// just as the time ran out still counts.

#include <chrono>
#include <thread>

namespace test_support {

template <class Condition>
bool eventually(Condition condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20),
                std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(every);
    }
    return static_cast<bool>(condition());
}

} // namespace test_support
