// The listener on a real X server: keys injected with XTest by raw keycode (no modifiers
// added) must reach the callback on the thread "quillet" as the right codes.
#include "quillet/listener.h"
#include "quillet/linux_keys.h"

#include <gtest/gtest.h>
#include <pthread.h>
// Xlib's macros (None, Bool, Status) clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillet {
namespace {

using namespace std::chrono_literals;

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

// Collects what a listener's callback receives.
class Inbox {
public:
    KeyCallback callback() {
        return [this](KeyEventKind kind, KeyCode code) {
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::lock_guard lock(mutex_);
            events_.push_back({kind, code, name});
            changed_.notify_all();
        };
    }
    // Waits until n events have arrived (or 5 s passed) and takes them.
    std::vector<Seen> take(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 5s, [&] { return events_.size() >= n; });
        std::vector<Seen> out(events_.begin(), events_.end());
        events_.clear();
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Seen> events_;
};

class XKeys {
public:
    XKeys() : display_(XOpenDisplay(nullptr)) {}
    ~XKeys() {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    void press(unsigned keycode) { send(keycode, True); }
    void release(unsigned keycode) { send(keycode, False); }
    void tap(unsigned keycode) {
        press(keycode);
        release(keycode);
    }

private:
    void send(unsigned keycode, Bool down) {
        XTestFakeKeyEvent(display_, keycode, down, CurrentTime);
        XSync(display_, False);
    }
    Display* display_;
};

// X keycodes on the server's evdev keymap: the Linux input code plus 8.
constexpr unsigned x(unsigned linux_code) { return linux_code + 8; }

class X11ListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X server (scripts/testenv)";
        ASSERT_TRUE(keys.ok());
        ASSERT_EQ(start(inbox.callback()), std::nullopt);
    }
    Inbox inbox;
    XKeys keys;
};

constexpr auto Down = KeyEventKind::Down;
constexpr auto Up = KeyEventKind::Up;

TEST_F(X11ListenerTest, KeyDownAndUpArriveOnTheListenerThread) {
    keys.tap(x(30)); // KEY_A
    auto seen = inbox.take(2);
    ASSERT_EQ(seen, (std::vector<Seen>{{Down, 29, {}}, {Up, 29, {}}}));
    EXPECT_EQ(seen[0].thread, "quillet");
}

TEST_F(X11ListenerTest, HeldKeyGivesOneDown) {
    keys.press(x(31)); // KEY_S
    keys.press(x(31));
    keys.press(x(31));
    keys.release(x(31));
    keys.tap(x(32)); // KEY_D marks the end
    EXPECT_EQ(inbox.take(4),
              (std::vector<Seen>{{Down, 30, {}}, {Up, 30, {}}, {Down, 31, {}}, {Up, 31, {}}}));
}

TEST_F(X11ListenerTest, LeftAndRightVariantsArrowsAndKeypadAreToldApart) {
    struct Case {
        unsigned linux_code;
        const char* name;
    };
    const Case cases[] = {
        {42, "ShiftLeft"},  {54, "ShiftRight"},    {29, "ControlLeft"}, {97, "ControlRight"},
        {56, "AltLeft"},    {100, "AltRight"},     {125, "MetaLeft"},   {105, "ArrowLeft"},
        {106, "ArrowRight"}, {103, "ArrowUp"},     {108, "ArrowDown"},  {79, "Numpad1"},
        {107, "End"},       {28, "Enter"},         {96, "NumpadEnter"}, {98, "NumpadDivide"},
        {53, "Slash"},      {71, "Numpad7"},       {102, "Home"},       {119, "Pause"},
        {1, "Escape"},      {88, "F12"},           {86, "IntlBackslash"}, {127, "ContextMenu"},
    };
    for (const auto& c : cases) {
        keys.tap(x(c.linux_code));
        auto seen = inbox.take(2);
        ASSERT_EQ(seen.size(), 2u) << c.name;
        EXPECT_EQ(key_name(seen[0].code), c.name);
        EXPECT_EQ(seen[0].kind, Down) << c.name;
        EXPECT_EQ(seen[1].kind, Up) << c.name;
        EXPECT_EQ(seen[1].code, seen[0].code) << c.name;
    }
}

TEST_F(X11ListenerTest, TwoListenersEachGetEveryKey) {
    Inbox second;
    ASSERT_EQ(start(second.callback()), std::nullopt);
    keys.tap(x(57)); // KEY_SPACE
    EXPECT_EQ(inbox.take(2), (std::vector<Seen>{{Down, 57, {}}, {Up, 57, {}}}));
    EXPECT_EQ(second.take(2), (std::vector<Seen>{{Down, 57, {}}, {Up, 57, {}}}));
}

TEST(X11ListenerStart, UnreachableDisplayFailsAndDropsTheCallback) {
    ::setenv("DISPLAY", ":9876", 1);
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    auto result = start([alive = std::move(alive)](KeyEventKind, KeyCode) {});
    EXPECT_EQ(result, ListenerError::InstallFailed);
    EXPECT_TRUE(watch.expired()) << "the callback is destroyed when the start fails";
}

TEST(LinuxKeyTable, EveryTableEntryNamesAKeyAndNoKeyTwice) {
    std::vector<int> seen(KEY_COUNT, 0);
    for (unsigned code = 0; code < LINUX_KEY_LIMIT; ++code) {
        auto sc = scancode_from_x_keycode(code + 8);
        if (sc.scan == 0) continue;
        KeyCode key = keycode_from_scancode(sc.scan, sc.extended);
        if (key != NO_KEY) ++seen[key];
    }
    for (KeyCode k : ALL_KEY_CODES) {
        EXPECT_EQ(seen[k], 1) << key_name(k) << " reached once from a Linux key code";
    }
}

} // namespace
} // namespace quillet
