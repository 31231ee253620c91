// The cost of one key event through the listener's dispatch path: the hook rules, the
// scan-code conversion, the pressed table and an empty callback.
#include "quillet/dispatch.h"
#include "quillet/linux_keys.h"

#include <benchmark/benchmark.h>

namespace {

void BM_HookEventDownUp(benchmark::State& state) {
    std::uint64_t delivered = 0;
    quillet::install_listener_state([&](quillet::KeyEventKind, quillet::KeyCode) { ++delivered; });
    for (auto _ : state) {
        quillet::handle_hook_event(quillet::WM_KEYDOWN_ID, 0x1E, 0);
        quillet::handle_hook_event(quillet::WM_KEYUP_ID, 0x1E, 0);
    }
    quillet::remove_listener_state();
    state.SetItemsProcessed(static_cast<std::int64_t>(delivered));
    state.counters["ns_per_event"] = benchmark::Counter(
        static_cast<double>(delivered), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HookEventDownUp);

// An auto-repeated down: dropped after the table read.
void BM_RepeatDropped(benchmark::State& state) {
    quillet::install_listener_state([](quillet::KeyEventKind, quillet::KeyCode) {});
    quillet::handle_hook_event(quillet::WM_KEYDOWN_ID, 0x1E, 0);
    for (auto _ : state) quillet::handle_hook_event(quillet::WM_KEYDOWN_ID, 0x1E, 0);
    quillet::remove_listener_state();
}
BENCHMARK(BM_RepeatDropped);

// The X11 source's extra step: keycode to scan code.
void BM_XKeycodeToDispatch(benchmark::State& state) {
    quillet::install_listener_state([](quillet::KeyEventKind, quillet::KeyCode) {});
    std::uint32_t keycode = 38;
    for (auto _ : state) {
        auto sc = quillet::scancode_from_x_keycode(keycode);
        auto index = static_cast<std::uint16_t>((sc.extended ? 256 : 0) + sc.scan);
        quillet::dispatch_key_event(sc.scan, sc.extended, true, index, false);
        quillet::dispatch_key_event(sc.scan, sc.extended, false, index, true);
        benchmark::DoNotOptimize(keycode);
    }
    quillet::remove_listener_state();
}
BENCHMARK(BM_XKeycodeToDispatch);

} // namespace
