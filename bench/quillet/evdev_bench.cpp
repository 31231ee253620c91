// The cost of one input-device event through the evdev source's per-event step, as libevdev
// hands it over: the event filter, the Linux-code table, the dispatch path and an empty
// callback. Heap allocations inside the timed loop are counted (there should be none).
#include "quillet/dispatch.h"
#include "quillet/evdev/event_source.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> allocations{0};

input_event key_event(unsigned code, int value) {
    input_event event{};
    event.type = EV_KEY;
    event.code = static_cast<std::uint16_t>(code);
    event.value = value;
    return event;
}

void report(benchmark::State& state, std::uint64_t events, std::uint64_t allocated) {
    state.SetItemsProcessed(static_cast<std::int64_t>(events));
    state.counters["ns_per_event"] = benchmark::Counter(
        static_cast<double>(events), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations"] = static_cast<double>(allocated);
}

// A key going down and up: both reach the callback. With the argument 1 the listener follows a
// login session (open), whose state word each event reads.
void BM_InputEventDownUp(benchmark::State& state) {
    std::uint64_t delivered = 0;
    quillet::session::SessionState session;
    session.set_open(true);
    quillet::install_listener_state([&](quillet::KeyEventKind, quillet::KeyCode) { ++delivered; },
                                    state.range(0) != 0 ? &session : nullptr);
    const input_event down = key_event(KEY_A, 1);
    const input_event up = key_event(KEY_A, 0);
    const auto before = allocations.load();
    for (auto _ : state) {
        quillet::evdev::deliver_input_event(down);
        quillet::evdev::deliver_input_event(up);
    }
    const auto allocated = allocations.load() - before;
    quillet::remove_listener_state();
    report(state, delivered, allocated);
}
BENCHMARK(BM_InputEventDownUp)->Arg(0)->Arg(1);

// What a keyboard sends besides while a key is held: auto-repeat (value 2), dropped by the
// pressed table, and the scan code (EV_MSC) and the report (EV_SYN), dropped at the filter.
void BM_InputEventDropped(benchmark::State& state) {
    quillet::install_listener_state([](quillet::KeyEventKind, quillet::KeyCode) {});
    input_event scan{};
    scan.type = EV_MSC;
    scan.code = MSC_SCAN;
    input_event sync{};
    sync.type = EV_SYN;
    const input_event repeat = key_event(KEY_A, 2);
    quillet::evdev::deliver_input_event(key_event(KEY_A, 1));
    const auto before = allocations.load();
    std::uint64_t events = 0;
    for (auto _ : state) {
        quillet::evdev::deliver_input_event(scan);
        quillet::evdev::deliver_input_event(repeat);
        quillet::evdev::deliver_input_event(sync);
        events += 3;
    }
    const auto allocated = allocations.load() - before;
    quillet::remove_listener_state();
    report(state, events, allocated);
}
BENCHMARK(BM_InputEventDropped);

} // namespace

// The counting replacement of the global allocation functions. GCC takes the free() of a
// replaced operator delete for a mismatch with new; it is the matching pair here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
