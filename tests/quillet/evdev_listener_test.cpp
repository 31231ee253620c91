// The listener on the kernel's input devices, through the real libevdev, on fake device nodes
// served by FUSE: which nodes it listens to, what it reports, hot-plug, overflow and the start
// results. Also the choice between the two Linux sources.
#include "quillet/evdev/event_source.h"
#include "quillet/key_source.h"
#include "quillet/listener.h"
#include "quillet/session/session_watch.h"
#include "tests/quillet/key_inbox.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_input_devices.h"
#include "tests/support/fake_login_manager.h"

#include <gtest/gtest.h>
#include <libevdev/libevdev.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

// Grabs counted where the listener asks for them: this test binary is linked with
// --wrap=libevdev_grab. The fake nodes cannot tell, as FUSE fails EVIOCGRAB (whose argument
// is a value, not a pointer) before asking them.
namespace {
std::atomic<int> grabs{0};
}
extern "C" int __real_libevdev_grab(libevdev* device, libevdev_grab_mode mode);
extern "C" int __wrap_libevdev_grab(libevdev* device, libevdev_grab_mode mode) {
    if (mode == LIBEVDEV_GRAB) ++grabs;
    return __real_libevdev_grab(device, mode);
}

namespace quillet {
namespace {

using namespace std::chrono_literals;
using namespace test_support;
using ::test_support::eventually;
using ::test_support::FakeDeviceKind;
using ::test_support::FakeInputDevices;

ListenerEnvironment input_folder(const std::filesystem::path& folder) {
    return {.source = KeySource::Evdev, .input_folder = folder};
}

class EvdevListenerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why_not;
        devices = FakeInputDevices::mount(why_not);
        if (!devices) GTEST_SKIP() << "fake input devices unavailable: " << why_not;
        environment = input_folder(devices->folder());
    }
    void tap(const std::string& node, unsigned code) {
        devices->key(node, code, 1);
        devices->key(node, code, 0);
    }
    void start_listening() { ASSERT_EQ(start(environment, inbox->callback()), std::nullopt); }

    std::unique_ptr<FakeInputDevices> devices;
    ListenerEnvironment environment;
    // What the listener's callback received; the callback keeps its own share.
    std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
};

TEST_F(EvdevListenerTest, KeysArriveOnTheListenerThreadRepeatsDroppedNothingGrabbed) {
    const int grabs_before = grabs;
    devices->add("event3", FakeDeviceKind::Keyboard);
    start_listening();
    devices->key("event3", KEY_A, 1);
    devices->key("event3", KEY_A, 2);
    devices->key("event3", KEY_A, 2);
    devices->key("event3", KEY_A, 0);
    tap("event3", KEY_S);
    const auto seen = inbox->take(4);
    EXPECT_EQ(seen,
              (std::vector<Seen>{{Down, 29, {}}, {Up, 29, {}}, {Down, 30, {}}, {Up, 30, {}}}));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].thread, "quillet");
    EXPECT_EQ(grabs - grabs_before, 0) << "other programs must keep getting the keys";
}

// A key held down before the listener opened its keyboard is heard at its first auto-repeat;
// the further repeats are dropped. The test ends with the key held, so the fake devices'
// unmount brings its Up to a callback that outlives the test.
TEST_F(EvdevListenerTest, AKeyHeldBeforeTheStartIsHeardAtItsFirstRepeat) {
    devices->add("event3", FakeDeviceKind::Keyboard);
    start_listening();
    devices->key("event3", KEY_A, 2);
    devices->key("event3", KEY_A, 2);
    tap("event3", KEY_S);
    EXPECT_EQ(inbox->take(4, 500ms),
              (std::vector<Seen>{{Down, 29, {}}, {Down, 30, {}}, {Up, 30, {}}}));
}

TEST_F(EvdevListenerTest, LeftAndRightVariantsArrowsAndKeypadAreToldApart) {
    devices->add("event0", FakeDeviceKind::Keyboard);
    start_listening();
    for (const auto& c : LINUX_KEY_CASES) {
        tap("event0", c.linux_code);
        const auto seen = inbox->take(2);
        ASSERT_EQ(seen.size(), 2u) << c.name;
        EXPECT_EQ(key_name(seen[0].code), c.name);
        EXPECT_EQ(seen[0].kind, Down) << c.name;
        EXPECT_EQ(seen[1], (Seen{Up, seen[0].code, {}})) << c.name;
    }
}

