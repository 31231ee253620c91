// Cost of the data callback apart from the engine: counting, the engine call (here a link
// that only fills its buffers) and the conversion of 256 stereo frames into each format.
#include "core/audio/output.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

class FillLink final : public core::audio::EngineLink {
  public:
    void render(std::span<float> left, std::span<float> right) override {
        std::fill(left.begin(), left.end(), 0.25f);
        std::fill(right.begin(), right.end(), -0.25f);
    }
    bool is_silent() override { return false; }
    void set_sample_rate(std::uint32_t) override {}
    void cut_typed_notes() override {}
};

template <class T> void BM_WriteOutput(benchmark::State& state) {
    core::audio::OutputCallbackState callback;
    callback.left.assign(core::audio::INITIAL_CALLBACK_FRAMES, 0.0f);
    callback.right.assign(core::audio::INITIAL_CALLBACK_FRAMES, 0.0f);
    callback.callbacks = std::make_shared<std::atomic<std::uint64_t>>(0);
    callback.engine = std::make_shared<FillLink>();
    callback.channels = static_cast<std::uint16_t>(state.range(0));
    std::vector<T> buffer(256 * callback.channels);
    for (auto _ : state) {
        core::audio::write_output<T>(callback, buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * 256);
}

BENCHMARK(BM_WriteOutput<std::int16_t>)->Arg(2)->Arg(6);
BENCHMARK(BM_WriteOutput<std::int32_t>)->Arg(2);
BENCHMARK(BM_WriteOutput<std::uint8_t>)->Arg(2);
BENCHMARK(BM_WriteOutput<std::uint16_t>)->Arg(2);
BENCHMARK(BM_WriteOutput<float>)->Arg(1)->Arg(2);
BENCHMARK(BM_WriteOutput<double>)->Arg(2);

} // namespace
