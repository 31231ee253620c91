/*
 * Simulates output devices in memory, with the host, its devices and their streams sharing one
 * State and its mutex. Each open stream runs a thread that calls the data callback once per buffer
 * period while playing and copies the filled buffer into its endpoint's record. Removal and
 * failure requests leave a message on the stream, which its own thread passes to the error
 * callback. Both callbacks run with the mutex released, so they may call back into the host, but
 * they must not destroy their own stream, because the destructor joins the thread they run on.
 */
#include "platform/audio/virtual_host.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace platform::audio {

namespace {
// Declared ahead so that an endpoint can list its streams by pointer.
class VirtualStream;
}

// Everything the host, its devices and their streams share, behind one mutex. Streams wait
// on `changed` for play, pause, failure and close; observers wait on it for new records.
struct VirtualHost::State {
    // Held by shared pointer: when a device is replaced under the same identifier, its old streams
    // keep the old endpoint, which lookups by identifier no longer reach.
    struct Endpoint {
        VirtualDeviceSpec device_spec;
        VirtualDeviceRecord record;
        // Not owned. A stream adds itself on construction and erases itself on destruction, both
        // under the mutex, so a pointer read under the mutex is to a live stream.
        std::vector<VirtualStream*> streams;
        bool removed = false; // kept so that its record stays readable
    };

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // The transparent comparator lets a string_view be looked up without building a string.
    std::map<std::string, std::shared_ptr<Endpoint>, std::less<>> endpoints;
    // May name an identifier that has no entry; there is then no default device.
    std::string default_id;
};

namespace {

using State = VirtualHost::State;
using Endpoint = State::Endpoint;

class VirtualStream final : public Stream {
  public:
    // A rate of 0 is raised to 1 because the period divides by it. The buffer is sized once: 480
    // frames of 2 channels in F32 make 960 samples and 3840 bytes.
    VirtualStream(std::shared_ptr<State> state, std::shared_ptr<Endpoint> endpoint,
                  const StreamConfig& config, SampleFormat format, std::uint32_t frames,
                  DataCallback on_data, ErrorCallback on_error)
        : state_(std::move(state)), endpoint_(std::move(endpoint)), format_(format),
          frames_(frames), rate_(std::max<std::uint32_t>(config.sample_rate, 1)),
          buffer_(std::size_t{frames} * config.channels * sample_format_bytes(format)),
          samples_(std::size_t{frames} * config.channels), on_data_(std::move(on_data)),
          on_error_(std::move(on_error)) {
        {
            std::lock_guard lock(state_->mutex);
            endpoint_->streams.push_back(this);
            endpoint_->record.streams_built += 1;
            endpoint_->record.open_streams += 1;
            endpoint_->record.playing = false;
        }
        // Started last, when the members the loop reads are initialised and the stream is listed.
        thread_ = std::thread([this] { run(); });
    }

    // Unlisting the stream and setting closing_ happen under one lock, so no failure request can
    // reach it afterwards. The lock must be gone before the join, since the thread needs the mutex
    // to leave its loop.
    ~VirtualStream() override {
        {
            std::lock_guard lock(state_->mutex);
            closing_ = true;
            auto& list = endpoint_->streams;
            list.erase(std::remove(list.begin(), list.end(), this), list.end());
            endpoint_->record.open_streams -= 1;
            if (playing_) endpoint_->record.playing = false;
            state_->changed.notify_all();
        }
        thread_.join();
    }

    // A refused play changes nothing and is not counted. The refusal switch is read on each call,
    // so it can change between two plays of one stream.
    Result<void> play() override {
        std::lock_guard lock(state_->mutex);
        if (endpoint_->device_spec.play_fails) return make_error("the device refused to play");
        if (failed_) return make_error("the stream has failed");
        playing_ = true;
        endpoint_->record.plays += 1;
        endpoint_->record.playing = true;
        state_->changed.notify_all();
        return {};
    }

    Result<void> pause() override {
        std::lock_guard lock(state_->mutex);
        playing_ = false;
        endpoint_->record.pauses += 1;
        endpoint_->record.playing = false;
        state_->changed.notify_all();
        return {};
    }

