// PulseAudio backend over libpulse's threaded main loop.
//
// Locking: the main loop's own lock guards every libpulse object, and the loop thread holds
// it while it runs our callbacks. Callers never use pa_threaded_mainloop_wait (it has no
// timeout); instead each callback records its result under Connection::mutex_ and notifies
// Connection::changed_, and the caller waits on that with a deadline, holding no loop lock.
// Lock order is always loop lock -> mutex_, never the other way round.
#include "platform/audio/pulse_host.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace platform::audio {
namespace {

constexpr const char* TIMEOUT_TEXT = "the sound server did not answer in time";

class LoopLock {
  public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

struct ProplistFree {
    void operator()(pa_proplist* properties) const { pa_proplist_free(properties); }
};
using Proplist = std::unique_ptr<pa_proplist, ProplistFree>;

// PipeWire's pulse server runs every stream at its minimum quantum (256 frames) or more,
// whatever the stream's buffer attributes ask, unless the client names the request and the
// quantum it wants: both keys, each as frames over the stream's rate ("128/48000").
// PulseAudio ignores properties it does not know.
constexpr const char* MIN_REQ_PROPERTY = "pulse.min.req";
constexpr const char* MIN_QUANTUM_PROPERTY = "pulse.min.quantum";

// A property list with both keys set to quantum, or an empty one.
Proplist quantum_properties(const std::optional<std::string>& quantum) {
    Proplist properties(pa_proplist_new());
    if (quantum) {
        pa_proplist_sets(properties.get(), MIN_REQ_PROPERTY, quantum->c_str());
        pa_proplist_sets(properties.get(), MIN_QUANTUM_PROPERTY, quantum->c_str());
    }
    return properties;
}

bool context_gone(pa_context_state_t state) {
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

// One request in flight: the callback fills it in and sets done.
struct Request {
    class Connection* connection = nullptr;
    bool done = false;
};

// A request whose answer is only success or failure (cork, timing update).
struct SuccessRequest : Request {
    int success = 0;
};

// One connection to the server: a threaded main loop and its context.
class Connection {
  public:
    static Result<std::shared_ptr<Connection>> open(const PulseOptions& options);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool usable() {
        std::lock_guard lock(mutex_);
        return state_ == PA_CONTEXT_READY;
    }

    // Counts the changes of the server's default sink and of its sinks, as far as the server
    // reports them; nothing when it does not (then every query must ask the server).
    std::optional<std::uint64_t> changes() const {
        if (!subscribed_) return std::nullopt;
        return changes_.load();
    }

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }
    std::chrono::milliseconds timeout() const { return timeout_; }

    // The last error of the context, as text. Needs the loop lock.
    std::string last_error() const { return pa_strerror(pa_context_errno(context_)); }

    // Puts the minimum request and quantum of the stream about to be created on the client's
    // property list: PipeWire's pulse server (0.3.65) reads them from there, not from the
    // stream's own list, when it creates a stream. The server handles a client's requests in
    // order, so the stream created next sees the change; the answer is not waited for, as a
    // server that refuses it only keeps its own quantum. Needs the loop lock.
    //
    // They stay on the client for a later stream with the library's default buffer: that
    // server cannot take keys off a client's list, and they are only floors, far below what
    // the default buffer gets.
    void set_client_quantum(const std::string& quantum) {
        if (quantum == client_quantum_) return;
        const Proplist properties = quantum_properties(quantum);
        pa_operation* op = pa_context_proplist_update(context_, PA_UPDATE_REPLACE, properties.get(),
                                                      nullptr, nullptr);
        if (op == nullptr) return;
        pa_operation_unref(op);
        client_quantum_ = quantum;
    }

    // Called from the loop thread (loop lock held) when a request or a stream changed.
    template <class F> void update(F&& change) {
        std::lock_guard lock(mutex_);
        change();
        changed_.notify_all();
    }

    // Waits until done() is true, the connection fails or the timeout passes; true when
    // done() became true. done() is evaluated under mutex_.
    template <class Done> bool wait(Done done) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout_, [&] { return done() || context_gone(state_); });
        return done();
    }

    // Starts an operation (start runs under the loop lock and returns it), waits for the
    // request to finish and releases the operation; a request that did not finish in time
    // is cancelled, so its callback never runs afterwards.
    template <class Start> Result<void> run(Request& request, Start start) {
        request.connection = this;
        pa_operation* op = nullptr;
        {
            LoopLock lock(loop_);
            op = start();
            if (op == nullptr) return make_error(last_error());
        }
        const bool finished = wait([&] { return request.done; });
        LoopLock lock(loop_);
        pa_operation_cancel(op);
        pa_operation_unref(op);
        if (!finished) return make_error(context_gone(state()) ? last_error() : TIMEOUT_TEXT);
        return {};
    }

