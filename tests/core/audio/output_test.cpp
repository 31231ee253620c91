// The data callback's conversions and layouts, its buffers, and opening a stream on
// virtual devices with each failure the open has to handle.
#include "core/audio/output.h"
#include "platform/audio/virtual_host.h"
#include "tests/core/audio/fake_engine.h"

#include <gtest/gtest.h>

#include <limits>

namespace core::audio {
namespace {

using platform::audio::SampleFormat;
using platform::audio::VirtualDeviceSpec;
using platform::audio::VirtualHost;

// Holds what a callback shares with the code that opened its stream: the engine behind its link,
// the counter of callbacks and the failure flag. A test sets the samples through `shared` and the
// code under test renders them through `link`, which leads to the same engine. Counts and flags
// start at zero and false in a new Rig, so cases that check totals build their own.
struct Rig {
    std::shared_ptr<FakeSharedEngine> shared = std::make_shared<FakeSharedEngine>();
    std::shared_ptr<EngineLink> link = link_engine(shared);
    SharedCounter callbacks = std::make_shared<std::atomic<std::uint64_t>>(0);
    SharedFlag failed = std::make_shared<std::atomic<bool>>(false);

    // The state owns its left and right buffers but only points to the counter and the engine.
    // Several states made from one Rig therefore add to the same callback count.
    OutputCallbackState state(std::uint16_t channels) {
        OutputCallbackState s;
        s.left.assign(INITIAL_CALLBACK_FRAMES, 0.0f);
        s.right.assign(INITIAL_CALLBACK_FRAMES, 0.0f);
        s.callbacks = callbacks;
        s.engine = link;
        s.channels = channels;
        return s;
    }
    // Both functions ignore the frame number, so the expected samples do not depend on how many
    // frames the engine has rendered before.
    void constant(float left, float right) {
        shared->with([&](FakeEngine& e) {
            e.left_value = [left](std::uint64_t) { return left; };
            e.right_value = [right](std::uint64_t) { return right; };
        });
    }
    // One stereo frame of x, in the sample type T.
    template <class T> T one(float x) {
        constant(x, x);
        auto s = state(2);
        T out[2] = {};
        write_output<T>(s, out);
        // NaN compares unequal to itself, so for float and double the second half accepts a pair
        // of NaNs as matching channels.
        EXPECT_TRUE(out[0] == out[1] || (out[0] != out[0] && out[1] != out[1]));
        return out[0];
    }
};

// The integer formats scale by half their range, truncate and saturate, and the unsigned ones then
// add their midpoint. For 0.5 the i16 value is 0.5 * 32768 = 16384 and the u16 value 32768 + 16384
// = 49152. At 1.0 the i16 product of 32768 is one too large and becomes 32767. NaN has no integer
// value and turns into the format's silence.
TEST(WriteOutput, ConvertsEachValueByTheRuleOfItsFormat) {
    constexpr auto I32_MAX = std::numeric_limits<std::int32_t>::max();
    constexpr auto I32_MIN = std::numeric_limits<std::int32_t>::min();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float x;
        std::int16_t i16;
        std::uint16_t u16;
        std::uint8_t u8;
        std::int32_t i32;
    };
    const Case cases[] = {
        {1.0f, 32767, 65535, 255, I32_MAX},
        {-1.0f, -32768, 0, 0, I32_MIN},
        {0.0f, 0, 32768, 128, 0},
        {nan, 0, 32768, 128, 0},
        {0.5f, 16384, 49152, 192, 1073741824},
        {-0.5f, -16384, 16384, 64, -1073741824},
        {2.0f, 32767, 65535, 255, I32_MAX},
        {-2.0f, -32768, 0, 0, I32_MIN},
        // The largest float below 1: its i32 product is exactly 2147483520, no saturation.
        {0.99999994f, 32767, 65535, 255, 2147483520},
        // Truncation is toward zero.
        {-0.00002f, 0, 32768, 128, -42949},
        {0.0001f, 3, 32771, 128, 214748},
    };
    // One Rig serves every row because `one` sets the engine's value again and builds a new state
    // for each conversion.
    Rig rig;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(rig.one<std::int16_t>(c.x), c.i16);
        EXPECT_EQ(rig.one<std::uint16_t>(c.x), c.u16);
        EXPECT_EQ(rig.one<std::uint8_t>(c.x), c.u8);
        EXPECT_EQ(rig.one<std::int32_t>(c.x), c.i32);
        const float f = rig.one<float>(c.x);
        const double d = rig.one<double>(c.x);
        if (std::isnan(c.x)) {
            EXPECT_TRUE(std::isnan(f));
            EXPECT_TRUE(std::isnan(d));
        } else {
            // The float formats are not clamped: 2.0 comes out as 2.0, while the integer formats
            // saturate. The comparison is exact because a float widens to double without loss.
            EXPECT_EQ(f, c.x);
            EXPECT_EQ(d, static_cast<double>(c.x));
        }
    }
}

