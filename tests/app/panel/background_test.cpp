// Choosing the background music through the dispatcher: pieces of a real catalogue with real
// MIDI files, the accompaniment styles, and the one transposition rule.
#include "app/panel/background.h"
#include "app/panel/dispatch.h"

#include "tests/app/panel/panel_fixture.h"

#include <gtest/gtest.h>

namespace app::panel {
namespace {

using namespace test_support;
using core::backing::BackingStyle;
using core::engine::Engine;

struct BackgroundTest : PanelFixture {
    Answer call(std::string_view name, std::string_view json) {
        auto outcome = dispatch(name, {CommandPayload::Kind::Json, json}, state, link);
        EXPECT_TRUE(outcome.handled && outcome.answer) << name;
        return outcome.answer.value_or(Answer::error("no answer"));
    }
    void play(std::string_view id) {
        ASSERT_TRUE(call("play_piece", R"({"id":")" + std::string(id) + "\"}").ok) << id;
    }
    void match_key(bool on) {
        ASSERT_TRUE(call("set_match_key", on ? R"({"on":true})" : R"({"on":false})").ok);
    }
    void style(std::string_view json) { ASSERT_TRUE(call("set_backing", json).ok) << json; }

    std::int32_t transpose() {
        return state->engine->with([](Engine& e) { return e.transpose(); });
    }
    core::engine::EngineStatus status() {
        return state->engine->with([](Engine& e) { return e.snapshot(); });
    }
    std::optional<std::string> current() { return *state->current_piece.lock(); }

    std::shared_ptr<AppState> state = make_state();
};

TEST_F(BackgroundTest, PiecesPlayWithTheirClampedTransposition) {
    const std::pair<std::string_view, std::int32_t> cases[] = {
        {"up", 12}, {"down", -12}, {"small", 5}};
    for (const auto& [id, expected] : cases) {
        play(id);
        EXPECT_EQ(transpose(), expected) << id;
        EXPECT_EQ(status().piece, std::string(id));
        EXPECT_EQ(current(), std::string(id));
        EXPECT_EQ(saved_settings().backing_style, BackingStyle::None);
    }
    EXPECT_EQ(link->lock_faults.load(), 0);
}

// Each step: the command, then the engine's transposition, the current piece and the saved
// style that must follow.
TEST_F(BackgroundTest, OneTranspositionRule) {
    struct Step {
        std::string_view command, json;
        std::int32_t transpose;
        std::optional<std::string_view> current;
        BackingStyle saved;
    };
    const Step steps[] = {
        {"set_match_key", R"({"on":true})", 0, std::nullopt, BackingStyle::None},
        {"set_backing", R"({"style":"jazz"})", 0, std::nullopt, BackingStyle::Jazz},
        {"set_match_key", R"({"on":true})", 0, std::nullopt, BackingStyle::Jazz},
        {"play_piece", R"({"id":"up"})", 12, "up", BackingStyle::None},
        {"set_match_key", R"({"on":false})", 0, "up", BackingStyle::None},
        {"set_match_key", R"({"on":true})", 12, "up", BackingStyle::None},
        {"set_match_key", R"({"on":false})", 0, "up", BackingStyle::None},
        {"play_piece", R"({"id":"down"})", 0, "down", BackingStyle::None},
        {"set_match_key", R"({"on":true})", -12, "down", BackingStyle::None},
        {"set_backing", R"({"style":"waltz"})", 0, std::nullopt, BackingStyle::Waltz},
        {"play_piece", R"({"id":"small"})", 5, "small", BackingStyle::None},
        {"set_backing", R"({})", 0, std::nullopt, BackingStyle::None},
        {"play_piece", R"({"id":"small"})", 5, "small", BackingStyle::None},
        {"set_backing", R"({"style":null})", 0, std::nullopt, BackingStyle::None},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.command) + " " + std::string(s.json));
        ASSERT_TRUE(call(s.command, s.json).ok);
        EXPECT_EQ(transpose(), s.transpose);
        EXPECT_EQ(current(), s.current ? std::optional<std::string>(*s.current) : std::nullopt);
        EXPECT_EQ(saved_settings().backing_style, s.saved);
    }
}

TEST_F(BackgroundTest, AStyleStopsAPiece) {
    play("up");
    style(R"({"style":"epic"})");
    const auto s = status();
    EXPECT_EQ(s.piece, std::nullopt);
    EXPECT_EQ(s.backing_style, BackingStyle::Epic);
    EXPECT_EQ(transpose(), 0);
    EXPECT_EQ(current(), std::nullopt);
}

TEST_F(BackgroundTest, ClearingWithNothingPlayingStillSaves) {
    ASSERT_FALSE(std::filesystem::exists(settings_path()));
    *state->current_piece.lock() = "stale";
    style("{}");
    EXPECT_EQ(current(), std::nullopt);
    EXPECT_EQ(status().backing_style, BackingStyle::None);
    EXPECT_TRUE(std::filesystem::exists(settings_path()));
    EXPECT_EQ(saved_settings().backing_style, BackingStyle::None);
}

TEST_F(BackgroundTest, FailedStartsChangeNothing) {
    style(R"({"style":"ambient"})");
    const auto file = settings_file();
    struct Failure {
        std::string_view id, text;
    };
    const Failure failures[] = {
        {"missing", "unknown piece"},
        {"Up", "unknown piece"},
        {"gone", "could not read gone.mid: No such file or directory"},
    };
    for (const auto& f : failures) {
        const auto a = call("play_piece", R"({"id":")" + std::string(f.id) + "\"}");
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.text, f.text);
    }
    const auto bad = call("play_piece", R"({"id":"noise"})");
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(bad.text.starts_with("could not read MIDI file: ")) << bad.text;

    EXPECT_EQ(status().backing_style, BackingStyle::Ambient) << "the style goes on";
    EXPECT_EQ(current(), std::nullopt);
    EXPECT_EQ(settings_file(), file);
}

TEST_F(BackgroundTest, ADuplicateIdFindsTheFirstEntry) {
    play("up");
    EXPECT_EQ(transpose(), 12) << "the first entry's transpose 20, not the second's 3";
    match_key(false);
    match_key(true);
    EXPECT_EQ(transpose(), 12);
}

TEST_F(BackgroundTest, StartingAPieceWakesAPausedOutput) {
    ASSERT_TRUE(eventually([&] { return host->record("speaker").streams_built == 1; }));
    ASSERT_TRUE(eventually([&] { return state->audio.paused->load(); }));
    const auto plays = host->record("speaker").plays;
    play("small");
    EXPECT_TRUE(eventually([&] { return host->record("speaker").plays > plays; }));
}

TEST_F(BackgroundTest, ClearBackgroundForTheHousekeepingThread) {
    ASSERT_TRUE(start_piece(*state, "small"));
    clear_background(*state);
    EXPECT_EQ(status().piece, std::nullopt);
    EXPECT_EQ(current(), std::nullopt);
    EXPECT_EQ(transpose(), 0);
}

} // namespace
} // namespace app::panel
