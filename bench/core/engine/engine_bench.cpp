// The engine's hot paths on the bundled SoundFont: a key press and release under the engine
// lock, FluidSynth rendering a device buffer with 16 and 64 sounding voices, and
// Engine::render of a 256-frame buffer at 48 kHz in the program's typical states. The
// "pct_period" counter is the share of the buffer's own duration (5.33 ms) that rendering it
// takes, in percent.

#include "core/engine/engine.h"
#include "core/engine/loading.h"
#include "core/engine/shared_engine.h"
#include "platform/synth/fluid_synthesizer.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/test_midi.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

using core::engine::Engine;

constexpr std::uint32_t RATE = 48000;
constexpr std::size_t FRAMES = 256;

// "pct_period": the time one buffer takes as a percentage of the buffer's duration (shown
// with the unit "s" that Google Benchmark gives every inverted rate).
void report_period_share(benchmark::State& state) {
    double periods = double(FRAMES) / RATE * double(state.iterations()) / 100.0;
    state.counters["pct_period"] =
        benchmark::Counter(periods, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const core::engine::SharedSoundFont& soundfont() {
    static const auto font = tinklet::testing::bundled_soundfont();
    return font;
}

// A key press and release every 0.1 s of audio (brisk typing); only the two engine calls
// are timed, the rendering between them is not.
void BM_KeyDownUpUnderTheLock(benchmark::State& state) {
    core::engine::SharedEngine shared(Engine(soundfont(), RATE));
    std::vector<float> left(FRAMES), right(FRAMES);
    quillet::KeyCode key = 29;
    for (auto _ : state) {
        auto played = shared.with([&](Engine& e) { return e.key_down(key); });
        benchmark::DoNotOptimize(played);
        shared.with([&](Engine& e) { e.key_up(key); });
        key = key == 52 ? 29 : quillet::KeyCode(key + 1);
        state.PauseTiming();
        for (std::size_t frames = 0; frames < RATE / 10; frames += FRAMES) {
            shared.with([&](Engine& e) { e.render(left, right); });
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_KeyDownUpUnderTheLock)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// The same on recording synthesizers that only count: the engine's own share of a key.
void BM_KeyDownUpEngineOnly(benchmark::State& state) {
    struct Counting : platform::synth::Synthesizer {
        std::size_t messages = 0;
        void channel_message(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) override {
            ++messages;
        }
        void note_on(std::uint8_t, std::uint8_t, std::uint8_t) override { ++messages; }
        void note_off(std::uint8_t, std::uint8_t) override { ++messages; }
        void release_all() override { ++messages; }
        void reset() override { ++messages; }
        void render(float* l, float* r, std::size_t n) override {
            std::fill_n(l, n, 0.0f);
            std::fill_n(r, n, 0.0f);
        }
    };
    core::engine::SharedEngine shared(
        Engine([](core::engine::SynthRole,
                  const platform::synth::SynthSettings&) { return std::make_unique<Counting>(); },
               RATE));
    quillet::KeyCode key = 29;
    for (auto _ : state) {
        auto played = shared.with([&](Engine& e) { return e.key_down(key); });
        benchmark::DoNotOptimize(played);
        shared.with([&](Engine& e) { e.key_up(key); });
        key = key == 36 ? 29 : quillet::KeyCode(key + 1);
    }
}
BENCHMARK(BM_KeyDownUpEngineOnly)->Unit(benchmark::kMicrosecond);

void BM_FluidRender256(benchmark::State& state) {
    auto synth = platform::synth::FluidSynthesizer::create(soundfont(), {RATE, 256}).value();
    synth->channel_message(0, platform::synth::PROGRAM_CHANGE, 19, 0); // organ: voices sustain
    std::vector<float> left(FRAMES), right(FRAMES);
    for (int note = 36; synth->active_voices() < state.range(0) && note < 120; ++note) {
        synth->note_on(0, std::uint8_t(note), 90);
        synth->render(left.data(), right.data(), 64);
    }
    for (auto _ : state) {
        synth->render(left.data(), right.data(), FRAMES);
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["voices"] = synth->active_voices();
    report_period_share(state);
}
BENCHMARK(BM_FluidRender256)->Arg(0)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

core::engine::SharedMidiFile dense_piece() {
    // Four voices of eighth notes at 120 bpm for two minutes, like a busy keyboard piece.
    std::vector<tinklet::testing::MidiTrack> tracks(4);
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        auto ch = std::uint8_t(t);
        tracks[t].event(0, {std::uint8_t(0xC0 | ch), std::uint8_t(t * 8)});
        for (int i = 0; i < 480; ++i) {
            auto note = std::uint8_t(48 + 12 * (t % 3) + (i * 5 + int(t) * 3) % 12);
            tracks[t]
                .event(0, {std::uint8_t(0x90 | ch), note, 80})
                .event(48, {std::uint8_t(0x80 | ch), note, 0});
        }
        tracks[t].end();
    }
    return core::engine::load_midi(tinklet::testing::make_midi(1, 96, tracks)).value();
}

enum Scene { SILENT, KEYS, KEYS_AND_STYLE, PIECE };

void BM_EngineRender256(benchmark::State& state) {
    Engine engine(soundfont(), RATE);
    engine.set_follow_typing(false);
    auto scene = static_cast<Scene>(state.range(0));
    if (scene == KEYS || scene == KEYS_AND_STYLE) {
        engine.set_instrument("strings"); // sustaining voices
        for (quillet::KeyCode key = 29; key < 37; ++key)
            engine.key_down(key);
    }
    if (scene == KEYS_AND_STYLE) engine.set_backing(core::backing::BackingStyle::Epic);
    if (scene == PIECE) engine.play_piece("dense", dense_piece(), 1.0f);
    std::vector<float> left(FRAMES), right(FRAMES);
    for (int i = 0; i < 200; ++i)
        engine.render(left, right); // fades in, voices settle
    for (auto _ : state) {
        engine.render(left, right);
        benchmark::DoNotOptimize(left.data());
    }
    report_period_share(state);
}
BENCHMARK(BM_EngineRender256)
    ->ArgName("scene")
    ->Arg(SILENT)
    ->Arg(KEYS)
    ->Arg(KEYS_AND_STYLE)
    ->Arg(PIECE)
    ->Unit(benchmark::kMicrosecond);

} // namespace