TEST(WriteOutput, ChannelLayouts) {
    struct Case {
        std::uint16_t channels;
        std::size_t samples;
        std::vector<std::int16_t> first_frames; // the whole buffer
    };
    // left 0.5, right -0.25: mono is their average, extra channels silent, a trailing part
    // of a frame silent.
    const Case cases[] = {
        {1, 3, {4096, 4096, 4096}},
        {2, 4, {16384, -8192, 16384, -8192}},
        {2, 5, {16384, -8192, 16384, -8192, 0}},
        {6, 12, {16384, -8192, 0, 0, 0, 0, 16384, -8192, 0, 0, 0, 0}},
        {0, 2, {4096, 4096}}, // no channel count is taken as mono
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        Rig rig;
        // These values tell the channels apart and give mono a value of its own: (0.5 - 0.25) / 2
        // = 0.125, and 0.125 * 32768 = 4096.
        rig.constant(0.5f, -0.25f);
        auto state = rig.state(c.channels);
        // The buffer starts at 99, which no row expects, so a sample the callback left unwritten
        // shows up. In the five-sample stereo row, two whole frames fill four samples and the
        // fifth must be overwritten with 0.
        std::vector<std::int16_t> buffer(c.samples, 99);
        write_output<std::int16_t>(state, buffer);
        EXPECT_EQ(buffer, c.first_frames);
        // A buffer counts as one callback however many frames it holds, also when it ends in part
        // of a frame.
        EXPECT_EQ(rig.callbacks->load(), 1u);
    }
    // Extra channels carry the silence of the format, not zero.
    Rig rig;
    rig.constant(0.0f, 0.0f);
    auto state = rig.state(6);
    // Six samples are a single frame of six channels. The first two carry the engine's 0.0 and the
    // other four the fill, and both must come out as 128, the middle of the u8 range.
    std::vector<std::uint8_t> u8(6, 7);
    write_output<std::uint8_t>(state, u8);
    EXPECT_EQ(u8, std::vector<std::uint8_t>(6, 128));
    std::vector<std::uint16_t> u16(6, 7);
    write_output<std::uint16_t>(state, u16);
    EXPECT_EQ(u16, std::vector<std::uint16_t>(6, 32768));
}

TEST(WriteOutput, BuffersGrowOnceForALargeDeviceBufferAndNeverShrink) {
    Rig rig;
    auto state = rig.state(2);
    // The sizes are in samples, two to a frame. The middle buffer is smaller than the first but
    // far larger than the second, so shrinking after the small one would force another growth.
    std::vector<float> big(2 * 10000), small(2 * 300), middle(2 * 9000);
    write_output<float>(state, big);
    EXPECT_EQ(state.left.size(), 10000u);
    EXPECT_EQ(state.right.size(), 10000u);
    // Taken after the first call, which is allowed to allocate. From here on the address must stay
    // the same, as the two later buffers fit in 10000 frames.
    const float* storage = state.left.data();
    write_output<float>(state, small);
    write_output<float>(state, middle);
    EXPECT_EQ(state.left.size(), 10000u);
    EXPECT_EQ(state.left.data(), storage) << "no new allocation after growing";
    EXPECT_EQ(rig.callbacks->load(), 3u);
    // The engine renders exactly the frames each buffer holds.
    rig.shared->with([](FakeEngine& e) {
        // The storage stays at 10000 frames, so the engine has to be given spans cut to the
        // current buffer. Rendering all of the storage would move the engine 10000 frames on for a
        // buffer of 300.
        EXPECT_EQ(e.render_sizes, (std::vector<std::size_t>{10000, 300, 9000}));
    });
}

// The id "card" is the key under which the tests look up the host's record, wait for its streams
// and make them fail.
VirtualDeviceSpec device(SampleFormat format, std::uint32_t rate = 48000) {
    VirtualDeviceSpec device_spec;
    device_spec.id = "card";
    device_spec.description = "Sound card";
    device_spec.format = format;
    device_spec.sample_rate = rate;
    return device_spec;
}

