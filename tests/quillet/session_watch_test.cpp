// The session watch against a fake login manager on a private bus: how it finds the session,
// what it makes of Active and LockedHint, the wake-up it gives a listener thread, and what
// happens without logind.
#include "quillet/session/session_watch.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_login_manager.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <string>

namespace quillet::session {
namespace {

using test_support::eventually;
using test_support::FakeLoginManager;
using test_support::FakeLoginOptions;

bool readable(int fd) {
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, 0) == 1;
}

TEST(SessionWatch, FollowsActiveAndLockedHintOfTheSessionFoundByPidOrThroughTheUser) {
    for (const bool by_pid : {true, false}) {
        SCOPED_TRACE(by_pid ? "GetSessionByPID" : "NoSessionForPID: the user's Display");
        std::string why_not;
        auto login = FakeLoginManager::start({.by_pid = by_pid}, why_not);
        if (!login) GTEST_SKIP() << why_not;
        auto watch = SessionWatch::start(login->address(), why_not);
        ASSERT_TRUE(watch) << why_not;
        EXPECT_EQ(login->pid_lookups(), 1);
        EXPECT_EQ(login->display_reads(), by_pid ? 0 : 1);
        const SessionState& state = watch->state();
        const std::uint32_t start = state.load();
        EXPECT_TRUE(SessionState::is_open(start));

        const SessionWake wake(watch);
        ASSERT_TRUE(wake.ok());
        EXPECT_FALSE(readable(wake.fd()));
        login->set_locked(true);
        ASSERT_TRUE(eventually([&] { return !SessionState::is_open(state.load()); }));
        EXPECT_TRUE(readable(wake.fd())) << "a change wakes the listener";
        wake.drain();
        EXPECT_FALSE(readable(wake.fd()));

        login->set_locked(false);
        ASSERT_TRUE(eventually([&] { return SessionState::is_open(state.load()); }));
        EXPECT_TRUE(readable(wake.fd()));
        EXPECT_NE(state.load(), start) << "the closing is counted";

        // Another user's session in front, then a lock while it is: open only when both end.
        login->set_active(false);
        ASSERT_TRUE(eventually([&] { return !SessionState::is_open(state.load()); }));
        login->set_locked(true);
        login->set_active(true);
        login->set_locked(false);
        ASSERT_TRUE(eventually([&] { return SessionState::is_open(state.load()); }));
        EXPECT_EQ(state.load(), start + 2 * SessionState::ONE_CLOSING);
    }
}

TEST(SessionWatch, ASessionLockedAtTheStartIsClosedFromTheStart) {
    std::string why_not;
    auto login = FakeLoginManager::start({}, why_not);
    if (!login) GTEST_SKIP() << why_not;
    login->set_locked(true);
    auto watch = SessionWatch::start(login->address(), why_not);
    ASSERT_TRUE(watch) << why_not;
    EXPECT_FALSE(SessionState::is_open(watch->state().load()));
}

// A watch dropped right after it started stops: its thread may not have entered its loop yet.
TEST(SessionWatch, AWatchDroppedAtOnceStops) {
    std::string why_not;
    auto login = FakeLoginManager::start({}, why_not);
    if (!login) GTEST_SKIP() << why_not;
    for (int round = 0; round < 1000; ++round) {
        auto watch = SessionWatch::start(login->address(), why_not);
        ASSERT_TRUE(watch) << why_not;
    }
}

TEST(SessionWatch, WithoutLogindThereIsNoWatchAndTheReasonIsGiven) {
    struct Case {
        const char* what;
        bool bus;
        FakeLoginOptions options;
        const char* reason;
    };
    const Case cases[] = {
        {"no system bus", false, {}, "no system bus"},
        {"no login manager on the bus", true, {.serve = false}, "no login session found"},
        {"no session for this process or its user",
         true,
         {.by_pid = false, .display = false},
         "no login session found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why_not;
        std::unique_ptr<FakeLoginManager> login;
        if (c.bus) {
            login = FakeLoginManager::start(c.options, why_not);
            if (!login) GTEST_SKIP() << why_not;
        }
        const std::string address =
            login ? login->address() : "unix:path=/nonexistent/tinklet-no-bus";
        why_not.clear();
        EXPECT_EQ(SessionWatch::start(address, why_not), nullptr);
        EXPECT_NE(why_not.find(c.reason), std::string::npos) << why_not;
    }
}

TEST(SessionWake, WithoutAWatchThereIsNothingToWaitFor) {
    const SessionWake wake(nullptr);
    EXPECT_TRUE(wake.ok());
    EXPECT_EQ(wake.fd(), -1);
    EXPECT_EQ(wake.state(), nullptr);
}

} // namespace
} // namespace quillet::session