// Only keyboards are listened to. What would show a mouse or a power button listened to is
// its open node: libevdev drops the codes a device does not offer, so keys "tapped" on them
// would never come out anyway.
TEST_F(EvdevListenerTest, MouseAndPowerButtonNodesAreIgnored) {
    devices->add("event1", FakeDeviceKind::Mouse);
    devices->add("event2", FakeDeviceKind::PowerButton);
    devices->add("event4", FakeDeviceKind::Keyboard);
    start_listening();
    tap("event1", KEY_1);
    tap("event2", KEY_2);
    tap("event4", KEY_3);
    EXPECT_EQ(inbox->take(6, 500ms), (std::vector<Seen>{{Down, 3, {}}, {Up, 3, {}}}));
    EXPECT_EQ(devices->open_handles("event1"), 0);
    EXPECT_EQ(devices->open_handles("event2"), 0);
    EXPECT_EQ(devices->open_handles("event4"), 1);
}

// Two keyboards pressing the same key are one physical key: one Down, one Up.
TEST_F(EvdevListenerTest, TwoKeyboardsPressingTheSameKeyGiveOneDownAndOneUp) {
    devices->add("event5", FakeDeviceKind::Keyboard);
    devices->add("event6", FakeDeviceKind::Keyboard);
    start_listening();
    // Each step ends with a key of the same device, so the dropped events are known to be read.
    devices->key("event5", KEY_Q, 1);
    EXPECT_EQ(inbox->take(1), (std::vector<Seen>{{Down, 15, {}}}));
    devices->key("event6", KEY_Q, 1);
    tap("event6", KEY_W);
    EXPECT_EQ(inbox->take(2), (std::vector<Seen>{{Down, 16, {}}, {Up, 16, {}}}));
    devices->key("event5", KEY_Q, 0);
    EXPECT_EQ(inbox->take(1), (std::vector<Seen>{{Up, 15, {}}}));
    devices->key("event6", KEY_Q, 0);
    tap("event6", KEY_E);
    EXPECT_EQ(inbox->take(3, 500ms), (std::vector<Seen>{{Down, 17, {}}, {Up, 17, {}}}));
}

TEST_F(EvdevListenerTest, KeyboardsComeAndGoWhileListening) {
    devices->add("event7", FakeDeviceKind::Keyboard);
    start_listening();

    // Plugged in later; its node refuses at first, as udev sets its access a moment after.
    devices->add("event8", FakeDeviceKind::Keyboard, 0);
    std::this_thread::sleep_for(300ms);
    devices->set_mode("event8", 0644);
    for (int i = 0; i < 200 && devices->open_handles("event8") == 0; ++i)
        std::this_thread::sleep_for(20ms);
    tap("event8", KEY_E);
    EXPECT_EQ(inbox->take(2), (std::vector<Seen>{{Down, 17, {}}, {Up, 17, {}}}));

    // Unplugged while a key of it is down (the kernel's reads fail at once, so the release
    // never comes): the key goes up, and the other keyboards go on.
    devices->key("event7", KEY_R, 1);
    EXPECT_EQ(inbox->take(1), (std::vector<Seen>{{Down, 18, {}}}));
    devices->remove("event7");
    EXPECT_EQ(inbox->take(1), (std::vector<Seen>{{Up, 18, {}}}));
    tap("event8", KEY_T);
    EXPECT_EQ(inbox->take(2), (std::vector<Seen>{{Down, 19, {}}, {Up, 19, {}}}));
    for (int i = 0; i < 200 && devices->open_handles("event7") != 0; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(devices->open_handles("event7"), 0) << "a removed keyboard is closed";

    devices->add("event9", FakeDeviceKind::Keyboard);
    for (int i = 0; i < 200 && devices->open_handles("event9") == 0; ++i)
        std::this_thread::sleep_for(20ms);
    tap("event9", KEY_Y);
    EXPECT_EQ(inbox->take(2), (std::vector<Seen>{{Down, 20, {}}, {Up, 20, {}}}));
}

// A keyboard unplugged and another one given its node's name before the listener noticed:
// the old keyboard's held keys go up, its descriptor is closed, and the new one is heard.
TEST_F(EvdevListenerTest, ANodeReplacedUnderItsNameLetsGoOfTheOldKeyboard) {
    devices->add("event3", FakeDeviceKind::Keyboard);
    start_listening();
    devices->key("event3", KEY_R, 1);
    ASSERT_EQ(inbox->take(1), (std::vector<Seen>{{Down, 18, {}}}));
    devices->replace("event3", FakeDeviceKind::Keyboard);
    EXPECT_EQ(inbox->take(1), (std::vector<Seen>{{Up, 18, {}}}));
    EXPECT_TRUE(eventually([&] { return devices->open_handles("event3") == 1; }, 5s))
        << devices->open_handles("event3") << " handles open: the old node is closed";
    tap("event3", KEY_R);
    EXPECT_EQ(inbox->take(2), (std::vector<Seen>{{Down, 18, {}}, {Up, 18, {}}}));
}

// A keyboard whose events never stop (a stuck or broken device) holds off neither the other
// keyboards nor anything of its own: every event of the flood comes out, and a key of another
// keyboard comes out in between.
TEST_F(EvdevListenerTest, AFloodingKeyboardHoldsOffNoOtherAndLosesNothing) {
    constexpr std::size_t TAPS = 50000;
    devices->add("event3", FakeDeviceKind::Keyboard);
    devices->add("event4", FakeDeviceKind::Keyboard);
    start_listening();
    devices->flood("event3", KEY_X, TAPS);
    auto seen = inbox->take(1); // the flood is being read
    tap("event4", KEY_B);
    const auto rest = inbox->take(2 * TAPS + 2 - seen.size(), 30s);
    seen.insert(seen.end(), rest.begin(), rest.end());

    const auto count = [&](Seen what) {
        return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), what));
    };
    EXPECT_EQ(count({Down, 44, {}}), TAPS);
    EXPECT_EQ(count({Up, 44, {}}), TAPS);
    EXPECT_EQ(count({Down, 47, {}}), 1u);
    EXPECT_EQ(count({Up, 47, {}}), 1u);
    const auto other = std::find(seen.begin(), seen.end(), Seen{Down, 47, {}});
    EXPECT_LT(static_cast<std::size_t>(other - seen.begin()), TAPS)
        << "the other keyboard waited until most of the flood was read";
}

