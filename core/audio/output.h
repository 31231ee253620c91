#pragma once
// The output stream: opening it on a device at the device's rate (a 256-frame buffer first,
// the library's default buffer next) and its two callbacks. The data callback runs on the
// device's thread once per device buffer: it counts the call, renders stereo frames from the
// engine under the engine lock alone, and writes them in the device's sample format.

#include "core/audio/engine_link.h"
#include "platform/audio/audio.h"
#include "platform/result.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace core::audio {

// The fixed buffer asked for first.
inline constexpr std::uint32_t FIXED_BUFFER_FRAMES = 256;
// The frames the callback's buffers hold before any device buffer needs more.
inline constexpr std::size_t INITIAL_CALLBACK_FRAMES = 8192;

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
using SharedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

// The stream the audio thread holds while one is open.
struct ActiveStream {
    std::unique_ptr<platform::audio::Stream> stream; // destroying it closes the stream
    std::string device_id;
    std::uint32_t sample_rate = 0;
};

// What open_output gives back: the built stream (not yet paused) and its rate.
struct OpenedOutput {
    std::unique_ptr<platform::audio::Stream> stream;
    std::uint32_t sample_rate = 0;
};

// Owned by one stream's data callback.
struct OutputCallbackState {
    std::vector<float> left;
    std::vector<float> right;
    SharedCounter callbacks;
    std::shared_ptr<EngineLink> engine;
    std::uint16_t channels = 0;
};

platform::Result<OpenedOutput> open_output(platform::audio::Device& device,
                                           const std::shared_ptr<EngineLink>& engine,
                                           const SharedFlag& stream_failed,
                                           const SharedCounter& callbacks);

platform::Result<std::unique_ptr<platform::audio::Stream>>
build_stream(platform::audio::Device& device, const platform::audio::StreamConfig& config,
             platform::audio::SampleFormat format, const std::shared_ptr<EngineLink>& engine,
             const SharedFlag& stream_failed, const SharedCounter& callbacks);

// The error callback: raises the flag on which the audio thread reopens the stream.
void on_stream_error(std::atomic<bool>& stream_failed, const platform::audio::StreamError& error);

// --- sample conversion: one rule per rendered format, products in 32-bit float ---

template <class T> constexpr T silence() noexcept {
    if constexpr (std::is_same_v<T, std::uint16_t>)
        return 32768;
    else if constexpr (std::is_same_v<T, std::uint8_t>)
        return 128;
    else
        return T{};
}

inline std::int16_t to_i16(float x) noexcept {
    if (std::isnan(x)) return 0;
    return static_cast<std::int16_t>(std::clamp(x * 32768.0f, -32768.0f, 32767.0f));
}

inline std::int32_t to_i32(float x) noexcept {
    if (std::isnan(x)) return 0;
    const float p = x * 2147483648.0f;
    // 2147483520 is the largest float below 2^31; anything above it is 2^31 or more.
    if (p > 2147483520.0f) return std::numeric_limits<std::int32_t>::max();
    if (p < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(p);
}

template <class T> T convert_sample(float x) noexcept {
    if constexpr (std::is_same_v<T, float>)
        return x;
    else if constexpr (std::is_same_v<T, double>)
        return static_cast<double>(x);
    else if constexpr (std::is_same_v<T, std::int16_t>)
        return to_i16(x);
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return static_cast<std::uint16_t>(static_cast<std::uint16_t>(to_i16(x)) ^ 0x8000u);
    else if constexpr (std::is_same_v<T, std::uint8_t>) {
        if (std::isnan(x)) return 128;
        const auto v = static_cast<int>(std::clamp(x * 128.0f, -128.0f, 127.0f));
        return static_cast<std::uint8_t>(v + 128);
    } else {
        static_assert(std::is_same_v<T, std::int32_t>, "not a rendered sample type");
        return to_i32(x);
    }
}

// The data callback for the sample type of the stream's format. Allocates only when a
// buffer holds more frames than any before; holds the engine lock for the render alone.
template <class T> void write_output(OutputCallbackState& state, std::span<T> buffer) noexcept {
    state.callbacks->fetch_add(1);
    const std::size_t channels = state.channels == 0 ? 1 : state.channels;
    const std::size_t frames = buffer.size() / channels;
    if (frames > state.left.size()) {
        state.left.resize(frames, 0.0f);
        state.right.resize(frames, 0.0f);
    }
    const std::span<float> left(state.left.data(), frames);
    const std::span<float> right(state.right.data(), frames);
    state.engine->render(left, right);

    T* out = buffer.data();
    if (channels == 1) {
        for (std::size_t i = 0; i < frames; ++i)
            *out++ = convert_sample<T>((left[i] + right[i]) * 0.5f);
    } else {
        for (std::size_t i = 0; i < frames; ++i) {
            *out++ = convert_sample<T>(left[i]);
            *out++ = convert_sample<T>(right[i]);
            for (std::size_t c = 2; c < channels; ++c)
                *out++ = silence<T>();
        }
    }
    // Samples after the last whole frame, if the buffer has any.
    std::fill(out, buffer.data() + buffer.size(), silence<T>());
}

} // namespace core::audio
