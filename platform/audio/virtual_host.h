#pragma once
// In-process virtual output devices for tests: any identifier, description, channel count,
// rate, sample format and buffer size, with failures on cue (unreadable identifier or
// description, no configuration, refused fixed buffer, refused play, a stream error) and
// removal or replacement as the default. A stream calls its data callback from its own
// thread at the pace of its rate while it plays; what it was handed can be inspected.

#include "platform/audio/audio.h"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::audio {

struct VirtualDeviceSpec {
    std::string id;
    std::string description;
    std::uint16_t channels = 2;
    std::uint32_t sample_rate = 48000;
    SampleFormat format = SampleFormat::F32;
    // The buffer a stream gets when it asks for the default.
    std::uint32_t default_buffer_frames = 480;
    bool id_fails = false;
    bool description_fails = false;
    // When set, default_output_config fails with this text.
    std::optional<std::string> config_error;
    bool refuses_fixed_buffer = false;
    bool play_fails = false;
};

// What a device has seen so far; counters only grow.
struct VirtualDeviceRecord {
    // Every build request, in order, whether it succeeded or not.
    std::vector<StreamConfig> build_requests;
    std::size_t streams_built = 0;
    std::size_t open_streams = 0;
    std::size_t plays = 0;
    std::size_t pauses = 0;
    // Whether the newest stream is playing.
    bool playing = false;
    std::uint64_t buffers = 0;
    SampleFormat last_format = SampleFormat::F32;
    // A copy of the last buffer the data callback filled.
    std::vector<std::byte> last_buffer;
};

class VirtualHost final : public Host {
  public:
    VirtualHost();
    ~VirtualHost() override;

    std::unique_ptr<Device> default_output_device() override;

    // Adds a device (replacing one with the same identifier) and makes it the default.
    void add_device(VirtualDeviceSpec device_spec);
    // Makes another known device the default; an empty or unknown identifier means none.
    void set_default(std::string_view id);
    // Removes a device: its open streams report an error and it is no longer the default.
    void remove_device(std::string_view id);
    // Every open stream on the device reports an error (once) and stops calling back.
    void fail_streams(std::string_view id);
    void set_play_fails(std::string_view id, bool fails);

    VirtualDeviceRecord record(std::string_view id) const;
    // Waits until the device's record satisfies done, or the timeout passes.
    bool wait_for(std::string_view id, const std::function<bool(const VirtualDeviceRecord&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// The element values of the last buffer, read as the given sample type.
template <class T> std::vector<T> samples_of(const VirtualDeviceRecord& record) {
    std::vector<T> out(record.last_buffer.size() / sizeof(T));
    for (std::size_t i = 0; i < out.size(); ++i)
        std::memcpy(&out[i], record.last_buffer.data() + i * sizeof(T), sizeof(T));
    return out;
}

} // namespace platform::audio
