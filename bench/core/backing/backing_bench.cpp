// Backing::advance over one minute of audio in the 64-frame chunks of the render path, for
// the busiest style. The synthesizer discards everything, so the figure is the generator's
// own cost. Reported as time per second of audio ("per_audio_second").

#include "core/backing/backing.h"

#include <benchmark/benchmark.h>

namespace {

class NullSynth : public platform::synth::Synthesizer {
  public:
    std::uint64_t messages = 0;
    void channel_message(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) override {
        ++messages;
    }
    void note_on(std::uint8_t, std::uint8_t, std::uint8_t) override { ++messages; }
    void note_off(std::uint8_t, std::uint8_t) override { ++messages; }
    void release_all() override {}
    void reset() override {}
    void render(float*, float*, std::size_t) override {}
};

void advance_one_minute(benchmark::State& state, core::backing::BackingStyle style) {
    constexpr std::uint32_t RATE = 48000;
    constexpr std::uint64_t CHUNK = 64;
    constexpr std::uint64_t SECONDS = 60;
    NullSynth synth;
    for (auto _ : state) {
        core::backing::Backing backing(style, RATE, synth);
        for (std::uint64_t done = 0; done < RATE * SECONDS; done += CHUNK) {
            backing.advance(CHUNK, synth);
        }
        benchmark::DoNotOptimize(backing.tick());
    }
    benchmark::DoNotOptimize(synth.messages);
    state.counters["per_audio_second"] = benchmark::Counter(
        static_cast<double>(SECONDS),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AdvanceEpic(benchmark::State& state) {
    advance_one_minute(state, core::backing::BackingStyle::Epic);
}
void BM_AdvanceAmbient(benchmark::State& state) {
    advance_one_minute(state, core::backing::BackingStyle::Ambient);
}

} // namespace

BENCHMARK(BM_AdvanceEpic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AdvanceAmbient)->Unit(benchmark::kMicrosecond);
