// The PulseAudio backend against real servers: the session's shared server for what only
// reads, and a private server per test for everything that changes sinks or stops the
// server. Nothing may wait longer than the backend's timeout.
#include "platform/audio/pulse_host.h"
#include "tests/platform/audio/pipewire_helpers.h"
#include "tests/platform/audio/pulse_helpers.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace platform::audio {
namespace {

using namespace std::chrono_literals;
using tinklet_test::eventually;
using tinklet_test::MonitorRecording;
using tinklet_test::PrivatePipeWire;
using tinklet_test::PrivatePulse;

bool have_pulse() {
    return std::getenv("PULSE_SERVER") != nullptr;
}

// Points this process's libpulse at a server for the rest of the test.
void use_server(const std::string& server) {
    setenv("PULSE_SERVER", server.c_str(), 1);
}

// The host's default device once it is the named sink, or none.
std::unique_ptr<Device> device_named(Host& host, const std::string& name) {
    for (int i = 0; i < 100; ++i) {
        auto device = host.default_output_device();
        if (device && device->id().ok() && device->id().value() == name) return device;
        std::this_thread::sleep_for(20ms);
    }
    return nullptr;
}

TEST(PulseHost, DefaultDeviceIsTheSessionsDefaultSink) {
    if (!have_pulse()) GTEST_SKIP() << "no PULSE_SERVER: run inside scripts/testenv";
    auto host = make_pulse_host();
    auto device = host->default_output_device();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->id().value(), "tinklet_a");
    EXPECT_EQ(device->description().value(), "Tinklet_Test_A");
    auto config = device->default_output_config();
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->channels, 2);
    EXPECT_EQ(config->sample_rate, 48000u);
    // A null sink runs in 16-bit by default, which the program renders as it is.
    EXPECT_EQ(config->sample_format, SampleFormat::I16);
}

// The host answers from the sink it found last while the server reports no change; a new
// default sink is seen by the next query after the server says so.
TEST(PulseHost, ANewDefaultSinkReachesTheNextQuery) {
    PrivatePulse server({{"speaker", 48000}, {"headphones", 44100}});
    use_server(server.server());
    auto host = make_pulse_host({"Tinklet", 2000ms});
    auto first = host->default_output_device();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id().value(), "speaker");

    ASSERT_EQ(server.pactl({"set-default-sink", "headphones"}), 0);
    auto device = device_named(*host, "headphones");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->description().value(), "headphones_description");
    auto config = device->default_output_config();
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->sample_rate, 44100u);
}

// Plays a 440 Hz tone in any of the formats the server takes.
class Tone {
  public:
    explicit Tone(std::uint32_t rate) : rate_(rate) {}
    DataCallback callback() {
        return [this](const OutputBuffer& buffer) {
            {
                std::lock_guard lock(mutex_);
                sizes_.push_back(buffer.samples());
            }
            for (std::size_t i = 0; i < buffer.samples(); ++i) {
                const float x =
                    0.5f * std::sin(6.2831853f * 440.0f * static_cast<float>(frame_ + i / 2) /
                                    static_cast<float>(rate_));
                switch (buffer.format()) {
                case SampleFormat::I16:
                    buffer.as<std::int16_t>()[i] = static_cast<std::int16_t>(x * 32767);
                    break;
                case SampleFormat::I32:
                    buffer.as<std::int32_t>()[i] = static_cast<std::int32_t>(x * 2147483000.0f);
                    break;
                case SampleFormat::U8:
                    buffer.as<std::uint8_t>()[i] = static_cast<std::uint8_t>(x * 127 + 128);
                    break;
                default:
                    buffer.as<float>()[i] = x;
                    break;
                }
            }
            frame_ += buffer.samples() / 2;
            ++calls;
        };
    }
    std::vector<std::size_t> sizes() {
        std::lock_guard lock(mutex_);
        return sizes_;
    }
    std::atomic<int> calls{0};

  private:
    std::uint32_t rate_;
    std::size_t frame_ = 0;
    std::mutex mutex_;
    std::vector<std::size_t> sizes_;
};

