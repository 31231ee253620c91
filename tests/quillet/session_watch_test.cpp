// The session watch against a fake login manager on a private bus: how it finds the session,
// what it makes of Active and LockedHint, the wake-up it gives a listener thread, what happens
// without logind, and that it stays closed while logind is slow, gone or replaced.
#include "quillet/session/session_watch.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_login_manager.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillet::session {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::FakeLoginManager;
using test_support::FakeLoginOptions;
using test_support::PidSession;

bool readable(int fd) {
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, 0) == 1;
}

// The watch's notices, as the program would print them.
class Notices {
  public:
    WatchNotice sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    std::size_t count(std::string_view part) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(lines_.begin(), lines_.end(), [part](const std::string& line) {
                return line.find(part) != std::string::npos;
            }));
    }
    std::string all() const {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const auto& line : lines_)
            text += line + '\n';
        return text;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

constexpr std::string_view SILENT = "keys are silent until the login manager answers";
constexpr std::string_view ANSWERS = "the login manager answers again";
constexpr std::string_view HEARD = "keys are heard also while the screen is locked";

bool is_open(const SessionWatch& watch) {
    return SessionState::is_open(watch.state().load());
}

// The state as it is some time after a change that must not move it.
bool stays_closed(const SessionWatch& watch) {
    std::this_thread::sleep_for(300ms);
    return !is_open(watch);
}

class SessionWatchTest : public ::testing::Test {
  protected:
    void start_login(FakeLoginOptions options = {}) {
        std::string why_not;
        login = FakeLoginManager::start(options, why_not);
        if (!login) GTEST_SKIP() << why_not;
    }
    void start_watch(const std::string& address) {
        std::string why_not;
        watch = SessionWatch::start(address, notices.sink(), why_not);
        ASSERT_TRUE(watch) << why_not;
    }
    // Started and following the session, which is open.
    void follow() {
        start_watch(login->address());
        ASSERT_TRUE(eventually([&] { return is_open(*watch); })) << notices.all();
    }

    std::unique_ptr<FakeLoginManager> login;
    Notices notices;
    std::shared_ptr<SessionWatch> watch;
};

// This process's own session when it is seated; else (none for the pid, or an ssh login's
// session without a seat, always active and never locked) the user's Display session.
TEST_F(SessionWatchTest, FollowsActiveAndLockedHintOfTheSeatedSession) {
    for (const PidSession pid_session :
         {PidSession::Desktop, PidSession::Remote, PidSession::None}) {
        SCOPED_TRACE(static_cast<int>(pid_session));
        start_login({.pid_session = pid_session});
        if (IsSkipped()) return;
        follow();
        EXPECT_EQ(login->pid_lookups(), 1);
        EXPECT_EQ(login->last_pid_asked(), 0u) << "logind takes the caller from the bus";
        EXPECT_EQ(login->display_reads(), pid_session == PidSession::Desktop ? 0 : 1);
        const SessionState& state = watch->state();
        const std::uint32_t start = state.load();

        const SessionWake wake(watch);
        ASSERT_TRUE(wake.ok());
        EXPECT_FALSE(readable(wake.fd()));
        login->set_locked(true);
        ASSERT_TRUE(eventually([&] { return !is_open(*watch); }));
        EXPECT_TRUE(readable(wake.fd())) << "a change wakes the listener";
        wake.drain();
        EXPECT_FALSE(readable(wake.fd()));

        login->set_locked(false);
        ASSERT_TRUE(eventually([&] { return is_open(*watch); }));
        EXPECT_TRUE(readable(wake.fd()));
        EXPECT_NE(state.load(), start) << "the closing is counted";

        // Another user's session in front, then a lock while it is: the session coming back
        // to the front is still locked; open only when both end.
        login->set_active(false);
        ASSERT_TRUE(eventually([&] { return !is_open(*watch); }));
        login->set_locked(true);
        login->set_active(true);
        EXPECT_TRUE(stays_closed(*watch)) << "active again, but still locked";
        login->set_locked(false);
        ASSERT_TRUE(eventually([&] { return is_open(*watch); }));
        EXPECT_EQ(state.load(), start + 2 * SessionState::ONE_CLOSING);
        EXPECT_EQ(notices.all(), "");
        watch.reset();
    }
}

