// The listener on a real X server: keys injected with XTest by raw keycode (no modifiers
// added) must reach the callback on the thread "quillet" as the right codes.
#include "quillet/linux_keys.h"
#include "quillet/listener.h"
#include "quillet/session/session_watch.h"
#include "tests/quillet/key_inbox.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_login_manager.h"

#include <gtest/gtest.h>
// Xlib's macros (None, Bool, Status) clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace quillet {
namespace {

using namespace std::chrono_literals;

using namespace test_support;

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
constexpr unsigned x(unsigned linux_code) {
    return linux_code + 8;
}

ListenerEnvironment x_display(const char* display) {
    return {.source = KeySource::X11, .display = display != nullptr ? display : ""};
}

class X11ListenerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs an X server (scripts/testenv)";
        ASSERT_TRUE(keys.ok());
        ASSERT_EQ(start(x_display(std::getenv("DISPLAY")), inbox.callback()), std::nullopt);
    }
    Inbox inbox;
    XKeys keys;
};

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
    for (const auto& c : LINUX_KEY_CASES) {
        keys.tap(x(c.linux_code));
        auto seen = inbox.take(2);
        ASSERT_EQ(seen.size(), 2u) << c.name;
        EXPECT_EQ(key_name(seen[0].code), c.name);
        EXPECT_EQ(seen[0].kind, Down) << c.name;
        EXPECT_EQ(seen[1].kind, Up) << c.name;
        EXPECT_EQ(seen[1].code, seen[0].code) << c.name;
    }
}

// Window switchers, open menus and screen lockers grab the keyboard: a key released during
// such a grab must still come out as its Up, or its note sounds on and the next press of the
// key is taken for a repeat.
TEST_F(X11ListenerTest, KeyReleasedWhileAnotherClientGrabsTheKeyboardStillGivesItsUp) {
    Display* grabber = XOpenDisplay(nullptr);
    ASSERT_NE(grabber, nullptr);
    keys.press(x(30)); // KEY_A
    ASSERT_EQ(XGrabKeyboard(grabber, DefaultRootWindow(grabber), False, GrabModeAsync,
                            GrabModeAsync, CurrentTime),
              GrabSuccess);
    XSync(grabber, False);
    keys.release(x(30));
    XUngrabKeyboard(grabber, CurrentTime);
    XSync(grabber, False);
    keys.tap(x(30));
    XCloseDisplay(grabber);
    EXPECT_EQ(inbox.take(4),
              (std::vector<Seen>{{Down, 29, {}}, {Up, 29, {}}, {Down, 29, {}}, {Up, 29, {}}}));
}

TEST_F(X11ListenerTest, TwoListenersEachGetEveryKey) {
    Inbox second;
    ASSERT_EQ(start(x_display(std::getenv("DISPLAY")), second.callback()), std::nullopt);
    keys.tap(x(57)); // KEY_SPACE
    EXPECT_EQ(inbox.take(2), (std::vector<Seen>{{Down, 57, {}}, {Up, 57, {}}}));
    EXPECT_EQ(second.take(2), (std::vector<Seen>{{Down, 57, {}}, {Up, 57, {}}}));
}

TEST(X11ListenerStart, AnUnreachableOrNoDisplayFailsAndDropsTheCallback) {
    // The display is the environment's, never DISPLAY read again by XCB.
    for (const char* display : {":9876", ""}) {
        auto alive = std::make_shared<int>(0);
        std::weak_ptr<int> watch = alive;
        auto result =
            start(x_display(display), [alive = std::move(alive)](KeyEventKind, KeyCode) {});
        EXPECT_EQ(result, ListenerError::InstallFailed) << '"' << display << '"';
        EXPECT_TRUE(watch.expired()) << "the callback is destroyed when the start fails";
    }
}

// While the fake login manager says the screen is locked, the X server's keys (the unlock
// password) give nothing; a key held at the lock goes up at once; unlocked, keys are heard.
TEST(X11ListenerSession, KeysWhileLockedGiveNothingAndUnlockedAreHeard) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X server (scripts/testenv)";
    std::string why_not;
    auto login = ::test_support::FakeLoginManager::start({}, why_not);
    if (!login) GTEST_SKIP() << why_not;
    ListenerEnvironment environment = x_display(std::getenv("DISPLAY"));
    environment.session = session::SessionWatch::start(login->address(), {}, why_not);
    ASSERT_TRUE(environment.session) << why_not;
    const session::SessionState& state = environment.session->state();
    ASSERT_TRUE(
        ::test_support::eventually([&] { return session::SessionState::is_open(state.load()); }));
    // The listener outlives the test: its callback keeps the inbox.
    auto inbox = std::make_shared<Inbox>();
    ASSERT_EQ(start(environment, [inbox, into = inbox->callback()](
                                     KeyEventKind kind, KeyCode code) { into(kind, code); }),
              std::nullopt);
    XKeys keys;
    ASSERT_TRUE(keys.ok());

    keys.press(x(30)); // KEY_A
    ASSERT_EQ(inbox->take(1), (std::vector<Seen>{{Down, 29, {}}}));
    login->set_locked(true);
    EXPECT_EQ(inbox->take(1), (std::vector<Seen>{{Up, 29, {}}})) << "no note drones on";
    keys.release(x(30));
    keys.tap(x(31));
    keys.tap(x(32));
    EXPECT_EQ(inbox->take(1, 300ms), (std::vector<Seen>{}));

    login->set_locked(false);
    ASSERT_TRUE(
        ::test_support::eventually([&] { return session::SessionState::is_open(state.load()); }));
    keys.tap(x(33)); // KEY_F
    EXPECT_EQ(inbox->take(2), (std::vector<Seen>{{Down, 32, {}}, {Up, 32, {}}}));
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
