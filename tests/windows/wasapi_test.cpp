// The WASAPI output under Wine: the default render endpoint has an identifier, a name and a
// mix format we can render; a stream built in that format calls its data callback while it
// plays and stops calling it when paused. It plays a 440 Hz tone for two seconds, which the
// test stage records on the null sink's monitor. With "--print-default" it only prints the
// default endpoint's identifier (the stage runs it before and after switching the default).
#include "harness.h"
#include "platform/audio/wasapi_host.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace platform::audio;
using namespace std::chrono_literals;

namespace {

void fill_tone(const OutputBuffer& buffer, std::uint16_t channels, double rate, double& phase) {
    const std::size_t frames = buffer.samples() / channels;
    for (std::size_t i = 0; i < frames; ++i) {
        const double x = 0.5 * std::sin(phase);
        phase += 2.0 * M_PI * 440.0 / rate;
        for (std::size_t c = 0; c < channels; ++c) {
            const std::size_t k = i * channels + c;
            switch (buffer.format()) {
            case SampleFormat::F32: buffer.as<float>()[k] = float(x); break;
            case SampleFormat::F64: buffer.as<double>()[k] = x; break;
            case SampleFormat::I16: buffer.as<std::int16_t>()[k] = std::int16_t(x * 32767); break;
            case SampleFormat::I32:
                buffer.as<std::int32_t>()[k] = std::int32_t(x * 2147483647.0);
                break;
            case SampleFormat::U8: buffer.as<std::uint8_t>()[k] = std::uint8_t(128 + x * 127); break;
            default: std::memset(buffer.data(), 0, buffer.samples() * 4); return;
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    auto host = make_wasapi_host();
    auto device = host->default_output_device();
    if (argc > 1 && std::strcmp(argv[1], "--print-default") == 0) {
        auto id = device ? device->id() : platform::Result<std::string>(platform::make_error("none"));
        std::printf("default: %s\n", id ? id->c_str() : "none");
        return device ? 0 : 1;
    }
    harness::check(device != nullptr, "there is a default output device");
    if (!device) return harness::finish();

    auto id = device->id();
    auto name = device->description();
    auto config = device->default_output_config();
    harness::check(id.ok() && !id->empty(), "the device has an identifier");
    harness::check(name.ok() && !name->empty(), "the device has a name");
    harness::check(config.ok(), "the device has a default output configuration");
    if (!config) return harness::finish();
    std::printf("device %s (%s): %u channels, %u Hz, %s\n", id ? id->c_str() : "?",
                name ? name->c_str() : "?", unsigned(config->channels),
                unsigned(config->sample_rate),
                std::string(sample_format_name(config->sample_format)).c_str());

    std::atomic<std::uint64_t> callbacks{0};
    std::atomic<bool> failed{false};
    double phase = 0.0;
    const auto channels = config->channels;
    const double rate = config->sample_rate;
    auto stream = device->build_output_stream(
        StreamConfig{channels, config->sample_rate, 256u}, config->sample_format,
        [&](const OutputBuffer& buffer) {
            ++callbacks;
            fill_tone(buffer, channels, rate, phase);
        },
        [&](const StreamError&) { failed = true; });
    harness::check(stream.ok(), stream.ok() ? "a 256-frame stream builds" : stream.error().c_str());
    if (!stream) return harness::finish();

    harness::check((*stream)->play().ok(), "play");
    std::this_thread::sleep_for(2s);
    harness::check(callbacks > 10, "the data callback runs while playing");
    auto latency = (*stream)->latency();
    if (latency) std::printf("stream latency %lld us\n", (long long)latency->count());
    harness::check((*stream)->pause().ok(), "pause");
    std::this_thread::sleep_for(200ms);
    const auto after_pause = callbacks.load();
    std::this_thread::sleep_for(500ms);
    harness::check(callbacks.load() <= after_pause + 1, "no callbacks while paused");
    harness::check(!failed, "no stream error");
    std::printf("PLAYED\n");
    return harness::finish();
}
