// The key path through the bridge (a key going down and up, with the panel hidden and
// visible) and "get_state" end to end (the panel polls it every 400 ms while open), on the
// bundled SoundFont when it is present, else on the tiny test SoundFont. Figures only.
#include "app/key_bridge.h"
#include "app/panel/dispatch.h"

#include "tests/support/engine_fixtures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

using namespace app;

// Takes the payload as the framework's emit does (one copy into its queue), and drops it.
class DroppingLink final : public DesktopLink {
  public:
    void emit(std::string_view, std::string_view json_payload) const override {
        last_.assign(json_payload);
        benchmark::DoNotOptimize(last_.data());
    }
    void set_tray_tooltip(const std::atomic<bool>&) const override {}
    void hide_panel() const override {}
    void exit(int) const override {}
    void restart() const override {}
    platform::Result<void> set_autostart(bool) const override { return {}; }
    platform::Result<bool> autostart_enabled() const override { return false; }

  private:
    mutable std::string last_ = std::string(128, ' ');
};

core::engine::SharedSoundFont soundfont() {
    if (std::filesystem::exists(tinklet::testing::bundled_soundfont_path()))
        return tinklet::testing::bundled_soundfont();
    return tinklet::testing::test_soundfont();
}

std::shared_ptr<AppState> make_state() {
    static const auto font = soundfont();
    core::audio::AudioHandle audio{core::audio::make_wake_channel().first,
                                   std::make_shared<std::atomic<bool>>(false),
                                   std::make_shared<std::atomic<std::uint64_t>>(0),
                                   std::make_shared<core::audio::SharedStatus>()};
    const auto dir = std::filesystem::temp_directory_path() / "tinklet-panel-bench";
    return std::make_shared<AppState>(AppStateParts{
        std::move(audio),
        std::make_shared<core::engine::SharedEngine>(core::engine::Engine(font, 48000)),
        Settings{},
        dir / "settings.json",
        {},
        dir,
        LogFile{}});
}

void key_down_up(benchmark::State& bench, bool visible) {
    auto state = make_state();
    state->window_visible = visible;
    const DroppingLink link;
    // Between two presses the audio callback renders 2048 frames (43 ms, a fast typist's
    // pace), which advances the engine's clock and retires note-offs as in the program; only
    // the two handle_key calls are timed.
    std::vector<float> left(2048), right(2048);
    constexpr quillet::KeyCode KEY_A = 29;
    for (auto _ : bench) {
        state->engine->with([&](core::engine::Engine& e) { e.render(left, right); });
        const auto start = std::chrono::steady_clock::now();
        handle_key(*state, link, false, KEY_A);
        handle_key(*state, link, true, KEY_A);
        const auto took = std::chrono::steady_clock::now() - start;
        bench.SetIterationTime(std::chrono::duration<double>(took).count());
    }
    bench.SetLabel(visible ? "panel visible" : "panel hidden");
}

void BM_HandleKeyHidden(benchmark::State& bench) {
    key_down_up(bench, false);
}
void BM_HandleKeyVisible(benchmark::State& bench) {
    key_down_up(bench, true);
}

void BM_GetState(benchmark::State& bench) {
    auto state = make_state();
    const auto link = std::make_shared<DroppingLink>();
    std::size_t bytes = 0;
    for (auto _ : bench) {
        auto outcome = app::panel::dispatch("get_state", {}, state, link);
        bytes = outcome.answer->text.size();
        benchmark::DoNotOptimize(outcome);
    }
    bench.counters["reply_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_HandleKeyHidden)->UseManualTime();
BENCHMARK(BM_HandleKeyVisible)->UseManualTime();
BENCHMARK(BM_GetState);

} // namespace
