#include "core/audio/audio_thread.h"

#include "core/audio/output.h"
#include "platform/audio/pulse_host.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace core::audio {

namespace {

struct ThreadShared {
    std::shared_ptr<std::atomic<bool>> paused;
    SharedCounter callbacks;
    std::shared_ptr<SharedStatus> status;
};

template <class F> void change_status(SharedStatus& status, F&& change) {
    std::lock_guard lock(status.mutex);
    change(status.status);
}

void audio_thread_main(WakeReceiver wake, std::shared_ptr<EngineLink> engine, ThreadShared shared,
                       AudioOptions options) {
    auto stream_failed = std::make_shared<std::atomic<bool>>(false);
    std::optional<ActiveStream> stream;
    bool run_wanted = false;
    // When the engine was first seen silent in the current silent stretch (if has_silent_since).
    bool has_silent_since = false;
    std::chrono::steady_clock::time_point silent_since{};
    // Whether keys may have been typed with nothing to play them: set once a pass ends
    // without a stream, or a stream is closed because it failed (it stopped playing when it
    // failed). The notes those keys started wait in the synthesizer and would all sound
    // together at the next stream's first render, so they are cut before the next open.
    bool unheard = false;
    auto& paused = *shared.paused;
    auto& status = *shared.status;

    auto play = [&] {
        if (stream->stream->play().ok()) {
            paused.store(false);
            change_status(status, [](AudioStatus& s) { s.running = true; });
        } else {
            // The next pass closes and reopens the stream.
            run_wanted = true;
            stream_failed->store(true);
        }
    };

    for (;;) {
        // 1. The default device and its identifier (empty when unreadable or none).
        std::unique_ptr<platform::audio::Device> device = options.host->default_output_device();
        std::string id;
        if (device) {
            auto read = device->id();
            if (read.ok()) id = std::move(read.value());
        }

        // 2. Keep the stream unless its device changed or it failed.
        if (stream) {
            if (stream->device_id == id) {
                if (stream_failed->exchange(false)) {
                    stream.reset();
                    unheard = true;
                }
            } else {
                stream.reset();
                // A failure flagged by the stream just closed says nothing about the next.
                stream_failed->store(false);
            }
        }

        // 3. Open a stream when there is none.
        if (!stream) {
            paused.store(true);
            if (!device) {
                change_status(status, [](AudioStatus& s) {
                    s.running = false;
                    s.error = NO_DEVICE_TEXT;
                });
            } else {
                // Before the stream is built: a server may ask a stream for its first
                // buffers while it is still paused, so the cut comes before that first render.
                if (unheard) engine->cut_typed_notes();
                auto opened = open_output(*device, engine, stream_failed, shared.callbacks);
                if (!opened.ok()) {
                    change_status(status, [&](AudioStatus& s) {
                        s.running = false;
                        s.error = opened.error();
                    });
                } else {
                    auto description = device->description();
                    std::string label = description.ok() ? std::move(description.value()) : id;
                    const std::uint32_t rate = opened->sample_rate;
                    change_status(status, [&](AudioStatus& s) {
                        s.device = std::move(label);
                        s.error.reset();
                        s.sample_rate = rate;
                        s.running = false;
                    });
                    (void)opened->stream->pause();
                    stream = ActiveStream{std::move(opened->stream), id, rate};
                    unheard = false;
                }
            }
        }

        // 4.-7. Play while the engine has sound and for 5 s after; pause after that.
        const bool silent = engine->is_silent();
        const auto now = options.now();
        if (silent) {
            if (!has_silent_since) silent_since = now;
            has_silent_since = true;
            const bool keep =
                run_wanted && (now - silent_since < SILENCE_BEFORE_PAUSE || now < silent_since);
            run_wanted = keep;
            if (stream) {
                if (keep && paused.load()) {
                    play();
                } else if (!keep && !paused.load()) {
                    (void)stream->stream->pause();
                    paused.store(true);
                    change_status(status, [](AudioStatus& s) { s.running = false; });
                }
            }
        } else {
            has_silent_since = false;
            run_wanted = true;
            if (stream && paused.load()) play();
        }

        // 8. Wait for the next pass or a wake message.
        if (!stream) unheard = true;
        switch (wake.wait_for(options.pass_interval)) {
        case WakeResult::Timeout:
            break;
        case WakeResult::Message:
            if (stream && paused.load() && stream->stream->play().ok()) {
                paused.store(false);
                change_status(status, [](AudioStatus& s) { s.running = true; });
            }
            wake.drain();
            run_wanted = true;
            has_silent_since = false;
            break;
        case WakeResult::Disconnected:
            return; // the stream closes with this scope
        }
    }
}

} // namespace

AudioOptions default_audio_options() {
    AudioOptions options;
    options.host = platform::audio::make_pulse_host();
    return options;
}

AudioHandle start_audio(std::shared_ptr<EngineLink> engine, AudioOptions options) {
    auto [sender, receiver] = make_wake_channel();
    AudioHandle handle{std::move(sender), std::make_shared<std::atomic<bool>>(true),
                       std::make_shared<std::atomic<std::uint64_t>>(0),
                       std::make_shared<SharedStatus>()};
    ThreadShared shared{handle.paused, handle.callbacks, handle.status};
    try {
        std::thread thread([wake = std::move(receiver), engine = std::move(engine),
                            shared = std::move(shared), options = std::move(options)]() mutable {
            pthread_setname_np(pthread_self(), "audio");
            try {
                audio_thread_main(std::move(wake), std::move(engine), std::move(shared),
                                  std::move(options));
            } catch (...) {
                // A background thread ends alone; the status keeps its last words.
            }
        });
        thread.detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "audio thread starts: %s\n", error.what());
        std::fflush(stderr);
        std::_Exit(THREAD_START_FAILURE_STATUS);
    }
    return handle;
}

void wake_audio(const AudioHandle& handle) noexcept {
    if (handle.paused->load()) handle.wake.send();
}

AudioStatus audio_status(const AudioHandle& handle) {
    std::lock_guard lock(handle.status->mutex);
    return handle.status->status;
}

} // namespace core::audio