TEST_F(SessionWatchTest, ASessionLockedAtTheStartIsClosedFromTheStartAndCountsAsAClosing) {
    start_login();
    if (IsSkipped()) return;
    login->set_locked(true);
    start_watch(login->address());
    ASSERT_TRUE(
        eventually([&] { return watch->state().load() != SessionState::UNKNOWN_AT_START; }));
    EXPECT_EQ(watch->state().load(), SessionState::ONE_CLOSING);
}

// A watch dropped right after it started stops: its thread may not have entered its loop yet.
TEST_F(SessionWatchTest, AWatchDroppedAtOnceStops) {
    start_login();
    if (IsSkipped()) return;
    for (int round = 0; round < 1000; ++round)
        start_watch(login->address());
}

// Only a definite absence opens for good: keys are then heard, which is said once.
TEST_F(SessionWatchTest, WithoutLogindKeysAreHeardAndTheReasonIsGiven) {
    struct Case {
        const char* what;
        bool bus;
        FakeLoginOptions options;
        const char* reason;
    };
    const Case cases[] = {
        {"no system bus socket", false, {}, "no system bus"},
        {"no login manager on the bus",
         true,
         {.serve = false},
         "no login manager on the system bus"},
        {"no session for this process or its user",
         true,
         {.pid_session = PidSession::None, .display = false},
         "no seated login session"},
        {"only a remote session without a seat",
         true,
         {.pid_session = PidSession::Remote, .display = false},
         "is on no seat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        login.reset();
        if (c.bus) {
            start_login(c.options);
            if (IsSkipped()) return;
        }
        Notices heard;
        std::string why_not;
        auto absent =
            SessionWatch::start(login ? login->address() : "unix:path=/nonexistent/tinklet-no-bus",
                                heard.sink(), why_not);
        ASSERT_TRUE(absent) << why_not;
        ASSERT_TRUE(eventually([&] { return heard.count(HEARD) == 1; })) << heard.all();
        EXPECT_EQ(heard.count(c.reason), 1u) << heard.all();
        EXPECT_TRUE(SessionState::is_open(absent->state().load()));
        EXPECT_EQ(heard.count(SILENT), 0u) << heard.all();
    }
}

// A bus socket that is there but refuses (the bus is starting again) is not a missing bus.
TEST_F(SessionWatchTest, ABusThatRefusesKeepsKeysSilent) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("tinklet-refusing-bus-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "bus").string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd); // bound, never listening: connections are refused

    start_watch("unix:path=" + path);
    ASSERT_TRUE(eventually([&] { return notices.count(SILENT) == 1; })) << notices.all();
    EXPECT_FALSE(is_open(*watch));
    EXPECT_EQ(notices.count(HEARD), 0u) << notices.all();
    watch.reset();
    std::filesystem::remove_all(folder);
}

// A login manager that does not answer at the start: silent meanwhile, and the program does
// not wait for it. An answer that comes late is taken; one that never came is asked again.
TEST_F(SessionWatchTest, ASlowLoginManagerKeepsKeysSilentUntilItAnswers) {
    start_login();
    if (IsSkipped()) return;
    login->freeze();
    start_watch(login->address());
    EXPECT_TRUE(stays_closed(*watch));
    login->thaw();
    ASSERT_TRUE(eventually([&] { return is_open(*watch); })) << "the late answer is taken";
    EXPECT_EQ(notices.all(), "");

    // Past the call's time limit: said once, and asked again once it is thawed.
    watch.reset();
    login->freeze();
    start_watch(login->address());
    ASSERT_TRUE(eventually([&] { return notices.count(SILENT) == 1; }, 20s)) << notices.all();
    EXPECT_FALSE(is_open(*watch));
    login->thaw();
    ASSERT_TRUE(eventually([&] { return is_open(*watch); }, 10s)) << notices.all();
    EXPECT_EQ(notices.count(SILENT), 1u) << notices.all();
    EXPECT_EQ(notices.count(ANSWERS), 1u) << notices.all();
    EXPECT_EQ(notices.count(HEARD), 0u) << notices.all();
    login->set_locked(true);
    EXPECT_TRUE(eventually([&] { return !is_open(*watch); }));
}

// The bus ends and a new one starts on the same socket: silent in between, then the session is
// found again and followed. Once a session has been followed, an answer of "no session" no
// longer opens for good.
TEST_F(SessionWatchTest, ALostBusIsSilentUntilTheSessionIsFoundAgain) {
    start_login();
    if (IsSkipped()) return;
    follow();
    std::string why_not;
    ASSERT_TRUE(login->restart_bus(why_not)) << why_not;
    ASSERT_TRUE(eventually([&] { return notices.count(SILENT) == 1; })) << notices.all();
    ASSERT_TRUE(eventually([&] { return is_open(*watch); })) << notices.all();
    EXPECT_EQ(notices.count(ANSWERS), 1u) << notices.all();
    login->set_locked(true);
    ASSERT_TRUE(eventually([&] { return !is_open(*watch); })) << "the new bus is followed";
    login->set_locked(false);
    ASSERT_TRUE(eventually([&] { return is_open(*watch); }));

    login->set_pid_session(PidSession::None);
    login->set_display(false);
    ASSERT_TRUE(login->restart_bus(why_not)) << why_not;
    ASSERT_TRUE(eventually([&] { return notices.count(SILENT) == 2; })) << notices.all();
    std::this_thread::sleep_for(2s); // a look-up or two, each told that there is no session
    EXPECT_FALSE(is_open(*watch));
    EXPECT_EQ(notices.count(HEARD), 0u) << notices.all();
    login->set_pid_session(PidSession::Desktop);
    EXPECT_TRUE(eventually([&] { return is_open(*watch); })) << notices.all();
}

// While login1 has no owner nobody speaks for logind; while it has one, only the owner does.
TEST_F(SessionWatchTest, OnlyTheOwnerOfTheLoginManagersNameIsBelieved) {
    start_login();
    if (IsSkipped()) return;
    follow();
    login->set_locked(true);
    ASSERT_TRUE(eventually([&] { return !is_open(*watch); }));
    login->announce_as_stranger("LockedHint", false);
    EXPECT_TRUE(stays_closed(*watch)) << "a stranger unlocked the session";
    login->set_locked(false);
    ASSERT_TRUE(eventually([&] { return is_open(*watch); }));

    login->release_name();
    ASSERT_TRUE(eventually([&] { return !is_open(*watch); })) << "no owner, no state";
    login->announce_as_stranger("Active", true);
    login->announce_as_stranger("LockedHint", false);
    EXPECT_TRUE(stays_closed(*watch));
    // A new owner is asked for the session's state at once.
    login->take_name();
    ASSERT_TRUE(eventually([&] { return is_open(*watch); }));

    // What the new owner tells counts, whatever was said before.
    login->release_name();
    ASSERT_TRUE(eventually([&] { return !is_open(*watch); }));
    login->set_locked(true); // said while it has no owner: unheard
    login->take_name();
    EXPECT_TRUE(stays_closed(*watch));
    login->set_locked(false);
    EXPECT_TRUE(eventually([&] { return is_open(*watch); }));
}

TEST(SessionWake, WithoutAWatchThereIsNothingToWaitFor) {
    const SessionWake wake(nullptr);
    EXPECT_TRUE(wake.ok());
    EXPECT_EQ(wake.fd(), -1);
    EXPECT_EQ(wake.state(), nullptr);
}

} // namespace
} // namespace quillet::session
