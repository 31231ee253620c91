#pragma once
// A stand-in for the engine for tests that must choose the exact samples rendered and when
// the engine counts as silent. It is reached, like the real one, through `with(f)` under one
// mutex.

#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

namespace core::audio {

class FakeEngine {
  public:
    void render(std::span<float> left, std::span<float> right) {
        render_sizes.push_back(left.size());
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] = left_value(frame);
            right[i] = right_value(frame);
            ++frame;
        }
    }
    bool is_silent() const noexcept {
        ++silence_checks;
        return silent;
    }
    void set_sample_rate(std::uint32_t rate) { rates.push_back(rate); }
    void cut_typed_notes() { ++cuts; }

    // A 440 Hz tone at half scale on both channels.
    void play_tone(std::uint32_t rate) {
        silent = false;
        left_value = right_value = [rate](std::uint64_t n) {
            return 0.5f * std::sin(6.2831853f * 440.0f * static_cast<float>(n % rate) /
                                   static_cast<float>(rate));
        };
    }
    void go_quiet() {
        silent = true;
        left_value = right_value = [](std::uint64_t) { return 0.0f; };
    }

    std::function<float(std::uint64_t)> left_value = [](std::uint64_t) { return 0.0f; };
    std::function<float(std::uint64_t)> right_value = [](std::uint64_t) { return 0.0f; };
    bool silent = true;
    // How often the silence was asked for: once per pass of the audio thread.
    mutable std::uint64_t silence_checks = 0;
    std::uint64_t frame = 0;
    std::vector<std::uint32_t> rates;
    // How often the typed notes were cut.
    int cuts = 0;
    std::vector<std::size_t> render_sizes;
};

class FakeSharedEngine {
  public:
    template <class F> decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(engine_);
    }

  private:
    std::mutex mutex_;
    FakeEngine engine_;
};

} // namespace core::audio