// The kernel's buffer overflows while a key goes up: libevdev's resynchronisation must bring
// that release, or the key's note would sound on and its next press be taken for a repeat.
TEST_F(EvdevListenerTest, KeyReleasedDuringAnOverflowGivesItsUp) {
    devices->add("event3", FakeDeviceKind::Keyboard);
    start_listening();
    devices->key("event3", KEY_F, 1);
    ASSERT_EQ(inbox->take(1), (std::vector<Seen>{{Down, 32, {}}}));
    devices->overflow_releasing("event3", KEY_F);
    EXPECT_EQ(inbox->take(1), (std::vector<Seen>{{Up, 32, {}}}));
    tap("event3", KEY_F);
    EXPECT_EQ(inbox->take(2), (std::vector<Seen>{{Down, 32, {}}, {Up, 32, {}}}));
}

TEST_F(EvdevListenerTest, StartResults) {
    struct Case {
        const char* what;
        std::vector<std::pair<FakeDeviceKind, unsigned>> nodes;
        bool missing_folder;
        std::optional<ListenerError> result;
    };
    const Case cases[] = {
        {"every keyboard unreadable",
         {{FakeDeviceKind::Keyboard, 0}, {FakeDeviceKind::Keyboard, 0}},
         false,
         ListenerError::PermissionDenied},
        {"one readable keyboard among unreadable ones",
         {{FakeDeviceKind::Keyboard, 0}, {FakeDeviceKind::Keyboard, 0644}},
         false,
         std::nullopt},
        {"an empty folder", {}, false, ListenerError::Unsupported},
        {"no folder", {}, true, ListenerError::Unsupported},
        {"only a mouse and a power button",
         {{FakeDeviceKind::Mouse, 0644}, {FakeDeviceKind::PowerButton, 0644}},
         false,
         ListenerError::Unsupported},
    };
    int node_number = 10;
    for (const auto& c : cases) {
        std::string why_not;
        auto own = FakeInputDevices::mount(why_not);
        ASSERT_TRUE(own) << why_not;
        for (auto [kind, mode] : c.nodes)
            own->add("event" + std::to_string(node_number++), kind, mode);
        const auto own_environment =
            input_folder(c.missing_folder ? own->folder() / "absent" : own->folder());
        auto alive = std::make_shared<int>(0);
        std::weak_ptr<int> watch = alive;
        EXPECT_EQ(start(own_environment, [alive = std::move(alive)](KeyEventKind, KeyCode) {}),
                  c.result)
            << c.what;
        if (c.result) {
            EXPECT_TRUE(watch.expired()) << c.what << ": the callback is dropped";
        }
    }
}

