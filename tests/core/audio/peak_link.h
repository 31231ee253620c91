#pragma once
// The real engine behind its one lock, linked to the audio output like the program's, that
// also keeps the loudest sample it has rendered so far: what a stream was handed, without
// relying on when a recording of the sink starts.

#include "core/audio/engine_link.h"
#include "core/engine/shared_engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

namespace core::audio {

class PeakLink final : public EngineLink {
  public:
    explicit PeakLink(engine::SharedEnginePtr engine) : engine_(std::move(engine)) {}

    void render(std::span<float> left, std::span<float> right) override {
        engine_->with([&](engine::Engine& e) { e.render(left, right); });
        float loudest = peak_.load();
        for (std::size_t i = 0; i < left.size(); ++i)
            loudest = std::max({loudest, std::fabs(left[i]), std::fabs(right[i])});
        peak_.store(loudest);
    }
    bool is_silent() override {
        return engine_->with([](engine::Engine& e) { return e.is_silent(); });
    }
    void set_sample_rate(std::uint32_t rate) override {
        engine_->with([&](engine::Engine& e) { e.set_sample_rate(rate); });
    }
    void cut_typed_notes() override {
        engine_->with([](engine::Engine& e) { e.cut_typed_notes(); });
    }

    float peak() const { return peak_.load(); }
    void reset_peak() { peak_.store(0.0f); }

  private:
    engine::SharedEnginePtr engine_;
    std::atomic<float> peak_{0.0f};
};

} // namespace core::audio