  private:
    Connection() = default;

    pa_context_state_t state() {
        std::lock_guard lock(mutex_);
        return state_;
    }

    static void on_state(pa_context* context, void* self) {
        auto* c = static_cast<Connection*>(self);
        const pa_context_state_t state = pa_context_get_state(context);
        c->update([&] { c->state_ = state; });
    }

    // Asks the server to report changes of its default sink and of its sinks, so that the
    // device query can answer from what it learnt last while nothing changed: a query every
    // second would otherwise wake this program and the server several times a second for as
    // long as the program runs.
    void subscribe() {
        pa_context_set_subscribe_callback(
            context_,
            [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
                static_cast<Connection*>(self)->changes_.fetch_add(1);
            },
            this);
        SuccessRequest request;
        const auto asked = run(request, [&] {
            return pa_context_subscribe(
                context_,
                static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER |
                                                    PA_SUBSCRIPTION_MASK_SINK),
                [](pa_context*, int success, void* data) {
                    auto* r = static_cast<SuccessRequest*>(data);
                    r->connection->update([&] {
                        r->success = success;
                        r->done = true;
                    });
                },
                &request);
        });
        subscribed_ = asked.ok() && request.success != 0;
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::chrono::milliseconds timeout_{0};
    bool started_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    pa_context_state_t state_ = PA_CONTEXT_UNCONNECTED;

    bool subscribed_ = false;               // set once, before the connection is handed out
    std::atomic<std::uint64_t> changes_{0}; // counted on the loop thread

    std::string client_quantum_; // guarded by the loop lock
};

Result<std::shared_ptr<Connection>> Connection::open(const PulseOptions& options) {
    std::shared_ptr<Connection> c(new Connection);
    c->timeout_ = options.timeout;
    c->loop_ = pa_threaded_mainloop_new();
    if (c->loop_ == nullptr) return make_error("could not create the sound server's event loop");
    c->context_ =
        pa_context_new(pa_threaded_mainloop_get_api(c->loop_), options.client_name.c_str());
    if (c->context_ == nullptr) return make_error("could not create a sound server context");
    pa_context_set_state_callback(c->context_, &Connection::on_state, c.get());
    // No autospawn: an absent server means no device, not a server started behind our back.
    if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return make_error(c->last_error());
    // Named before it starts: naming a running loop renames the calling thread instead.
    pa_threaded_mainloop_set_name(c->loop_, "audio-device");
    if (pa_threaded_mainloop_start(c->loop_) < 0)
        return make_error("could not start the sound server's event loop");
    c->started_ = true;
    if (!c->wait([&] { return c->state_ == PA_CONTEXT_READY; })) {
        LoopLock lock(c->loop_);
        return make_error(context_gone(c->state_) ? c->last_error() : std::string(TIMEOUT_TEXT));
    }
    c->subscribe();
    return c;
}

Connection::~Connection() {
    if (loop_ != nullptr && started_) pa_threaded_mainloop_stop(loop_);
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
}

// The formats the server accepts natively and the program can render, in both directions.
std::optional<SampleFormat> from_pulse(pa_sample_format_t format) {
    switch (format) {
    case PA_SAMPLE_U8:
        return SampleFormat::U8;
    case PA_SAMPLE_S16NE:
        return SampleFormat::I16;
    case PA_SAMPLE_S32NE:
        return SampleFormat::I32;
    case PA_SAMPLE_FLOAT32NE:
        return SampleFormat::F32;
    default:
        return std::nullopt;
    }
}

std::optional<pa_sample_format_t> to_pulse(SampleFormat format) {
    switch (format) {
    case SampleFormat::U8:
        return PA_SAMPLE_U8;
    case SampleFormat::I16:
        return PA_SAMPLE_S16NE;
    case SampleFormat::I32:
        return PA_SAMPLE_S32NE;
    case SampleFormat::F32:
        return PA_SAMPLE_FLOAT32NE;
    default:
        return std::nullopt;
    }
}

bool has_position(const pa_channel_map& map, std::size_t count, pa_channel_position_t position) {
    return std::find(map.map, map.map + count, position) != map.map + count;
}

