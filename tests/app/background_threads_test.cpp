// The background threads' decisions: the advance through the catalogue after a finished piece
// (on a real engine and a virtual audio device) and the self-test's log line.
#include "app/background_threads.h"
#include "app/panel/background.h"
#include "tests/app/panel/panel_fixture.h"

#include <gtest/gtest.h>

namespace app {
namespace {

using panel::test_support::eventually;
using panel::test_support::PanelFixture;

std::vector<PieceInfo> catalogue(std::initializer_list<const char*> ids) {
    std::vector<PieceInfo> pieces;
    for (const char* id : ids) {
        PieceInfo piece;
        piece.id = id;
        piece.file = std::string(id) + ".mid";
        pieces.push_back(piece);
    }
    return pieces;
}

TEST(NextPiece, FollowsTheCatalogueAndWrapsAround) {
    struct Case {
        std::vector<PieceInfo> pieces;
        const char* finished;
        std::optional<std::string> next;
    };
    const std::vector<Case> cases{
        {catalogue({"a", "b", "c"}), "a", "b"},
        {catalogue({"a", "b", "c"}), "c", "a"},
        {catalogue({"a"}), "a", "a"},
        {catalogue({"a", "b", "a", "c"}), "a", "b"}, // the first entry with the id counts
        {catalogue({"a", "b"}), "z", std::nullopt},
        {catalogue({"a", "b"}), "A", std::nullopt}, // exact comparison
        {{}, "a", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(next_piece_id(c.pieces, c.finished), c.next) << c.finished;
}

TEST(SelftestLine, WritesEveryFieldInItsForm) {
    core::audio::AudioStatus status{"Built-in \"Audio\"", 48000, true, std::nullopt};
    EXPECT_EQ(selftest_line(status, 1215, 0.25f),
              "selftest: device=\"Built-in \"Audio\"\" rate=48000 running=true callbacks=1215 "
              "level_during_chord=0.250 error=None");

    status = {"", 0, false, std::string("no \"device\"\\here\nat all")};
    EXPECT_EQ(selftest_line(status, 0, 0.0f),
              "selftest: device=\"\" rate=0 running=false callbacks=0 level_during_chord=0.000 "
              "error=Some(\"no \\\"device\\\"\\\\here\\nat all\")");
    EXPECT_NE(selftest_line(status, 0, 1.23456f).find("level_during_chord=1.235 "),
              std::string::npos);
}

struct Housekeeping : PanelFixture {
    std::shared_ptr<AppState> started_with(std::string_view id) {
        auto state = make_state();
        state->listening = true; // no listener retry here: no X display needed
        EXPECT_TRUE(panel::start_piece(*state, id));
        EXPECT_TRUE(eventually([&] {
            return state->engine->with([](auto& e) { return e.snapshot().piece_finished; });
        }));
        link->clear();
        return state;
    }
    std::optional<std::string> playing(AppState& state) {
        return state.engine->with([](auto& e) { return e.snapshot().piece; });
    }
    std::size_t changed_events() {
        std::size_t count = 0;
        for (auto& e : link->emitted())
            count += e.event == "changed" && e.payload == "null";
        return count;
    }
};

TEST_F(Housekeeping, AFinishedPieceIsFollowedByTheNextOne) {
    auto state = started_with("down");
    housekeeping_round(state, link);
    EXPECT_EQ(playing(*state), "small");
    EXPECT_EQ(*state->current_piece.lock(), "small");
    EXPECT_EQ(changed_events(), 1u);
    EXPECT_EQ(link->lock_faults, 0);
}

TEST_F(Housekeeping, ANextPieceThatCannotBeReadIsLoggedAndClearsTheBackground) {
    auto state = started_with("small"); // followed by "gone", whose file is missing
    housekeeping_round(state, link);
    EXPECT_NE(log_text().find(" could not start next piece: could not read "), std::string::npos)
        << log_text();
    EXPECT_EQ(playing(*state), std::nullopt);
    EXPECT_EQ(*state->current_piece.lock(), std::nullopt);
    EXPECT_EQ(changed_events(), 1u);

    housekeeping_round(state, link); // nothing is playing any more: no further attempt
    EXPECT_EQ(changed_events(), 1u);
    EXPECT_EQ(link->lock_faults, 0);
}

TEST_F(Housekeeping, AFailingRoundIsLoggedOnceAndTheRoundsGoOn) {
    auto state = started_with("down");
    auto lines_with = [&](std::string_view text) {
        const auto log = log_text();
        std::size_t count = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    };
    auto finish = [&] {
        ASSERT_TRUE(eventually([&] {
            return state->engine->with([](auto& e) { return e.snapshot().piece_finished; });
        }));
    };
    link->emit_error = "the bus is gone";
    HousekeepingRounds rounds(state, link);
    rounds.run_round(); // "small" starts, then telling the panel throws
    EXPECT_EQ(playing(*state), "small");
    EXPECT_EQ(lines_with(" housekeeping: the bus is gone\n"), 1u) << log_text();

    finish();
    rounds.run_round(); // the next round still runs: "gone" fails and clears the background
    EXPECT_EQ(playing(*state), std::nullopt);
    EXPECT_EQ(lines_with(" could not start next piece: "), 1u);
    EXPECT_EQ(lines_with(" housekeeping: "), 1u) << "the same reason again is not logged";

    link->emit_error = "another reason";
    ASSERT_TRUE(panel::start_piece(*state, "up"));
    finish();
    rounds.run_round();
    EXPECT_EQ(playing(*state), "down");
    EXPECT_EQ(lines_with(" housekeeping: another reason\n"), 1u) << log_text();
    EXPECT_EQ(lines_with(" housekeeping: "), 2u);
}

TEST_F(Housekeeping, NothingHappensWhilePlayingOrWithoutAPiece) {
    auto state = make_state();
    state->listening = true;
    housekeeping_round(state, link);
    ASSERT_TRUE(panel::start_piece(*state, "up"));
    // Right after the start the piece is not finished.
    housekeeping_round(state, link);
    EXPECT_EQ(playing(*state), "up");
    EXPECT_EQ(changed_events(), 0u);
}

} // namespace
} // namespace app
