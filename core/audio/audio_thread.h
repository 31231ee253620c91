#pragma once
// The audio output's control side: the thread "audio" keeps one stream open on the default
// output device, checks the device at least once a second, reopens the stream when the
// device changes or the stream fails, pauses it after 5 s of engine silence and plays it
// again as soon as the engine has sound or another thread wakes it. It publishes what it is
// doing in an AudioStatus.

#include "core/audio/engine_link.h"
#include "core/audio/wake_channel.h"
#include "platform/audio/audio.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace core::audio {

inline constexpr const char* NO_DEVICE_TEXT = "no audio output device";
// How long the engine must stay silent before the stream is paused.
inline constexpr std::chrono::seconds SILENCE_BEFORE_PAUSE{5};
// The exit status when the thread cannot be started, as for every thread the program
// cannot start.
inline constexpr int THREAD_START_FAILURE_STATUS = 101;

struct AudioStatus {
    // The label of the device the last stream opened on (its description, else its id).
    std::string device;
    // The rate of the last stream opened.
    std::uint32_t sample_rate = 0;
    // True while the stream is playing.
    bool running = false;
    // Absent after a successful open; otherwise why there is no stream.
    std::optional<std::string> error;

    friend bool operator==(const AudioStatus&, const AudioStatus&) = default;
};

struct SharedStatus {
    std::mutex mutex;
    AudioStatus status;
};

// Owned by the application state. Destroying the last copy of `wake` ends the thread.
struct AudioHandle {
    WakeSender wake;
    // True whenever there is no stream or it is paused; false only after a successful play.
    std::shared_ptr<std::atomic<bool>> paused;
    // Device buffers filled by every stream so far; never reset.
    std::shared_ptr<std::atomic<std::uint64_t>> callbacks;
    std::shared_ptr<SharedStatus> status;
};

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// Where the thread finds devices and time. The program uses the PulseAudio host, the
// monotonic clock and a one-second pass; tests drive all three.
struct AudioOptions {
    std::shared_ptr<platform::audio::Host> host;
    MonotonicClock now = [] { return std::chrono::steady_clock::now(); };
    std::chrono::steady_clock::duration pass_interval = std::chrono::seconds(1);
};

AudioOptions default_audio_options();

// Starts the thread "audio" (detached) and returns its handle. If the thread cannot be
// created the program ends with status THREAD_START_FAILURE_STATUS after writing "audio
// thread starts: " and the cause to the standard error stream.
AudioHandle start_audio(std::shared_ptr<EngineLink> engine, AudioOptions options);

// For the program's shared engine (anything with `with(f)` over an engine).
template <class Shared> AudioHandle start_audio(std::shared_ptr<Shared> engine) {
    return start_audio(link_engine(std::move(engine)), default_audio_options());
}

// Wakes the thread if the stream is paused; otherwise does nothing. Never blocks.
void wake_audio(const AudioHandle& handle) noexcept;

AudioStatus audio_status(const AudioHandle& handle);

} // namespace core::audio