    // Called with the state's mutex held.
    void request_failure(std::string why) {
        // The first reason wins: if the device fails and is then removed before the thread wakes,
        // only the failure is reported.
        if (failed_ || failure_) return;
        failure_ = std::move(why);
        state_->changed.notify_all();
    }

  private:
    void run() {
        using Clock = std::chrono::steady_clock;
        // The time one buffer lasts: 480 frames at 48000 per second give 10 ms.
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(frames_) / rate_));
        std::unique_lock lock(state_->mutex);
        auto next = Clock::now();
        // Entered and re-entered with the mutex held. Each branch ends by going back to the top,
        // so a close or failure that arrived during a wait or a callback is seen before the next
        // buffer.
        while (!closing_) {
            if (failure_) {
                // The error comes from the device's thread, as a real device's would.
                failed_ = true;
                playing_ = false;
                const StreamError error{*failure_};
                failure_.reset();
                // The mutex is not recursive; a callback that calls pause or reads a record would
                // deadlock if it were still held.
                lock.unlock();
                if (on_error_) on_error_(error);
                lock.lock();
                // Recorded after the callback, so a test that sees it also sees the error.
                if (!closing_) endpoint_->record.playing = false;
                state_->changed.notify_all();
                continue;
            }
            // The wait needs no predicate, as the loop tests the flags again after any wake-up.
            // Resetting the due time makes the first buffer after play come at once, with no burst
            // to make up for the pause.
            if (!playing_ || failed_) {
                state_->changed.wait(lock);
                next = Clock::now();
                continue;
            }
            // Other notifications on the shared condition also end this wait early, hence the new
            // look at the clock.
            if (Clock::now() < next) {
                state_->changed.wait_until(lock, next);
                continue;
            }
            // Only this thread touches buffer_, so it can be filled without the lock. A pause
            // during the callback does not discard the buffer; it is still recorded.
            lock.unlock();
            on_data_(OutputBuffer(buffer_.data(), samples_, format_));
            lock.lock();
            endpoint_->record.buffers += 1;
            endpoint_->record.last_format = format_;
            endpoint_->record.last_buffer = buffer_;
            state_->changed.notify_all();
            // Counted from the due time, not from now, so callback time adds no drift. With a 10
            // ms period, a first callback that takes 25 ms is followed by two buffers straight
            // away, then the pace resumes at 30 ms.
            next += period;
        }
    }

    std::shared_ptr<State> state_;
    std::shared_ptr<Endpoint> endpoint_;
    SampleFormat format_;
    std::uint32_t frames_;
    std::uint32_t rate_;
    std::vector<std::byte> buffer_;
    std::size_t samples_;
    DataCallback on_data_;
    ErrorCallback on_error_;
    // Guarded by the state's mutex.
    bool playing_ = false;
    bool closing_ = false;
    // Never cleared: a stream that has failed refuses play for the rest of its life.
    bool failed_ = false;
    // The reason waiting to be delivered; the thread empties it when it sets failed_.
    std::optional<std::string> failure_;
    std::thread thread_;
};

class VirtualDevice final : public Device {
  public:
    VirtualDevice(std::shared_ptr<State> state, std::shared_ptr<Endpoint> endpoint)
        : state_(std::move(state)), endpoint_(std::move(endpoint)) {}

    Result<std::string> id() const override {
        std::lock_guard lock(state_->mutex);
        if (endpoint_->device_spec.id_fails) return make_error("the device identifier cannot be read");
        return endpoint_->device_spec.id;
    }

    Result<std::string> description() const override {
        std::lock_guard lock(state_->mutex);
        if (endpoint_->device_spec.description_fails)
            return make_error("the device description cannot be read");
        return endpoint_->device_spec.description;
    }

    Result<SupportedConfig> default_output_config() const override {
        std::lock_guard lock(state_->mutex);
        const auto& device_spec = endpoint_->device_spec;
        if (device_spec.config_error) return make_error(*device_spec.config_error);
        return SupportedConfig{device_spec.channels, device_spec.sample_rate, device_spec.format};
    }

