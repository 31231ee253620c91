#pragma once
// The audio output library: a host that names the default output device, a device with its
// identifier, description and default configuration, and an output stream fed by a data
// callback on the library's own thread. Two backends implement it: PulseAudio
// (pulse_host.h) and in-process virtual devices for tests (virtual_host.h).

#include "platform/result.h"

#include <cassert>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::audio {

// Every sample format a device can report. The program renders into six of them (I16, I32,
// U8, U16, F32, F64); the others exist so that a device using them can be named and refused.
enum class SampleFormat : std::uint8_t {
    I8,
    I16,
    I24,
    I32,
    I64,
    U8,
    U16,
    U24,
    U32,
    U64,
    F32,
    F64,
    DsdU8,
    DsdU16,
    DsdU32,
};

inline constexpr SampleFormat ALL_SAMPLE_FORMATS[] = {
    SampleFormat::I8,    SampleFormat::I16,    SampleFormat::I24,    SampleFormat::I32,
    SampleFormat::I64,   SampleFormat::U8,     SampleFormat::U16,    SampleFormat::U24,
    SampleFormat::U32,   SampleFormat::U64,    SampleFormat::F32,    SampleFormat::F64,
    SampleFormat::DsdU8, SampleFormat::DsdU16, SampleFormat::DsdU32,
};

// The short display name: "i8", "i16", ..., "f64", "dsdu8", "dsdu16", "dsdu32".
std::string_view sample_format_name(SampleFormat format) noexcept;

// Bytes one sample of the format takes in a buffer (24-bit formats are packed in 3 bytes).
std::size_t sample_format_bytes(SampleFormat format) noexcept;

// What a device plays by default.
struct SupportedConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    SampleFormat sample_format = SampleFormat::F32;
};

// What a stream is built with. No buffer size means the library's default buffer.
struct StreamConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::optional<std::uint32_t> buffer_frames;
};

// One device buffer handed to the data callback: interleaved samples of the stream's format,
// frames x channels long. It is only valid during the call.
class OutputBuffer {
  public:
    OutputBuffer(void* data, std::size_t samples, SampleFormat format) noexcept
        : data_(data), samples_(samples), format_(format) {}

    SampleFormat format() const noexcept { return format_; }
    std::size_t samples() const noexcept { return samples_; }
    void* data() const noexcept { return data_; }

    // The samples as the element type of the stream's format (int16_t for I16, float for
    // F32 ...). The stream always delivers the format it was built with.
    template <class T> std::span<T> as() const noexcept {
        assert(sizeof(T) == sample_format_bytes(format_));
        return {static_cast<T*>(data_), samples_};
    }

  private:
    void* data_;
    std::size_t samples_;
    SampleFormat format_;
};

// Why an open stream stopped working (its sink vanished, the server went away ...).
struct StreamError {
    std::string message;
};

// Called on the library's thread once per device buffer; it must fill the whole buffer.
using DataCallback = std::function<void(const OutputBuffer&)>;
// Called on the library's thread, at most once per stream, when the stream fails.
using ErrorCallback = std::function<void(const StreamError&)>;

// An open output stream. Destroying it closes it; no callback runs after the destructor.
class Stream {
  public:
    virtual ~Stream() = default;
    virtual Result<void> play() = 0;
    virtual Result<void> pause() = 0;
    // How long a sample written now takes to be heard, as the backend reports it (for
    // measurements; backends that cannot tell return an error).
    virtual Result<std::chrono::microseconds> latency() {
        return make_error("this output does not report its latency");
    }
};

class Device {
  public:
    virtual ~Device() = default;
    // The stable endpoint identifier (a sink name for PulseAudio).
    virtual Result<std::string> id() const = 0;
    // The human-readable name.
    virtual Result<std::string> description() const = 0;
    virtual Result<SupportedConfig> default_output_config() const = 0;
    virtual Result<std::unique_ptr<Stream>> build_output_stream(const StreamConfig& config,
                                                                SampleFormat format,
                                                                DataCallback on_data,
                                                                ErrorCallback on_error) = 0;
};

class Host {
  public:
    virtual ~Host() = default;
    // The system's default output device, or nothing when there is none (or no server).
    virtual std::unique_ptr<Device> default_output_device() = 0;
};

} // namespace platform::audio