// The user may no longer read a node that is open (its access list changed): it is closed, its
// held keys go up, the other keyboards go on; readable again, it is opened again.
TEST_F(EvdevListenerTest, ANodeMadeUnreadableWhileOpenIsClosedAndItsHeldKeysGoUp) {
    devices->add("event3", FakeDeviceKind::Keyboard);
    devices->add("event4", FakeDeviceKind::Keyboard);
    start_listening();
    devices->key("event3", KEY_A, 1);
    ASSERT_EQ(inbox->take(1), (std::vector<Seen>{{Down, 29, {}}}));
    devices->set_mode("event3", 0);
    EXPECT_EQ(inbox->take(1), (std::vector<Seen>{{Up, 29, {}}}));
    EXPECT_TRUE(eventually([&] { return devices->open_handles("event3") == 0; }));
    tap("event4", KEY_S);
    EXPECT_EQ(inbox->take(2), (std::vector<Seen>{{Down, 30, {}}, {Up, 30, {}}}));

    devices->set_mode("event3", 0640);
    ASSERT_TRUE(eventually([&] { return devices->open_handles("event3") == 1; }));
    tap("event3", KEY_D);
    EXPECT_EQ(inbox->take(2), (std::vector<Seen>{{Down, 31, {}}, {Up, 31, {}}}));
}

// The listener following a login session that a fake login manager flips.
class EvdevSessionTest : public EvdevListenerTest {
  protected:
    void follow_session(::test_support::FakeLoginOptions options = {}) {
        std::string why_not;
        login = ::test_support::FakeLoginManager::start(options, why_not);
        if (!login) GTEST_SKIP() << why_not;
        environment.session = session::SessionWatch::start(login->address(), {}, why_not);
        ASSERT_TRUE(environment.session) << why_not;
        // The state the fake starts with is known before the listener starts.
        ASSERT_TRUE(eventually([&] {
            return environment.session->state().load() != session::SessionState::UNKNOWN_AT_START;
        }));
    }
    bool all_closed(std::initializer_list<const char*> nodes) {
        return eventually([&] {
            return std::all_of(nodes.begin(), nodes.end(),
                               [&](const char* node) { return devices->open_handles(node) == 0; });
        });
    }
    std::unique_ptr<::test_support::FakeLoginManager> login;
};

TEST_F(EvdevSessionTest, ALockReleasesHeldKeysClosesTheDevicesAndAnUnlockHearsTheNextKey) {
    follow_session();
    devices->add("event3", FakeDeviceKind::Keyboard);
    start_listening();
    devices->key("event3", KEY_A, 1);
    ASSERT_EQ(inbox->take(1), (std::vector<Seen>{{Down, 29, {}}}));

    login->set_locked(true);
    EXPECT_EQ(inbox->take(1), (std::vector<Seen>{{Up, 29, {}}})) << "no note drones on";
    EXPECT_TRUE(all_closed({"event3"}));
    tap("event3", KEY_S); // the unlock password
    EXPECT_EQ(inbox->take(1, 300ms), (std::vector<Seen>{}));

    login->set_locked(false);
    ASSERT_TRUE(eventually([&] { return devices->open_handles("event3") == 1; }));
    devices->key("event3", KEY_A, 0); // held through the unlock: up already
    tap("event3", KEY_D);
    EXPECT_EQ(inbox->take(3, 1s), (std::vector<Seen>{{Down, 31, {}}, {Up, 31, {}}}));
}

// A key held since before the start is heard at its first repeat, as without a session; a key
// that went down on the lock screen is not, after the unlock, until it is really pressed: not
// at its repeats (Enter held past the repeat delay), nor at its release.
TEST_F(EvdevSessionTest, AKeyPressedWhileLockedStaysSilentAfterTheUnlockUntilPressedAgain) {
    follow_session();
    devices->add("event3", FakeDeviceKind::Keyboard);
    devices->key("event3", KEY_A, 1);
    start_listening();
    devices->key("event3", KEY_A, 2);
    devices->key("event3", KEY_A, 0);
    EXPECT_EQ(inbox->take(2), (std::vector<Seen>{{Down, 29, {}}, {Up, 29, {}}}));

    login->set_locked(true);
    ASSERT_TRUE(all_closed({"event3"}));
    devices->key("event3", KEY_S, 1); // on the lock screen
    login->set_locked(false);
    ASSERT_TRUE(eventually([&] { return devices->open_handles("event3") == 1; }));
    devices->key("event3", KEY_S, 2);
    devices->key("event3", KEY_S, 2);
    devices->key("event3", KEY_S, 0);
    tap("event3", KEY_S);
    EXPECT_EQ(inbox->take(3, 1s), (std::vector<Seen>{{Down, 30, {}}, {Up, 30, {}}}));
}