// The stream's channel positions. The program writes left into channel 0 and right into
// channel 1, so those are front-left and front-right, and the server routes them to the
// sink's front pair whatever order the sink keeps its channels in. The further channels
// carry silence; they take the sink's other positions in the sink's order (so the server
// only reorders channels), then auxiliary positions if the sink has fewer.
pa_channel_map stream_channel_map(std::uint8_t channels, const pa_channel_map& sink) {
    pa_channel_map map;
    pa_channel_map_init(&map);
    map.channels = channels;
    if (channels == 1) {
        map.map[0] = PA_CHANNEL_POSITION_MONO;
        return map;
    }
    std::size_t count = 0;
    map.map[count++] = PA_CHANNEL_POSITION_FRONT_LEFT;
    map.map[count++] = PA_CHANNEL_POSITION_FRONT_RIGHT;
    const std::size_t sink_channels = pa_channel_map_valid(&sink) ? sink.channels : 0;
    for (std::size_t i = 0; i < sink_channels && count < channels; ++i)
        if (!has_position(map, count, sink.map[i])) map.map[count++] = sink.map[i];
    for (int aux = PA_CHANNEL_POSITION_AUX0; count < channels; ++aux) {
        const auto position = static_cast<pa_channel_position_t>(aux);
        if (!has_position(map, count, position)) map.map[count++] = position;
    }
    return map;
}

class PulseStream final : public Stream {
  public:
    PulseStream(std::shared_ptr<Connection> connection, SampleFormat format, std::uint16_t channels,
                std::optional<std::uint32_t> buffer_frames, DataCallback on_data,
                ErrorCallback on_error)
        : connection_(std::move(connection)), format_(format),
          frame_bytes_(sample_format_bytes(format) * channels), buffer_frames_(buffer_frames),
          on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

    ~PulseStream() override {
        if (stream_ == nullptr) return;
        LoopLock lock(connection_->loop());
        // With the callbacks cleared under the loop lock, none runs after this point.
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }

