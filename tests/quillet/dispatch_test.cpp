// The listener's dispatch rules, driven through the hook path with synthetic events on the
// test's own thread.
#include "quillet/dispatch.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace quillet {
namespace {

using Event = std::pair<KeyEventKind, KeyCode>;
constexpr auto Down = KeyEventKind::Down;
constexpr auto Up = KeyEventKind::Up;

struct HookEvent {
    std::uint32_t message;
    std::uint32_t scan;
    std::uint32_t flags;
};
constexpr std::uint32_t EXT = 1;

class DispatchTest : public ::testing::Test {
  protected:
    std::vector<Event> seen;
    void SetUp() override {
        install_listener_state([this](KeyEventKind k, KeyCode c) { seen.emplace_back(k, c); });
    }
    void TearDown() override { remove_listener_state(); }
    std::vector<Event> feed(std::initializer_list<HookEvent> events) {
        for (const auto& e : events)
            handle_hook_event(e.message, e.scan, e.flags);
        return seen;
    }
};

TEST_F(DispatchTest, HeldKeyGivesOneDownAndOneUp) {
    EXPECT_EQ(feed({{WM_KEYDOWN_ID, 0x1E, 0},
                    {WM_KEYDOWN_ID, 0x1E, 0},
                    {WM_KEYDOWN_ID, 0x1E, 0},
                    {WM_KEYUP_ID, 0x1E, 0}}),
              (std::vector<Event>{{Down, 29}, {Up, 29}}));
}

TEST_F(DispatchTest, UnmatchedReleaseIsDropped) {
    EXPECT_EQ(feed({{WM_KEYUP_ID, 0x1E, 0}, {WM_KEYDOWN_ID, 0x1E, 0}}),
              (std::vector<Event>{{Down, 29}}));
}

TEST_F(DispatchTest, SystemKeyMessagesCountLikeOthers) {
    EXPECT_EQ(feed({{WM_SYSKEYDOWN_ID, 0x38, 0},
                    {WM_SYSKEYDOWN_ID, 0x3E, 0},
                    {WM_SYSKEYUP_ID, 0x3E, 0},
                    {WM_KEYUP_ID, 0x38, 0}}),
              (std::vector<Event>{{Down, 55}, {Down, 66}, {Up, 66}, {Up, 55}}));
}

TEST_F(DispatchTest, ShiftRightHasTwoPressedEntriesButOneCode) {
    EXPECT_EQ(feed({{WM_KEYDOWN_ID, 0x36, 0},
                    {WM_KEYDOWN_ID, 0x36, EXT},
                    {WM_KEYUP_ID, 0x36, EXT},
                    {WM_KEYUP_ID, 0x36, 0}}),
              (std::vector<Event>{{Down, 53}, {Down, 53}, {Up, 53}, {Up, 53}}));
}

TEST_F(DispatchTest, ExtendedFlagTellsKeysApart) {
    EXPECT_EQ(feed({{WM_KEYDOWN_ID, 0x1D, 0},
                    {WM_KEYDOWN_ID, 0x1D, EXT},
                    {WM_KEYUP_ID, 0x1D, 0},
                    {WM_KEYUP_ID, 0x1D, EXT}}),
              (std::vector<Event>{{Down, 54}, {Down, 60}, {Up, 54}, {Up, 60}}));
}

TEST_F(DispatchTest, IgnoredEventsAreNeitherReportedNorMarked) {
    feed({
        {WM_KEYDOWN_ID, 0x00, 0},   // scan code 0
        {WM_KEYDOWN_ID, 0x54, 0},   // no key
        {WM_KEYDOWN_ID, 0x2A, EXT}, // no key with the flag
        {0x102, 0x1E, 0},           // WM_CHAR
        {0x0100 | 0x2, 0x1E, 0},    // not one of the four
        {WM_KEYDOWN_ID, 0x11E, 0},  // only the low byte counts: 0x1E
    });
    EXPECT_EQ(seen, (std::vector<Event>{{Down, 29}}));
    // Nothing above marked 0x54 or 0x2A|EXT as down: their releases are dropped.
    feed({{WM_KEYUP_ID, 0x54, 0}, {WM_KEYUP_ID, 0x2A, EXT}});
    EXPECT_EQ(seen.size(), 1u);
}

TEST(DispatchWithoutState, DoesNothing) {
    remove_listener_state();
    handle_hook_event(WM_KEYDOWN_ID, 0x1E, 0); // must not crash
}

TEST(ListenerErrorMessage, Texts) {
    EXPECT_EQ(listener_error_message(ListenerError::PermissionDenied),
              "keyboard listening permission not granted");
    EXPECT_EQ(listener_error_message(ListenerError::InstallFailed),
              "could not install the keyboard listener");
    EXPECT_EQ(listener_error_message(ListenerError::Unsupported),
              "keyboard listening is not supported on this OS");
}

TEST(DispatchDeathTest, FailureEscapingTheCallbackEndsTheProcess) {
    EXPECT_DEATH(
        {
            install_listener_state([](KeyEventKind, KeyCode) { throw std::runtime_error("boom"); });
            handle_hook_event(WM_KEYDOWN_ID, 0x1E, 0);
        },
        "key callback");
}

// The session gate, as the event source drives it: keys pass only while the session is open
// as the source last took it; taking a closing releases every held key through the callback.
class SessionGateTest : public DispatchTest {
  protected:
    void SetUp() override {
        session.set_open(true);
        install();
    }
    void install() {
        install_listener_state([this](KeyEventKind k, KeyCode c) { seen.emplace_back(k, c); },
                               &session);
    }
    std::vector<Event> take() {
        auto out = std::exchange(seen, {});
        return out;
    }
    session::SessionState session;
};

TEST_F(SessionGateTest, ALockAndUnlockBeforeTheSourceWakesStillReleasesTheHeldKeys) {
    EXPECT_EQ(take_session_change(), std::nullopt) << "nothing changed yet";
    feed({{WM_KEYDOWN_ID, 0x1E, 0}, {WM_KEYDOWN_ID, 0x1D, EXT}}); // A, right Control
    ASSERT_EQ(take(), (std::vector<Event>{{Down, 29}, {Down, 60}}));

    session.set_open(false);
    session.set_open(true);
    // Not taken yet: open again, but what is typed now waits for the held keys to go up.
    EXPECT_EQ(feed({{WM_KEYDOWN_ID, 0x1F, 0}}), (std::vector<Event>{}));
    const auto change = take_session_change();
    ASSERT_TRUE(change.has_value());
    EXPECT_TRUE(change->closed);
    EXPECT_TRUE(change->open);
    EXPECT_EQ(take(), (std::vector<Event>{{Up, 29}, {Up, 60}}));
    EXPECT_TRUE(session_taken_open());

    // Keys still held are up for the listener: their release is dropped, their next press
    // is a Down.
    EXPECT_EQ(feed({{WM_KEYUP_ID, 0x1E, 0}, {WM_KEYDOWN_ID, 0x1D, EXT}}),
              (std::vector<Event>{{Down, 60}}));
}

TEST_F(SessionGateTest, NothingPassesWhileClosedAndKeysPassOnceTheOpeningIsTaken) {
    feed({{WM_KEYDOWN_ID, 0x1E, 0}});
    take();
    session.set_open(false);
    ASSERT_EQ(take_session_change()->closed, true);
    EXPECT_EQ(take(), (std::vector<Event>{{Up, 29}}));
    EXPECT_FALSE(session_taken_open());
    EXPECT_EQ(feed({{WM_KEYDOWN_ID, 0x1F, 0}, {WM_KEYUP_ID, 0x1F, 0}}), (std::vector<Event>{}));

    session.set_open(true);
    EXPECT_EQ(feed({{WM_KEYDOWN_ID, 0x20, 0}}), (std::vector<Event>{})) << "not taken yet";
    const auto change = take_session_change();
    ASSERT_TRUE(change.has_value());
    EXPECT_FALSE(change->closed);
    EXPECT_TRUE(change->open);
    EXPECT_EQ(take(), (std::vector<Event>{}));
    EXPECT_EQ(feed({{WM_KEYDOWN_ID, 0x21, 0}, {WM_KEYUP_ID, 0x21, 0}}),
              (std::vector<Event>{{Down, 32}, {Up, 32}}));
}

// Before the login manager has answered, nothing passes. Its first answer opens, or, when it
// tells of a locked session, counts as a closing.
TEST(SessionStateTest, UnknownAtTheStartIsClosedAndAFirstAnswerOfClosedCountsAsAClosing) {
    struct Case {
        const char* what;
        bool first_answer_open;
        std::uint32_t word;
    };
    const Case cases[] = {
        {"open", true, session::SessionState::OPEN_BIT},
        {"locked", false, session::SessionState::ONE_CLOSING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        session::SessionState state;
        EXPECT_EQ(state.load(), session::SessionState::UNKNOWN_AT_START);
        EXPECT_FALSE(session::SessionState::is_open(state.load()));
        EXPECT_FALSE(state.set_unknown()) << "unknown is closed already";
        EXPECT_TRUE(state.set_open(c.first_answer_open));
        EXPECT_EQ(state.load(), c.word);
        EXPECT_FALSE(state.set_open(c.first_answer_open)) << "the same answer again";
        EXPECT_EQ(state.load(), c.word);
    }
    session::SessionState lost;
    lost.set_open(true);
    EXPECT_TRUE(lost.set_unknown());
    EXPECT_EQ(lost.load(), session::SessionState::ONE_CLOSING) << "a loss is a closing";
}

TEST(DispatchDeathTest, NestedDeliveryEndsTheProcess) {
    EXPECT_DEATH(
        {
            install_listener_state(
                [](KeyEventKind, KeyCode) { handle_hook_event(WM_KEYDOWN_ID, 0x1F, 0); });
            handle_hook_event(WM_KEYDOWN_ID, 0x1E, 0);
        },
        "still handled");
}

} // namespace
} // namespace quillet
