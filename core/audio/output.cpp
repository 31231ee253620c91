/*
 * Connects the engine to a device's output by choosing a stream configuration and building the
 * callbacks that feed it. open_output reads the device's default format, passes its rate to the
 * engine and calls build_stream once or twice. build_stream matches the sample format to a typed
 * data callback and gives it a state of its own. The engine, the failure flag and the call counter
 * are shared with the caller through shared pointers.
 */
#include "core/audio/output.h"

namespace core::audio {

using platform::make_error;
using platform::audio::OutputBuffer;
using platform::audio::SampleFormat;

platform::Result<OpenedOutput> open_output(platform::audio::Device& device,
                                           const std::shared_ptr<EngineLink>& engine,
                                           const SharedFlag& stream_failed,
                                           const SharedCounter& callbacks) {
    auto config = device.default_output_config();
    // This is the one failure that leaves the engine's sample rate as it was.
    if (!config.ok()) return make_error("no output format: " + config.error());
    // The engine moves to the device's rate before the build, also when the build fails.
    engine->set_sample_rate(config->sample_rate);

    platform::audio::StreamConfig wanted{config->channels, config->sample_rate,
                                         FIXED_BUFFER_FRAMES};
    auto stream =
        build_stream(device, wanted, config->sample_format, engine, stream_failed, callbacks);
    // Any error leads here, not just a refused buffer size, and the first error text is dropped.
    // An unsupported format therefore fails twice, and the caller sees the second message.
    if (!stream.ok()) {
        // A device that refuses the small buffer gets its own default instead.
        wanted.buffer_frames.reset();
        stream =
            build_stream(device, wanted, config->sample_format, engine, stream_failed, callbacks);
        if (!stream.ok()) return make_error(stream.error());
    }
    return OpenedOutput{std::move(stream.value()), config->sample_rate};
}

namespace {

// T decides how the raw device buffer is viewed, so it must match the format the stream is built
// with. The closure holds the state by shared pointer, which keeps it copyable and the state alive
// as long as the callback.
template <class T>
platform::audio::DataCallback data_callback(std::shared_ptr<OutputCallbackState> state) {
    return [state = std::move(state)](const OutputBuffer& buffer) {
        write_output(*state, buffer.as<T>());
    };
}

} // namespace

platform::Result<std::unique_ptr<platform::audio::Stream>>
build_stream(platform::audio::Device& device, const platform::audio::StreamConfig& config,
             SampleFormat format, const std::shared_ptr<EngineLink>& engine,
             const SharedFlag& stream_failed, const SharedCounter& callbacks) {
    // Unsupported formats are turned away before anything is allocated. This list and the switch
    // below must change together: a format added only here would fall into the default there and
    // be written as double.
    switch (format) {
    case SampleFormat::I16:
    case SampleFormat::I32:
    case SampleFormat::U8:
    case SampleFormat::U16:
    case SampleFormat::F32:
    case SampleFormat::F64:
        break;
    default:
        return make_error("unsupported sample format " +
                          std::string(platform::audio::sample_format_name(format)));
    }

    auto state = std::make_shared<OutputCallbackState>();
    // Sizing both sides now keeps allocation off the device's thread until a buffer exceeds 8192
    // frames.
    state->left.assign(INITIAL_CALLBACK_FRAMES, 0.0f);
    state->right.assign(INITIAL_CALLBACK_FRAMES, 0.0f);
    state->callbacks = callbacks;
    state->engine = engine;
    // write_output divides the buffer's sample count by this: 512 samples on 2 channels make 256
    // frames.
    state->channels = config.channels;

    platform::audio::DataCallback on_data;
    switch (format) {
    case SampleFormat::I16:
        on_data = data_callback<std::int16_t>(std::move(state));
        break;
    case SampleFormat::I32:
        on_data = data_callback<std::int32_t>(std::move(state));
        break;
    case SampleFormat::U8:
        on_data = data_callback<std::uint8_t>(std::move(state));
        break;
    case SampleFormat::U16:
        on_data = data_callback<std::uint16_t>(std::move(state));
        break;
    case SampleFormat::F32:
        on_data = data_callback<float>(std::move(state));
        break;
    // Only F64 gets this far, since the first switch has returned for the rest.
    default:
        on_data = data_callback<double>(std::move(state));
        break;
    }
    // Capturing the pointer by value keeps the flag alive for as long as the stream can report
    // errors.
    auto on_error = [stream_failed](const platform::audio::StreamError& error) {
        on_stream_error(*stream_failed, error);
    };

    auto stream = device.build_output_stream(config, format, std::move(on_data), on_error);
    if (!stream.ok()) return make_error("could not open audio output: " + stream.error());
    return std::move(stream.value());
}

void on_stream_error(std::atomic<bool>& stream_failed, const platform::audio::StreamError&) {
    // Neither logged nor shown: the audio thread reopens the stream on its next pass.
    stream_failed.store(true);
}

} // namespace core::audio
