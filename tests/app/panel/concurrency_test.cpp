// Commands, key events from several threads, the housekeeping thread's piece changes and the
// audio output's rendering, all at once on one state. Run under ThreadSanitizer in CI: it must
// find no data race and no lock-order inversion, and every call that reaches the framework
// must come from a caller that holds none of the state's locks.
#include "app/key_bridge.h"
#include "app/panel/background.h"
#include "app/panel/dispatch.h"

#include "platform/json/value.h"
#include "tests/app/panel/panel_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace app::panel {
namespace {

using namespace test_support;

TEST_F(PanelFixture, CommandsKeysAndRenderingAtOnce) {
    Settings settings;
    settings.follow_typing = false; // the background plays throughout, so the output renders
    auto state = make_state(settings);
    std::atomic<int> marks{0};
    *state->toggle_item.lock() = CheckItem([&marks](const std::atomic<bool>&) { ++marks; });
    ASSERT_TRUE(
        dispatch("set_backing", {CommandPayload::Kind::Json, R"({"style":"jazz"})"}, state, link)
            .answer->ok);
    ASSERT_TRUE(eventually([&] { return host->record("speaker").buffers > 0; }));

    constexpr int KEY_ROUNDS = 150;
    constexpr int KEY_THREADS = 2;
    // The key threads run a fixed number of rounds; the others run until those are done, each
    // at least one whole round, and the keys start only once the others run: on a busy machine
    // a late thread would otherwise see the stop before its first round.
    constexpr int OTHER_THREADS = 3;
    std::atomic<bool> stop{false};
    std::atomic<int> running{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < KEY_THREADS; ++t)
        threads.emplace_back([&, t] {
            while (running.load() < OTHER_THREADS)
                std::this_thread::yield();
            for (int i = 0; i < KEY_ROUNDS; ++i) {
                const auto code = static_cast<quillet::KeyCode>((t * 40 + i) % quillet::KEY_COUNT);
                on_listener_key(*state, *link, quillet::KeyEventKind::Down, code);
                on_listener_key(*state, *link, quillet::KeyEventKind::Up, code);
            }
        });
    threads.emplace_back([&] { // the command thread, as the page calls it
        const std::pair<std::string_view, std::string_view> calls[] = {
            {"set_key_volume", R"({"volume":0.6})"},
            {"screen_key", R"({"code":"KeyA","down":true})"},
            {"set_instrument", R"({"id":"nylon_guitar"})"},
            {"screen_key", R"({"code":"KeyA","down":false})"},
            {"set_enabled", R"({"enabled":false})"},
            {"get_state", "{}"},
            {"set_enabled", R"({"enabled":true})"},
            {"set_match_key", R"({"on":true})"},
            {"play_piece", R"({"id":"up"})"},
            {"set_layout", R"({"layout":"chromatic"})"},
            {"set_backing", R"({"style":"waltz"})"},
            {"hide", "{}"},
            {"set_instrument", R"({"id":"piano"})"},
            {"set_follow_typing", R"({"follow":false})"},
            {"bootstrap", "{}"},
        };
        ++running;
        do {
            for (const auto& [name, json] : calls) {
                const auto outcome =
                    dispatch(name, {CommandPayload::Kind::Json, json}, state, link);
                EXPECT_TRUE(outcome.answer && outcome.answer->ok) << name;
            }
        } while (!stop.load());
    });
    threads.emplace_back([&] { // the housekeeping thread's advance through the catalogue
        ++running;
        do {
            if (!start_piece(*state, "small")) clear_background(*state);
            clear_background(*state);
        } while (!stop.load());
    });
    threads.emplace_back([&] { // the panel shown and hidden
        ++running;
        do {
            state->window_visible = !state->window_visible.load();
            const auto reply = dispatch("get_state", {}, state, link);
            EXPECT_TRUE(platform::json::parse(reply.answer->text));
        } while (!stop.load());
    });
    for (int t = 0; t < KEY_THREADS; ++t)
        threads[static_cast<std::size_t>(t)].join();
    stop = true;
    for (std::size_t t = KEY_THREADS; t < threads.size(); ++t)
        threads[t].join();

    EXPECT_EQ(state->key_events.load(), std::uint64_t{2 * KEY_ROUNDS * KEY_THREADS});
    EXPECT_EQ(link->lock_faults.load(), 0);
    EXPECT_GT(marks.load(), 0);
    EXPECT_TRUE(platform::json::parse(settings_file())) << "every save wrote a whole file";
    EXPECT_GT(host->record("speaker").buffers, 0u);
}

} // namespace
} // namespace app::panel
