// The key path and a steady-state render allocate nothing: counted by replacing the global
// allocation functions in this test program.

#include "core/engine/engine.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/test_midi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
// Both atomics are constant-initialized, so the replaced operator new reads valid values even when
// another static initializer allocates before main.
std::atomic<bool> counting{false};
std::atomic<std::size_t> allocations{0};
} // namespace

// GCC flags malloc/free behind operator new/delete as mismatched; here they are the pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    if (counting) ++allocations;
    // malloc(0) may return null, which would look like a failed allocation, so a request for 0
    // bytes asks for 1.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace core::engine {
namespace {

// Counts allocations for the lifetime of the object. The total is zeroed before counting starts,
// and the destructor stops counting so that later setup and gtest's own work stay out of it.
struct Counting {
    Counting() {
        allocations = 0;
        counting = true;
    }
    ~Counting() { counting = false; }
    std::size_t count() const { return allocations; }
};

TEST(Allocation, KeysAndRenderingAllocateNothingInTheSteadyState) {
    std::vector<float> left(256), right(256);
    for (bool piece : {false, true}) {
        Engine engine(tinklet::testing::test_soundfont(), 48000);
        engine.set_follow_typing(false);
        if (piece) {
            // 200 notes of 24 ticks make 4800 ticks, 25 s at 96 ticks a quarter and 120 bpm. The
            // eleven rounds render 11 * 40 * 256 = 112640 frames, about 2.3 s at 48 kHz, so the
            // piece is still playing when counting ends.
            tinklet::testing::MidiTrack track;
            for (int i = 0; i < 200; ++i) {
                track.event(0, {0x90, std::uint8_t(50 + i % 30), 90})
                    .event(24, {0x80, std::uint8_t(50 + i % 30), 0});
            }
            engine.play_piece("p", *load_midi(tinklet::testing::make_midi(0, 96, {track.end()})),
                              1.0f);
        } else {
            engine.set_backing(backing::BackingStyle::Epic);
        }
        auto play = [&] {
            for (quillet::KeyCode key = 29; key < 37; ++key)
                engine.key_down(key);
            for (int i = 0; i < 20; ++i)
                engine.render(left, right);
            for (quillet::KeyCode key = 29; key < 37; ++key)
                engine.key_up(key);
            for (int i = 0; i < 20; ++i)
                engine.render(left, right);
        };
        // The first round runs uncounted, so storage that grows on first use has its size before
        // the counter starts.
        play(); // warm up
        Counting counter;
        for (int round = 0; round < 10; ++round)
            play();
        EXPECT_EQ(counter.count(), 0u) << (piece ? "piece" : "style");
    }
}

} // namespace
} // namespace core::engine
