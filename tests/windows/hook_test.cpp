// The low-level keyboard hook under Wine: keys sent with SendInput (by scan code, with and
// without the extended flag) must reach the listener's callback on its own thread as the right
// Down and Up codes, with repeats dropped.
#include "harness.h"
#include "quillet/listener.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Seen {
    quillet::KeyEventKind kind;
    quillet::KeyCode code;
    DWORD thread;
};

std::mutex mutex;
std::condition_variable changed;
std::vector<Seen> seen;

void send(WORD scan, bool extended, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wScan = scan;
    input.ki.dwFlags = KEYEVENTF_SCANCODE | (extended ? KEYEVENTF_EXTENDEDKEY : 0u) |
                       (up ? KEYEVENTF_KEYUP : 0u);
    SendInput(1, &input, sizeof input);
}

std::vector<Seen> wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= n; });
    std::vector<Seen> out;
    out.swap(seen);
    return out;
}

bool is(const std::vector<Seen>& events, std::size_t i, quillet::KeyEventKind kind,
        const char* name) {
    return i < events.size() && events[i].kind == kind && quillet::key_name(events[i].code) == name;
}

} // namespace

int main() {
    using quillet::KeyEventKind;
    const DWORD main_thread = GetCurrentThreadId();
    auto result = quillet::start({}, [](KeyEventKind kind, quillet::KeyCode code) {
        std::lock_guard lock(mutex);
        seen.push_back({kind, code, GetCurrentThreadId()});
        changed.notify_all();
    });
    harness::check(!result.has_value(), "the hook installs");
    if (result) return harness::finish();

    send(0x1E, false, false); // A down
    send(0x1E, false, false); // repeat
    send(0x1E, false, false); // repeat
    send(0x1E, false, true);  // A up
    auto a = wait_for(2);
    harness::check(a.size() == 2, "a held key gives one Down and one Up");
    harness::check(is(a, 0, KeyEventKind::Down, "KeyA") && is(a, 1, KeyEventKind::Up, "KeyA"),
                   "KeyA down then up");
    harness::check(!a.empty() && a[0].thread != main_thread, "the callback runs on its own thread");

    struct Case {
        WORD scan;
        bool extended;
        const char* name;
    };
    const Case cases[] = {
        {0x1D, false, "ControlLeft"}, {0x1D, true, "ControlRight"}, {0x38, false, "AltLeft"},
        {0x38, true, "AltRight"},     {0x4B, true, "ArrowLeft"},    {0x4B, false, "Numpad4"},
        {0x1C, true, "NumpadEnter"},  {0x1C, false, "Enter"},       {0x36, false, "ShiftRight"},
    };
    for (const auto& c : cases) {
        send(c.scan, c.extended, false);
        send(c.scan, c.extended, true);
        auto events = wait_for(2);
        harness::check(is(events, 0, KeyEventKind::Down, c.name) &&
                           is(events, 1, KeyEventKind::Up, c.name),
                       c.name);
    }
    return harness::finish();
}