    Result<std::unique_ptr<Stream>> build_output_stream(const StreamConfig& config,
                                                        SampleFormat format, DataCallback on_data,
                                                        ErrorCallback on_error) override {
        std::uint32_t frames = 0;
        {
            std::lock_guard lock(state_->mutex);
            const auto& device_spec = endpoint_->device_spec;
            // Logged before the checks, so that refused requests show up too.
            endpoint_->record.build_requests.push_back(config);
            state_->changed.notify_all();
            if (config.buffer_frames && device_spec.refuses_fixed_buffer)
                return make_error("the device does not take a fixed buffer size");
            frames = config.buffer_frames.value_or(device_spec.default_buffer_frames);
            // Zero frames would give a period of zero and a loop that never waits.
            if (frames == 0) return make_error("a buffer needs at least one frame");
        }
        // Outside the locked block because the stream's constructor takes the same mutex.
        return std::unique_ptr<Stream>(std::make_unique<VirtualStream>(
            state_, endpoint_, config, format, frames, std::move(on_data), std::move(on_error)));
    }

  private:
    std::shared_ptr<State> state_;
    std::shared_ptr<Endpoint> endpoint_;
};

} // namespace

VirtualHost::VirtualHost() : state_(std::make_shared<State>()) {}
VirtualHost::~VirtualHost() = default;

std::unique_ptr<Device> VirtualHost::default_output_device() {
    std::lock_guard lock(state_->mutex);
    auto it = state_->endpoints.find(state_->default_id);
    if (it == state_->endpoints.end() || it->second->removed) return nullptr;
    return std::make_unique<VirtualDevice>(state_, it->second);
}

void VirtualHost::add_device(VirtualDeviceSpec device_spec) {
    std::lock_guard lock(state_->mutex);
    auto endpoint = std::make_shared<Endpoint>();
    // Copied first, since the next line moves the specification away.
    const std::string id = device_spec.id;
    endpoint->device_spec = std::move(device_spec);
    // Re-adding a known identifier, even a removed one, starts with an empty record.
    state_->endpoints[id] = std::move(endpoint);
    state_->default_id = id;
    state_->changed.notify_all();
}

void VirtualHost::set_default(std::string_view id) {
    std::lock_guard lock(state_->mutex);
    state_->default_id = std::string(id);
    state_->changed.notify_all();
}

void VirtualHost::remove_device(std::string_view id) {
    std::lock_guard lock(state_->mutex);
    auto it = state_->endpoints.find(id);
    if (it == state_->endpoints.end()) return;
    // This only posts the reason; the error callbacks run later on the streams' threads, possibly
    // after this method has returned.
    for (auto* stream : it->second->streams)
        stream->request_failure("the device was removed");
    it->second->removed = true;
    if (state_->default_id == id) state_->default_id.clear();
    state_->changed.notify_all();
}

void VirtualHost::fail_streams(std::string_view id) {
    std::lock_guard lock(state_->mutex);
    auto it = state_->endpoints.find(id);
    if (it == state_->endpoints.end()) return;
    // Unlike removal, this leaves the device in place as a possible default, and new streams can
    // be built on it.
    for (auto* stream : it->second->streams)
        stream->request_failure("the device failed");
}

void VirtualHost::set_play_fails(std::string_view id, bool fails) {
    std::lock_guard lock(state_->mutex);
    auto it = state_->endpoints.find(id);
    // Affects later play calls; a stream already playing goes on.
    if (it != state_->endpoints.end()) it->second->device_spec.play_fails = fails;
}

VirtualDeviceRecord VirtualHost::record(std::string_view id) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->endpoints.find(id);
    // Returns a copy taken under the lock, or an empty record for an unknown identifier.
    return it == state_->endpoints.end() ? VirtualDeviceRecord{} : it->second->record;
}

bool VirtualHost::wait_for(std::string_view id,
                           const std::function<bool(const VirtualDeviceRecord&)>& done,
                           std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // The test runs with the mutex held, so done must use the record it is given and not call the
    // host. An unknown identifier counts as not yet satisfied, so a device added during the wait
    // can still satisfy it. On timeout the result is that of a last test.
    return state_->changed.wait_for(lock, timeout, [&] {
        auto it = state_->endpoints.find(id);
        return it != state_->endpoints.end() && done(it->second->record);
    });
}

} // namespace platform::audio
