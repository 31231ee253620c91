#pragma once
// What the listener tests share: a listener callback that collects what it receives (with
// the name of the thread it ran on), and the keys whose Linux codes must be told apart.

#include "quillet/listener.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace quillet::test_support {

struct Seen {
    KeyEventKind kind;
    KeyCode code;
    std::string thread;
    friend bool operator==(const Seen& a, const Seen& b) {
        return a.kind == b.kind && a.code == b.code;
    }
    friend std::ostream& operator<<(std::ostream& os, const Seen& s) {
        return os << (s.kind == KeyEventKind::Down ? "Down " : "Up ") << key_name(s.code);
    }
};

// Collects what a listener's callback receives. The callback holds a share of what it fills:
// a listener thread outlives the test that started it and may still call it (the fake
// devices' unmount releases the keys a test left held).
class Inbox {
  public:
    KeyCallback callback() const {
        return [state = state_](KeyEventKind kind, KeyCode code) {
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::lock_guard lock(state->mutex);
            state->events.push_back({kind, code, name});
            state->changed.notify_all();
        };
    }
    // Waits until n events have arrived (or the time is up) and takes them.
    std::vector<Seen> take(std::size_t n,
                           std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, limit, [&] { return state_->events.size() >= n; });
        std::vector<Seen> out(state_->events.begin(), state_->events.end());
        state_->events.clear();
        return out;
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Seen> events;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline constexpr auto Down = KeyEventKind::Down;
inline constexpr auto Up = KeyEventKind::Up;

// Left and right modifiers, arrows and the keypad against the keys sharing their scan code.
struct LinuxKeyCase {
    unsigned linux_code;
    const char* name;
};
inline constexpr LinuxKeyCase LINUX_KEY_CASES[] = {
    {42, "ShiftLeft"},   {54, "ShiftRight"}, {29, "ControlLeft"},   {97, "ControlRight"},
    {56, "AltLeft"},     {100, "AltRight"},  {125, "MetaLeft"},     {105, "ArrowLeft"},
    {106, "ArrowRight"}, {103, "ArrowUp"},   {108, "ArrowDown"},    {79, "Numpad1"},
    {107, "End"},        {28, "Enter"},      {96, "NumpadEnter"},   {98, "NumpadDivide"},
    {53, "Slash"},       {71, "Numpad7"},    {102, "Home"},         {119, "Pause"},
    {1, "Escape"},       {88, "F12"},        {86, "IntlBackslash"}, {127, "ContextMenu"},
};

} // namespace quillet::test_support