TEST(PulseHost, StreamsInEachFormatTheServerTakesAreHeard) {
    struct Case {
        SampleFormat format;
        bool builds;
    };
    const Case cases[] = {{SampleFormat::I16, true},  {SampleFormat::I32, true},
                          {SampleFormat::U8, true},   {SampleFormat::F32, true},
                          {SampleFormat::U16, false}, {SampleFormat::F64, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(sample_format_name(c.format)));
        PrivatePulse server({{"speaker", 48000}});
        use_server(server.server());
        auto host = make_pulse_host();
        auto device = host->default_output_device();
        ASSERT_NE(device, nullptr);
        Tone tone(48000);
        auto stream = device->build_output_stream({2, 48000, 256}, c.format, tone.callback(),
                                                  [](const StreamError&) {});
        ASSERT_EQ(stream.ok(), c.builds);
        if (!c.builds) {
            EXPECT_NE(stream.error().find(sample_format_name(c.format)), std::string::npos);
            continue;
        }
        MonitorRecording recording(server.server(), "speaker", 48000);
        std::this_thread::sleep_for(2500ms); // the null sink's first 2 s block
        ASSERT_TRUE((*stream)->play().ok());
        EXPECT_TRUE(recording.wait_for_sound(3000));
        // A fixed buffer: never more than 256 frames per call.
        for (auto size : tone.sizes())
            EXPECT_LE(size, 512u);
        auto latency = (*stream)->latency();
        EXPECT_TRUE(latency.ok());

        ASSERT_TRUE((*stream)->pause().ok());
        std::this_thread::sleep_for(200ms);
        const int paused_calls = tone.calls;
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(tone.calls, paused_calls) << "a corked stream asks for nothing";
    }
}

// A 256-frame stream on each sink in turn, one connection throughout, as the audio thread
// opens them.
struct BufferCase {
    std::string sink;
    std::uint32_t rate;
    // What the stream names as its minimum request and quantum: frames over the sink's rate.
    std::string quantum;
};

const std::vector<std::pair<std::string, std::uint32_t>> BUFFER_SINKS = {{"speaker", 48000},
                                                                         {"headphones", 44100}};
const BufferCase BUFFER_CASES[] = {
    {"speaker", 48000, "128/48000"},
    {"headphones", 44100, "128/44100"},
    {"speaker", 48000, "128/48000"},
};

// Plays each case's stream and hands what the server reports of it to check, once the stream
// is listed.
template <class Server, class Check> void play_buffer_cases(Server& server, Check check) {
    use_server(server.server());
    auto host = make_pulse_host();
    for (const auto& c : BUFFER_CASES) {
        SCOPED_TRACE(c.sink);
        ASSERT_EQ(server.pactl({"set-default-sink", c.sink}), 0);
        auto device = device_named(*host, c.sink);
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->default_output_config()->sample_rate, c.rate);
        Tone tone(c.rate);
        auto stream = device->build_output_stream({2, c.rate, 256}, SampleFormat::F32,
                                                  tone.callback(), [](const StreamError&) {});
        ASSERT_TRUE(stream.ok()) << stream.error();
        ASSERT_TRUE((*stream)->play().ok());
        std::vector<tinklet_test::SinkInput> inputs;
        ASSERT_TRUE(eventually([&] {
            inputs = tinklet_test::parse_sink_inputs(server.pactl_output({"list", "sink-inputs"}));
            return inputs.size() == 1 && tone.calls > 0;
        }));
        const auto& properties = inputs.front().properties;
        for (const char* key : {"pulse.min.req", "pulse.min.quantum"}) {
            SCOPED_TRACE(key);
            ASSERT_EQ(properties.count(key), 1u);
            EXPECT_EQ(properties.at(key), c.quantum);
        }
        check(c, inputs.front());
        stream->reset();
        ASSERT_TRUE(eventually([&] {
            return tinklet_test::parse_sink_inputs(server.pactl_output({"list", "sink-inputs"}))
                .empty();
        }));
    }
}