// Each row opens the host's default device and lists the buffer sizes the host was asked for, in
// order. An empty list means that the open gave up before trying to build a stream. In the last
// row the request for 256 frames is refused and a second one without a fixed size succeeds, so the
// open as a whole reports no error.
TEST(OpenOutput, FailuresAndTheBufferFallback) {
    struct Case {
        const char* what;
        VirtualDeviceSpec device_spec;
        const char* error; // nullptr: opens
        std::vector<std::optional<std::uint32_t>> requests;
    };
    auto no_config = device(SampleFormat::F32);
    // This text comes back behind the prefix "no output format: ", so the cause given by the
    // device stays readable in the error.
    no_config.config_error = "Device does not support output";
    auto refuses = device(SampleFormat::I16);
    refuses.refuses_fixed_buffer = true;
    const Case cases[] = {
        {"f32", device(SampleFormat::F32), nullptr, {256}},
        {"f64", device(SampleFormat::F64), nullptr, {256}},
        {"no configuration", no_config, "no output format: Device does not support output", {}},
        {"24-bit", device(SampleFormat::I24, 96000), "unsupported sample format i24", {}},
        {"dsd", device(SampleFormat::DsdU32), "unsupported sample format dsdu32", {}},
        {"refuses 256 frames", refuses, nullptr, {256, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The Rig and the host are new for each row, since the rates and build requests compared
        // below add up over the life of their objects.
        Rig rig;
        VirtualHost host;
        host.add_device(c.device_spec);
        auto dev = host.default_output_device();
        auto opened = open_output(*dev, rig.link, rig.failed, rig.callbacks);
        ASSERT_EQ(opened.ok(), c.error == nullptr);
        if (!opened.ok()) {
            EXPECT_EQ(opened.error(), c.error);
        } else {
            EXPECT_EQ(opened->sample_rate, c.device_spec.sample_rate);
        }
        std::vector<std::optional<std::uint32_t>> requests;
        // The retry may change only the buffer size. Channels and sample rate must be the device's
        // own in every request.
        for (auto& r : host.record("card").build_requests) {
            requests.push_back(r.buffer_frames);
            EXPECT_EQ(r.channels, c.device_spec.channels);
            EXPECT_EQ(r.sample_rate, c.device_spec.sample_rate);
        }
        EXPECT_EQ(requests, c.requests);
        // The engine follows the device's rate whenever its configuration could be read,
        // also when the build then fails.
        const auto rates = rig.shared->with([](FakeEngine& e) { return e.rates; });
        if (c.device_spec.config_error) {
            EXPECT_TRUE(rates.empty());
        } else {
            // One entry is expected even in the row with two build requests, so the retry does not
            // set the rate again. The 24-bit row uses 96000, which shows that the rate comes from
            // the device and is set although its format is then refused.
            EXPECT_EQ(rates, std::vector<std::uint32_t>{c.device_spec.sample_rate});
        }
    }
}

// Called directly, build_stream makes one attempt and returns the refusal. Trying again without a
// fixed size is left to open_output.
TEST(BuildStream, LibraryRefusalIsReportedWithItsText) {
    Rig rig;
    VirtualHost host;
    auto device_spec = device(SampleFormat::I16);
    device_spec.refuses_fixed_buffer = true;
    host.add_device(device_spec);
    auto built = build_stream(*host.default_output_device(), {2, 48000, 256}, SampleFormat::I16,
                              rig.link, rig.failed, rig.callbacks);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(),
              "could not open audio output: the device does not take a fixed buffer size");
}

// With one channel, 0.5 and -0.5 average to 0, so every u16 sample must be the midpoint 32768.
TEST(BuildStream, StreamRendersIntoTheDeviceFormatAndItsErrorRaisesTheFlag) {
    Rig rig;
    rig.constant(0.5f, -0.5f);
    VirtualHost host;
    auto device_spec = device(SampleFormat::U16);
    device_spec.channels = 1;
    host.add_device(device_spec);
    auto built = build_stream(*host.default_output_device(), {1, 48000, 64}, SampleFormat::U16,
                              rig.link, rig.failed, rig.callbacks);
    ASSERT_TRUE(built.ok()) << built.error();
    ASSERT_TRUE((*built)->play().ok());
    // Waiting for a second buffer shows that the stream keeps asking for data after the first. The
    // comparison below still expects 64 samples, the size of one buffer.
    ASSERT_TRUE(host.wait_for("card", [](auto& r) { return r.buffers >= 2; }));
    EXPECT_EQ(platform::audio::samples_of<std::uint16_t>(host.record("card")),
              std::vector<std::uint16_t>(64, 32768));
    EXPECT_GE(rig.callbacks->load(), 2u);
    // Checked before the failure is triggered, so that the flag seen at the end can only come from
    // the stream's error.
    EXPECT_FALSE(rig.failed->load());
    host.fail_streams("card");
    ASSERT_TRUE(host.wait_for("card", [](auto& r) { return !r.playing; }));
    // Read without a further wait: the test relies on the flag being up by the time the record
    // says the stream has stopped playing.
    EXPECT_TRUE(rig.failed->load());
}

} // namespace
} // namespace core::audio
