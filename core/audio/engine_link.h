#pragma once
// What the audio output needs of the engine: render, the silence test, the sample rate and
// cutting the typed notes, each call taking the engine's one lock for itself alone. The link is
// built from any shared engine with `with(f)` (core::engine::SharedEngine in the program), which
// keeps this subsystem testable with an engine whose samples the tests choose.

#include <cstdint>
#include <memory>
#include <span>

namespace core::audio {

class EngineLink {
  public:
    virtual ~EngineLink() = default;
    // Fills both channels completely.
    virtual void render(std::span<float> left, std::span<float> right) = 0;
    virtual bool is_silent() = 0;
    virtual void set_sample_rate(std::uint32_t rate) = 0;
    // Stops every typed note at once (they were typed while no stream played them).
    virtual void cut_typed_notes() = 0;
};

template <class Shared> class SharedEngineLink final : public EngineLink {
  public:
    explicit SharedEngineLink(std::shared_ptr<Shared> engine) : engine_(std::move(engine)) {}

    void render(std::span<float> left, std::span<float> right) override {
        engine_->with([&](auto& engine) { engine.render(left, right); });
    }
    bool is_silent() override {
        return engine_->with([](auto& engine) -> bool { return engine.is_silent(); });
    }
    void set_sample_rate(std::uint32_t rate) override {
        engine_->with([&](auto& engine) { engine.set_sample_rate(rate); });
    }
    void cut_typed_notes() override {
        engine_->with([](auto& engine) { engine.cut_typed_notes(); });
    }

  private:
    std::shared_ptr<Shared> engine_;
};

template <class Shared> std::shared_ptr<EngineLink> link_engine(std::shared_ptr<Shared> engine) {
    return std::make_shared<SharedEngineLink<Shared>>(std::move(engine));
}

} // namespace core::audio