// PulseAudio ignores the quantum the stream names: a fixed buffer still runs the sink at half
// a buffer (128 frames), as it always did.
TEST(PulseHost, OnPulseAudioAFixedBufferRunsTheSinkAtHalfABuffer) {
    PrivatePulse server(BUFFER_SINKS);
    play_buffer_cases(server, [&](const BufferCase& c, const tinklet_test::SinkInput&) {
        const double expected = 128e6 / c.rate;
        long configured = -1;
        EXPECT_TRUE(eventually([&] {
            configured = tinklet_test::configured_latency_usec(
                server.pactl_output({"list", "sinks"}), c.sink);
            return std::abs(static_cast<double>(configured) - expected) <= 1.0;
        })) << "configured "
            << configured << " usec, expected " << expected;
    });
}

// PipeWire's pulse server runs a fixed buffer at the quantum it names (half a buffer), where
// it would otherwise raise it to its own minimum of 256 frames.
TEST(PulseHost, OnPipeWireAFixedBufferGetsTheQuantumItNames) {
    if (!PrivatePipeWire::installed())
        GTEST_SKIP() << "PipeWire is not installed (pipewire, wireplumber, pipewire-pulse)";
    PrivatePipeWire server(BUFFER_SINKS);
    ASSERT_TRUE(server.ready()) << "PipeWire's pulse server did not come up";
    play_buffer_cases(server, [](const BufferCase& c, const tinklet_test::SinkInput& input) {
        const auto latency = input.properties.find("node.latency");
        ASSERT_NE(latency, input.properties.end());
        const auto minreq = input.properties.find("pulse.attr.minreq");
        ASSERT_NE(minreq, input.properties.end());
        EXPECT_EQ(latency->second, c.quantum);
        EXPECT_EQ(minreq->second, std::to_string(128 * 2 * sizeof(float)));
    });
}

// Channel 0 of the stream is the program's left, channel 1 its right: on a surround sink
// they must come out of the front-left and front-right speakers, whatever order the sink
// keeps its channels in, and nothing may reach the others. Left and right get different
// levels, so a channel routed to the wrong speaker or mixed into another shows.
TEST(PulseHost, LeftAndRightPlayOnTheFrontPairOfASurroundSink) {
    struct Case {
        std::string channel_map;
        std::size_t front_left, front_right;
    };
    const Case cases[] = {
        {"front-left,front-right,rear-left,rear-right,front-center,lfe", 0, 1},
        {"front-left,front-right,rear-left,rear-right", 0, 1},
        {"front-center,front-left,front-right,rear-center", 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel_map);
        const auto channels = static_cast<std::uint16_t>(
            1 + std::count(c.channel_map.begin(), c.channel_map.end(), ','));
        PrivatePulse server({});
        ASSERT_EQ(
            server.pactl({"load-module", "module-null-sink", "sink_name=surround", "rate=48000",
                          "channels=" + std::to_string(channels), "channel_map=" + c.channel_map}),
            0);
        ASSERT_EQ(server.pactl({"set-default-sink", "surround"}), 0);
        use_server(server.server());
        auto host = make_pulse_host();
        auto device = host->default_output_device();
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->default_output_config()->channels, channels);
        std::size_t frame = 0;
        auto left_and_right = [&](const OutputBuffer& buffer) {
            auto samples = buffer.as<float>();
            for (std::size_t i = 0; i < samples.size(); ++i) {
                const std::size_t channel = i % channels;
                const float x =
                    std::sin(6.2831853f * 440.0f * static_cast<float>(frame % 48000) / 48000.0f);
                samples[i] = channel == 0 ? 0.5f * x : channel == 1 ? 0.25f * x : 0.0f;
                if (channel + 1 == channels) ++frame;
            }
        };
        auto stream = device->build_output_stream({channels, 48000, 256}, SampleFormat::F32,
                                                  left_and_right, [](const StreamError&) {});
        ASSERT_TRUE(stream.ok()) << stream.error();
        MonitorRecording recording(server.server(), "surround", 48000, c.channel_map);
        std::this_thread::sleep_for(2500ms); // the null sink's first 2 s block
        ASSERT_TRUE((*stream)->play().ok());
        ASSERT_TRUE(recording.wait_for_sound(3000));
        std::this_thread::sleep_for(300ms);
        const auto peaks = recording.channel_peaks();
        for (std::size_t ch = 0; ch < peaks.size(); ++ch) {
            SCOPED_TRACE("sink channel " + std::to_string(ch));
            if (ch == c.front_left) {
                EXPECT_NEAR(peaks[ch], 16384, 1000);
            } else if (ch == c.front_right) {
                EXPECT_NEAR(peaks[ch], 8192, 1000);
            } else {
                EXPECT_LE(peaks[ch], 2);
            }
        }
    }
}

