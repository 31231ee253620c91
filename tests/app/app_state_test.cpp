#include "app/app_state.h"

#include "tests/app/temp_dir.h"
#include "tests/support/engine_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>

namespace app {
namespace {

using test_support::read_bytes;
using test_support::TempDir;

struct StateFixture : ::testing::Test {
    TempDir tmp;
    tinklet::testing::RecordingSynths synths;
    Instant started = std::chrono::steady_clock::now();

    std::shared_ptr<AppState> make_state(bool pinned) {
        Settings settings;
        settings.instrument = "organ";
        core::audio::AudioHandle audio{core::audio::make_wake_channel().first,
                                       std::make_shared<std::atomic<bool>>(true),
                                       std::make_shared<std::atomic<std::uint64_t>>(0),
                                       std::make_shared<core::audio::SharedStatus>()};
        return std::make_shared<AppState>(
            AppStateParts{std::move(audio),
                          std::make_shared<core::engine::SharedEngine>(
                              core::engine::Engine(synths.factory(), 44100)),
                          settings,
                          tmp / "settings.json",
                          {PieceInfo{"p", "T", "C", "p.mid", 1.0f, 0, "", ""}},
                          tmp / "pieces",
                          open_log(tmp.path()),
                          pinned,
                          started});
    }
};

TEST_F(StateFixture, StartValues) {
    const auto state = make_state(false);
    EXPECT_EQ(*state->last_hide.lock(), started - std::chrono::seconds(1))
        << "a tray click right after start-up is never taken for the one that hid the panel";
    EXPECT_EQ(*state->current_piece.lock(), std::nullopt);
    EXPECT_FALSE(state->toggle_item.lock()->has_value());
    EXPECT_EQ(state->key_events.load(), 0u);
    EXPECT_FALSE(state->listening.load());
    EXPECT_FALSE(state->window_visible.load());
    EXPECT_FALSE(state->pinned);
    EXPECT_EQ(state->settings.lock()->instrument, "organ");
    EXPECT_EQ(state->pieces.size(), 1u);
    EXPECT_EQ(state->pieces_dir, tmp / "pieces");
    EXPECT_TRUE(state->log.is_open());
    EXPECT_TRUE(state->audio.paused->load());
}

TEST_F(StateFixture, PinFlagIsReadOnceAtStart) {
    ::setenv("TINKLET_PIN", "", 1);
    const auto state = make_state(pin_requested());
    ::unsetenv("TINKLET_PIN");
    EXPECT_FALSE(pin_requested());
    EXPECT_TRUE(state->pinned);
}

TEST_F(StateFixture, SavesToItsSettingsPathAndLogsToItsLog) {
    const auto state = make_state(false);
    state->settings.lock()->welcomed = true;
    persist_settings(*state);
    EXPECT_TRUE(load_settings(tmp / "settings.json").welcomed);
    log_line(*state, "exiting");
    EXPECT_NE(read_bytes(log_path(tmp.path())).find(" exiting\n"), std::string::npos);
}

TEST_F(StateFixture, EveryGuardIsIndependent) {
    const auto state = make_state(false);
    // While one thread holds the settings lock (as a save does), everything else stays
    // reachable from another thread: no two fields share a lock.
    auto settings = state->settings.lock();
    auto others = std::async(std::launch::async, [&] {
        *state->current_piece.lock() = "p";
        *state->last_hide.lock() = std::chrono::steady_clock::now();
        bool checked = false;
        *state->toggle_item.lock() = [&checked](const std::atomic<bool>& on) { checked = on; };
        const std::atomic<bool> on{true};
        (**state->toggle_item.lock())(on);
        log_line(*state, "first key event received");
        state->engine->with([](core::engine::Engine& e) { e.set_enabled(false); });
        { std::lock_guard status(state->audio.status->mutex); }
        ++state->key_events;
        return checked;
    });
    ASSERT_EQ(others.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(others.get());
    EXPECT_EQ(state->key_events.load(), 1u);
}

} // namespace
} // namespace app