    Result<void> connect(const std::string& sink, const pa_sample_spec& sample_spec,
                         const pa_channel_map& map) {
        // A fixed buffer asks the server to refill half a buffer at a time (see below), and
        // names that as its minimum request and quantum; the default buffer names none.
        const std::size_t minreq_frames =
            buffer_frames_ ? std::max<std::size_t>(1, *buffer_frames_ / 2) : 0;
        std::optional<std::string> quantum;
        if (buffer_frames_)
            quantum = std::to_string(minreq_frames) + "/" + std::to_string(sample_spec.rate);
        // The stream carries them in its own list as well, for a server that reads them there.
        const Proplist properties = quantum_properties(quantum);
        {
            LoopLock lock(connection_->loop());
            if (quantum) connection_->set_client_quantum(*quantum);
            stream_ = pa_stream_new_with_proplist(connection_->context(), "Tinklet output",
                                                  &sample_spec, &map, properties.get());
            if (stream_ == nullptr) return make_error(connection_->last_error());
            pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
            pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
            // Start corked: the caller decides when sound flows. Bound to the sink it was
            // opened for: when that sink goes away the stream fails instead of wandering.
            auto flags =
                static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE);
            pa_buffer_attr attr{};
            const pa_buffer_attr* attr_ptr = nullptr;
            if (buffer_frames_) {
                // A fixed buffer: about two buffers of overall latency, asked for in quarter
                // parts. With PA_STREAM_ADJUST_LATENCY the server gives the sink
                // (tlength - 2 x minreq) / 2, here half a buffer (2.7 ms at 48 kHz), and keeps
                // the rest queued. A minreq of a whole buffer would leave the sink nothing:
                // the server then runs it at its 0.5 ms minimum and wakes thousands of times
                // a second. The data callback still gets at most one buffer per call.
                const auto bytes = static_cast<std::uint32_t>(*buffer_frames_ * frame_bytes_);
                attr.maxlength = static_cast<std::uint32_t>(-1);
                attr.tlength = 2 * bytes;
                attr.prebuf = static_cast<std::uint32_t>(-1);
                attr.minreq = static_cast<std::uint32_t>(minreq_frames * frame_bytes_);
                attr.fragsize = static_cast<std::uint32_t>(-1);
                attr_ptr = &attr;
                flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_ADJUST_LATENCY);
            }
            if (pa_stream_connect_playback(stream_, sink.c_str(), attr_ptr, flags, nullptr,
                                           nullptr) < 0)
                return make_error(connection_->last_error());
        }
        const bool ready = connection_->wait([&] { return state_ != PA_STREAM_CREATING; });
        LoopLock lock(connection_->loop());
        if (!ready) return make_error(TIMEOUT_TEXT);
        if (state_ != PA_STREAM_READY) return make_error(connection_->last_error());
        return {};
    }

    Result<void> play() override { return cork(false); }
    Result<void> pause() override { return cork(true); }

    Result<std::chrono::microseconds> latency() override {
        SuccessRequest request;
        auto started = connection_->run(request, [&] {
            return pa_stream_update_timing_info(stream_, &PulseStream::on_success, &request);
        });
        if (!started.ok()) return make_error(started.error());
        LoopLock lock(connection_->loop());
        pa_usec_t usec = 0;
        int negative = 0;
        if (pa_stream_get_latency(stream_, &usec, &negative) < 0)
            return make_error(connection_->last_error());
        return std::chrono::microseconds(negative ? 0 : static_cast<std::int64_t>(usec));
    }

  private:
    Result<void> cork(bool paused) {
        SuccessRequest request;
        auto done = connection_->run(request, [&] {
            return pa_stream_cork(stream_, paused ? 1 : 0, &PulseStream::on_success, &request);
        });
        if (!done.ok()) return done;
        if (request.success == 0) {
            LoopLock lock(connection_->loop());
            return make_error(connection_->last_error());
        }
        return {};
    }

    static void on_success(pa_stream*, int success, void* data) {
        auto* request = static_cast<SuccessRequest*>(data);
        request->connection->update([&] {
            request->success = success;
            request->done = true;
        });
    }

    static void on_state(pa_stream* stream, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        bool was_ready = false;
        self->connection_->update([&] {
            was_ready = self->state_ == PA_STREAM_READY;
            self->state_ = state;
        });
        // A stream that ran and then failed (sink removed, server gone) reports it once.
        if (was_ready && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) &&
            !self->error_reported_.exchange(true) && self->on_error_) {
            self->on_error_(StreamError{self->connection_->last_error()});
        }
    }

    static void on_write(pa_stream* stream, std::size_t bytes, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        const std::size_t frame = self->frame_bytes_;
        const std::size_t sample = sample_format_bytes(self->format_);
        while (bytes >= frame) {
            std::size_t chunk = bytes;
            if (self->buffer_frames_) chunk = std::min(chunk, *self->buffer_frames_ * frame);
            chunk -= chunk % frame;
            void* buffer = nullptr;
            if (pa_stream_begin_write(stream, &buffer, &chunk) < 0 || buffer == nullptr) return;
            chunk -= chunk % frame;
            if (chunk == 0) {
                pa_stream_cancel_write(stream);
                return;
            }
            self->on_data_(OutputBuffer(buffer, chunk / sample, self->format_));
            if (pa_stream_write(stream, buffer, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            bytes -= chunk;
        }
    }

    std::shared_ptr<Connection> connection_;
    SampleFormat format_;
    std::size_t frame_bytes_;
    std::optional<std::size_t> buffer_frames_;
    DataCallback on_data_;
    ErrorCallback on_error_;
    pa_stream* stream_ = nullptr;
    pa_stream_state_t state_ = PA_STREAM_CREATING; // guarded by the connection's mutex
    std::atomic<bool> error_reported_{false};
};

class PulseDevice final : public Device {
  public:
    PulseDevice(std::shared_ptr<Connection> connection, std::string name,
                std::optional<std::string> description, pa_sample_spec sample_spec,
                pa_channel_map channel_map)
        : connection_(std::move(connection)), name_(std::move(name)),
          description_(std::move(description)), spec_(sample_spec), channel_map_(channel_map) {}

    Result<std::string> id() const override { return name_; }

    Result<std::string> description() const override {
        if (!description_) return make_error("the output has no description");
        return *description_;
    }

    Result<SupportedConfig> default_output_config() const override {
        if (!pa_sample_spec_valid(&spec_)) return make_error("the output reports no valid format");
        // Formats the program cannot render are played as 32-bit float; the server converts.
        return SupportedConfig{spec_.channels, spec_.rate,
                               from_pulse(spec_.format).value_or(SampleFormat::F32)};
    }

    Result<std::unique_ptr<Stream>> build_output_stream(const StreamConfig& config,
                                                        SampleFormat format, DataCallback on_data,
                                                        ErrorCallback on_error) override {
        const auto pulse_format = to_pulse(format);
        if (!pulse_format)
            return make_error("the sound server cannot take " +
                              std::string(sample_format_name(format)) + " samples");
        if (config.channels > PA_CHANNELS_MAX)
            return make_error("too many channels: " + std::to_string(config.channels));
        pa_sample_spec sample_spec{*pulse_format, config.sample_rate,
                                   static_cast<std::uint8_t>(config.channels)};
        if (!pa_sample_spec_valid(&sample_spec))
            return make_error("the sound server cannot play " + std::to_string(config.channels) +
                              " channels at " + std::to_string(config.sample_rate) + " Hz");
        if (config.buffer_frames && *config.buffer_frames == 0)
            return make_error("a buffer needs at least one frame");
        const pa_channel_map map = stream_channel_map(sample_spec.channels, channel_map_);
        auto stream = std::make_unique<PulseStream>(connection_, format, config.channels,
                                                    config.buffer_frames, std::move(on_data),
                                                    std::move(on_error));
        auto connected = stream->connect(name_, sample_spec, map);
        if (!connected.ok()) return make_error(connected.error());
        return std::unique_ptr<Stream>(std::move(stream));
    }

  private:
    std::shared_ptr<Connection> connection_;
    std::string name_;
    std::optional<std::string> description_;
    pa_sample_spec spec_;
    pa_channel_map channel_map_;
};

class PulseHost final : public Host {
  public:
    explicit PulseHost(PulseOptions options) : options_(std::move(options)) {}

    std::unique_ptr<Device> default_output_device() override {
        std::lock_guard lock(mutex_);
        if (!connection_ || !connection_->usable()) {
            // Streams on a lost connection keep their own reference until they are closed.
            connection_.reset();
            auto opened = Connection::open(options_);
            if (!opened.ok()) return nullptr;
            connection_ = std::move(opened.value());
            known_.reset();
        }
        // Nothing reported since the last query: the same sink is still the default.
        const std::optional<std::uint64_t> changes = connection_->changes();
        if (known_ && changes && known_->changes == *changes)
            return std::make_unique<PulseDevice>(connection_, known_->name, known_->description,
                                                 known_->sample_spec, known_->channel_map);
        known_.reset();

        struct ServerInfo : Request {
            std::string default_sink;
        } server;
        auto asked = connection_->run(server, [&] {
            return pa_context_get_server_info(
                connection_->context(),
                [](pa_context*, const pa_server_info* info, void* data) {
                    auto* r = static_cast<ServerInfo*>(data);
                    r->connection->update([&] {
                        if (info != nullptr && info->default_sink_name != nullptr)
                            r->default_sink = info->default_sink_name;
                        r->done = true;
                    });
                },
                &server);
        });
        if (!asked.ok() || server.default_sink.empty()) return nullptr;

        struct SinkInfo : Request {
            bool found = false;
            std::optional<std::string> description;
            pa_sample_spec sample_spec{};
            pa_channel_map channel_map{};
        } sink;
        asked = connection_->run(sink, [&] {
            return pa_context_get_sink_info_by_name(
                connection_->context(), server.default_sink.c_str(),
                [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                    auto* r = static_cast<SinkInfo*>(data);
                    r->connection->update([&] {
                        if (eol == 0 && info != nullptr) {
                            r->found = true;
                            if (info->description != nullptr) r->description = info->description;
                            r->sample_spec = info->sample_spec;
                            r->channel_map = info->channel_map;
                        } else {
                            r->done = true; // end of list, or the sink is gone (eol < 0)
                        }
                    });
                },
                &sink);
        });
        if (!asked.ok() || !sink.found) return nullptr;
        // Counted before the questions were asked: a change reported meanwhile makes the next
        // query ask again.
        if (changes)
            known_ = KnownSink{*changes, server.default_sink, sink.description, sink.sample_spec,
                               sink.channel_map};
        return std::make_unique<PulseDevice>(connection_, server.default_sink,
                                             std::move(sink.description), sink.sample_spec,
                                             sink.channel_map);
    }

  private:
    // The default sink as the last query found it, and the change count it was found at.
    struct KnownSink {
        std::uint64_t changes = 0;
        std::string name;
        std::optional<std::string> description;
        pa_sample_spec sample_spec{};
        pa_channel_map channel_map{};
    };

    PulseOptions options_;
    std::mutex mutex_;
    std::shared_ptr<Connection> connection_;
    std::optional<KnownSink> known_;
};

} // namespace

std::unique_ptr<Host> make_pulse_host(PulseOptions options) {
    return std::make_unique<PulseHost>(std::move(options));
}

} // namespace platform::audio
