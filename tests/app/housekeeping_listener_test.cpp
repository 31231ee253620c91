// The housekeeping round's listener retry with the real listener: while it cannot start
// (an X server not up yet; keyboards the user may not read yet) every round logs the failure again;
// once it can, the listener is installed, logged once, never retried, and keys are heard.
#include "app/background_threads.h"
#include "quillet/key_source.h"
#include "tests/app/panel/panel_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_input_devices.h"
#include "tests/support/spawn.h"
#include "tests/support/text.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace app {
namespace {

using panel::test_support::PanelFixture;

using ::test_support::occurrences;

// An X server that comes up while the program runs: a display number nobody uses yet, and an
// Xvfb on it started later by the test and stopped by its PID.
class Xvfb {
  public:
    Xvfb() {
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 50 && number_ < 0; ++attempt) {
            const int number = 4000 + static_cast<int>(random() % 3000);
            if (!std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock") &&
                !std::filesystem::exists(socket_of(number)))
                number_ = number;
        }
    }
    ~Xvfb() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool reserved() const { return number_ >= 0; }
    std::string name() const { return ":" + std::to_string(number_); }
    bool start() {
        pid_ = ::test_support::spawn(
            {"Xvfb", name(), "-nolisten", "tcp", "-screen", "0", "640x480x24"});
        if (pid_ <= 0) return false;
        return ::test_support::eventually(
            [&] { return std::filesystem::exists(socket_of(number_)); });
    }

  private:
    static std::string socket_of(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }
    int number_ = -1;
    pid_t pid_ = -1;
};

struct HousekeepingListener : PanelFixture {};

TEST_F(HousekeepingListener, RetriesEveryRoundUntilInstalledThenNeverAgain) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr) GTEST_SKIP() << "needs an X display (run under scripts/testenv)";
    // A display that is not there yet, then is: an X server that comes up later.
    Xvfb later;
    ASSERT_TRUE(later.reserved()) << "no free display number";
    auto state = make_state({}, {.source = quillet::KeySource::X11, .display = later.name()});

    housekeeping_round(state, link);
    housekeeping_round(state, link);
    EXPECT_FALSE(state->listening.load());
    ASSERT_TRUE(later.start()) << "Xvfb did not start";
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
    devices->add("event0", ::test_support::FakeDeviceKind::Keyboard, 0);
    devices->add("event1", ::test_support::FakeDeviceKind::Keyboard, 0);
    auto state =
        make_state({}, {.source = quillet::KeySource::Evdev, .input_folder = devices->folder()});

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
