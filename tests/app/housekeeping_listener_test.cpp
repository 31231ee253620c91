// The housekeeping round's listener retry with the real listener: while it cannot start
// (no X display; keyboards the user may not read yet) every round logs the failure again;
// once it can, the listener is installed, logged once, never retried, and keys are heard.
#include "app/background_threads.h"
#include "quillet/key_source.h"
#include "tests/app/panel/panel_fixture.h"
#include "tests/support/fake_input_devices.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cstdlib>
#include <string>

namespace app {
namespace {

using panel::test_support::PanelFixture;

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

struct HousekeepingListener : PanelFixture {};

TEST_F(HousekeepingListener, RetriesEveryRoundUntilInstalledThenNeverAgain) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr) GTEST_SKIP() << "needs an X display (run under scripts/testenv)";
    const std::string saved = display;
    auto state = make_state();

    ::setenv(quillet::KEY_SOURCE_VARIABLE, "x11", 1);
    ::unsetenv("DISPLAY");
    housekeeping_round(state, link);
    housekeeping_round(state, link);
    ::setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_FALSE(state->listening.load());
    EXPECT_EQ(occurrences(log_text(), " keyboard listener failed: "), 2u) << log_text();

    housekeeping_round(state, link);
    housekeeping_round(state, link);
    EXPECT_TRUE(state->listening.load());
    EXPECT_EQ(occurrences(log_text(), " keyboard listener failed: "), 2u) << log_text();
    EXPECT_EQ(occurrences(log_text(), " keyboard listener installed\n"), 1u) << log_text();
}

// Access to the keyboards granted while the program runs (the udev rule installed, or the
// user added to the input group): the next round installs the listener, without a restart.
TEST_F(HousekeepingListener, KeyboardsMadeReadableLaterAreListenedToFromTheNextRound) {
    std::string why_not;
    auto devices = ::test_support::FakeInputDevices::mount(why_not);
    if (!devices) GTEST_SKIP() << "fake input devices unavailable: " << why_not;
    ::setenv(quillet::KEY_SOURCE_VARIABLE, "evdev", 1);
    ::setenv(quillet::TEST_INPUT_DIR_VARIABLE, devices->folder().c_str(), 1);
    devices->add("event0", ::test_support::FakeDeviceKind::Keyboard, 0);
    devices->add("event1", ::test_support::FakeDeviceKind::Keyboard, 0);
    auto state = make_state();

    housekeeping_round(state, link);
    EXPECT_FALSE(state->listening.load());
    EXPECT_EQ(occurrences(log_text(), " keyboard listener failed: keyboard listening "
                                      "permission not granted\n"),
              1u)
        << log_text();

    devices->set_mode("event0", 0640);
    devices->set_mode("event1", 0640);
    housekeeping_round(state, link);
    ASSERT_TRUE(state->listening.load()) << log_text();
    EXPECT_EQ(occurrences(log_text(), " keyboard listener installed\n"), 1u) << log_text();

    devices->key("event1", KEY_A, 1);
    devices->key("event1", KEY_A, 0);
    EXPECT_TRUE(panel::test_support::eventually([&] { return state->key_events.load() == 2; }))
        << "key events heard: " << state->key_events.load();
}

} // namespace
} // namespace app