// Another user takes the seat (the session is no longer active; logind takes the access
// away, which a descriptor opened before would not notice): no descriptor stays open.
// Found by PID, or through the user's Display session when the PID has none.
TEST_F(EvdevSessionTest, AnInactiveSessionKeepsNoDeviceOpenAndAnActiveOneReopensThem) {
    for (const bool by_pid : {true, false}) {
        SCOPED_TRACE(by_pid ? "session by PID" : "the user's Display session");
        // Devices of its own, which the other round's listener does not watch.
        std::string why_not;
        devices = FakeInputDevices::mount(why_not);
        ASSERT_TRUE(devices) << why_not;
        environment.input_folder = devices->folder();
        follow_session({.pid_session = by_pid ? ::test_support::PidSession::Desktop
                                              : ::test_support::PidSession::None});
        if (IsSkipped()) return;
        devices->add("event3", FakeDeviceKind::Keyboard);
        devices->add("event4", FakeDeviceKind::Keyboard);
        start_listening();

        login->set_active(false);
        EXPECT_TRUE(all_closed({"event3", "event4"}));
        login->set_active(true);
        ASSERT_TRUE(eventually([&] {
            return devices->open_handles("event3") == 1 && devices->open_handles("event4") == 1;
        }));
        tap("event4", KEY_F);
        EXPECT_EQ(inbox->take(2), (std::vector<Seen>{{Down, 32, {}}, {Up, 32, {}}}));
        EXPECT_EQ(login->display_reads(), by_pid ? 0 : 1);
    }
}

// Started while the screen is locked: the start reports as usual, but nothing stays open
// until the unlock.
TEST_F(EvdevSessionTest, AStartWhileLockedKeepsNothingOpenUntilTheUnlock) {
    follow_session();
    login->set_locked(true);
    ASSERT_TRUE(eventually(
        [&] { return !session::SessionState::is_open(environment.session->state().load()); }));
    devices->add("event3", FakeDeviceKind::Keyboard);
    start_listening();
    EXPECT_TRUE(all_closed({"event3"}));
    login->set_locked(false);
    ASSERT_TRUE(eventually([&] { return devices->open_handles("event3") == 1; }));
    tap("event3", KEY_G);
    EXPECT_EQ(inbox->take(2), (std::vector<Seen>{{Down, 33, {}}, {Up, 33, {}}}));
}

TEST(KeySourceChoice, FollowsTheSessionAndTheOverride) {
    struct Case {
        SessionEnvironment environment;
        std::optional<KeySource> source;
    };
    const Case cases[] = {
        {{.display = ":0"}, KeySource::X11},
        {{.session_type = "x11", .display = ":0"}, KeySource::X11},
        {{.wayland_display = "wayland-0", .display = ":0"}, KeySource::Evdev},
        {{.session_type = "wayland", .display = ":0"}, KeySource::Evdev},
        {{}, KeySource::Evdev},
        {{.display = ""}, KeySource::Evdev},
        {{.key_source = "x11", .wayland_display = "wayland-0"}, KeySource::X11},
        {{.key_source = "evdev", .display = ":0"}, KeySource::Evdev},
        {{.key_source = "", .display = ":0"}, KeySource::X11},
        {{.key_source = "X11", .display = ":0"}, std::nullopt},
        {{.key_source = "wayland"}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto& e = c.environment;
        EXPECT_EQ(choose_key_source(e), c.source)
            << "TINKLET_KEY_SOURCE=" << (e.key_source ? e.key_source : "(unset)")
            << " WAYLAND_DISPLAY=" << (e.wayland_display ? e.wayland_display : "(unset)")
            << " XDG_SESSION_TYPE=" << (e.session_type ? e.session_type : "(unset)")
            << " DISPLAY=" << (e.display ? e.display : "(unset)");
    }
}

TEST(KeySourceChoice, AnUnknownSourceFailsTheStart) {
    EXPECT_EQ(start({.source = std::nullopt}, [](KeyEventKind, KeyCode) {}),
              ListenerError::InstallFailed);
}

} // namespace
} // namespace quillet