TEST(PulseHost, UnloadedSinkFailsTheStreamOnceAndLeavesNoDevice) {
    PrivatePulse server({{"speaker", 44100}});
    use_server(server.server());
    auto host = make_pulse_host();
    auto device = host->default_output_device();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->default_output_config()->sample_rate, 44100u);
    EXPECT_EQ(device->description().value(), "speaker_description");
    Tone tone(44100);
    std::atomic<int> errors{0};
    auto stream = device->build_output_stream({2, 44100, 256}, SampleFormat::F32, tone.callback(),
                                              [&](const StreamError&) { ++errors; });
    ASSERT_TRUE(stream.ok()) << stream.error();
    ASSERT_TRUE((*stream)->play().ok());
    ASSERT_EQ(server.pactl({"unload-module", "module-null-sink"}), 0);
    EXPECT_TRUE(eventually([&] { return errors > 0; }));
    EXPECT_EQ(host->default_output_device(), nullptr);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(errors, 1);
    // Play and pause on the dead stream fail but return.
    EXPECT_FALSE((*stream)->play().ok());
    stream->reset();
}

TEST(PulseHost, ServerGoneThenBackReconnects) {
    auto host = std::unique_ptr<Host>();
    std::atomic<int> errors{0};
    std::unique_ptr<Stream> stream;
    {
        PrivatePulse server({{"speaker", 48000}});
        use_server(server.server());
        host = make_pulse_host();
        auto device = host->default_output_device();
        ASSERT_NE(device, nullptr);
        auto built = device->build_output_stream(
            {2, 48000, std::nullopt}, SampleFormat::I16,
            [](const OutputBuffer& b) {
                for (auto& s : b.as<std::int16_t>())
                    s = 0;
            },
            [&](const StreamError&) { ++errors; });
        ASSERT_TRUE(built.ok()) << built.error();
        stream = std::move(built.value());
        server.end();
        EXPECT_TRUE(eventually([&] { return errors == 1; }));
        EXPECT_EQ(host->default_output_device(), nullptr);
    }
    stream.reset();
    PrivatePulse again({{"other", 48000}});
    use_server(again.server());
    auto device = host->default_output_device();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->id().value(), "other");
}

TEST(PulseHost, NoServerMeansNoDevice) {
    use_server("unix:/nonexistent/tinklet/native");
    auto host = make_pulse_host();
    EXPECT_EQ(host->default_output_device(), nullptr);
}

// A socket that accepts connections and never answers: every wait must end by the timeout.
TEST(PulseHost, SilentServerTimesOut) {
    char pattern[] = "/tmp/tinklet-mute.XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string path = dir + "/native";
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    use_server("unix:" + path);
    auto host = make_pulse_host({"Tinklet", 300ms});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(host->default_output_device(), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    close(listener);
    std::filesystem::remove_all(dir);
}

TEST(PulseHost, FrozenServerDoesNotHangPlayOrPause) {
    PrivatePulse server({{"speaker", 48000}});
    use_server(server.server());
    auto host = make_pulse_host({"Tinklet", 300ms});
    auto device = host->default_output_device();
    ASSERT_NE(device, nullptr);
    Tone tone(48000);
    auto stream = device->build_output_stream({2, 48000, 256}, SampleFormat::F32, tone.callback(),
                                              [](const StreamError&) {});
    ASSERT_TRUE(stream.ok()) << stream.error();
    server.freeze();
    const auto start = std::chrono::steady_clock::now();
    auto played = (*stream)->play();
    EXPECT_FALSE(played.ok());
    if (!played.ok()) {
        EXPECT_EQ(played.error(), "the sound server did not answer in time");
    }
    // The device query asks nothing while the server reported no change: it answers at once
    // with the sink it knows.
    auto again = host->default_output_device();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->id().value(), "speaker");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    server.resume();
    stream->reset();
}

} // namespace
} // namespace platform::audio
