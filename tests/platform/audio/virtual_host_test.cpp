// The virtual devices that stand in for a sound card: formats, pacing, and every failure
// they can be told to show.
#include "platform/audio/virtual_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace platform::audio {
namespace {

using namespace std::chrono_literals;

// Drives a VirtualHost through its public calls and compares what streams do with what the host
// recorded about them. The stream tests add the speaker() spec to a fresh host, build a stream on
// the default device and start it with play(). Callbacks run while the test thread sleeps or
// waits, so the counters they share are atomic. Progress is awaited with wait_for on the device's
// record, while plain sleeps show that nothing further happens. Callbacks capture locals by
// reference, so those locals are declared before the stream and outlive it.
TEST(SampleFormat, ShortNamesAndSizes) {
    struct Case {
        SampleFormat format;
        const char* name;
        std::size_t bytes;
    };
    const Case cases[] = {
        {SampleFormat::I8, "i8", 1},         {SampleFormat::I16, "i16", 2},
        {SampleFormat::I24, "i24", 3},       {SampleFormat::I32, "i32", 4},
        {SampleFormat::I64, "i64", 8},       {SampleFormat::U8, "u8", 1},
        {SampleFormat::U16, "u16", 2},       {SampleFormat::U24, "u24", 3},
        {SampleFormat::U32, "u32", 4},       {SampleFormat::U64, "u64", 8},
        {SampleFormat::F32, "f32", 4},       {SampleFormat::F64, "f64", 8},
        {SampleFormat::DsdU8, "dsdu8", 1},   {SampleFormat::DsdU16, "dsdu16", 2},
        {SampleFormat::DsdU32, "dsdu32", 4},
    };
    // Ties the table to ALL_SAMPLE_FORMATS: a format added there without a row here fails the test
    // instead of going unchecked.
    ASSERT_EQ(std::size(cases), std::size(ALL_SAMPLE_FORMATS));
    for (const auto& c : cases) {
        EXPECT_EQ(sample_format_name(c.format), c.name);
        EXPECT_EQ(sample_format_bytes(c.format), c.bytes) << c.name;
    }
}

// Returned by value, so a test can alter its own copy. The default buffer of 480 frames at 48000
// Hz lasts 10 ms.
VirtualDeviceSpec speaker() {
    VirtualDeviceSpec device_spec;
    device_spec.id = "speaker";
    device_spec.description = "Desk speaker";
    device_spec.channels = 2;
    device_spec.sample_rate = 48000;
    device_spec.format = SampleFormat::I16;
    device_spec.default_buffer_frames = 480;
    return device_spec;
}

TEST(VirtualHost, StreamCallsBackOnlyWhilePlayingWithBuffersOfItsSize) {
    VirtualHost host;
    EXPECT_EQ(host.default_output_device(), nullptr);
    host.add_device(speaker());
    auto device = host.default_output_device();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->id().value(), "speaker");
    EXPECT_EQ(device->description().value(), "Desk speaker");
    auto config = device->default_output_config();
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config->channels, 2);
    EXPECT_EQ(config->sample_rate, 48000u);
    EXPECT_EQ(config->sample_format, SampleFormat::I16);

    std::atomic<std::size_t> samples{0};
    std::atomic<int> calls{0};
    // Asks for 256 frames where the device's default is 480, so the sample count seen later proves
    // that the request was honoured.
    auto stream = device->build_output_stream(
        {2, 48000, 256}, SampleFormat::I16,
        [&](const OutputBuffer& buffer) {
            samples = buffer.samples();
            for (auto& s : buffer.as<std::int16_t>())
                s = 7;
            ++calls;
        },
        nullptr);
    ASSERT_TRUE(stream.ok()) << stream.error();
    // At real-time pace a 256-frame buffer lasts about 5.3 ms, so a running stream would have
    // called back about nine times by now.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls, 0) << "a stream is built paused";

    ASSERT_TRUE((*stream)->play().ok());
    ASSERT_TRUE(host.wait_for("speaker", [](auto& r) { return r.buffers >= 5; }));
    // Samples are counted across channels: 256 frames times 2 channels is 512.
    EXPECT_EQ(samples, 512u);
    const auto record = host.record("speaker");
    // At least five buffers have gone by, yet the record holds 512 samples, so it keeps one
    // buffer's content and not the whole output.
    EXPECT_EQ(samples_of<std::int16_t>(record), std::vector<std::int16_t>(512, 7));
    EXPECT_TRUE(record.playing);

    ASSERT_TRUE((*stream)->pause().ok());
    const int after_pause = calls;
    std::this_thread::sleep_for(100ms);
    // A callback already under way when pause() returned may still finish, hence the allowance of
    // one. A stream still running would add about eighteen in 100 ms.
    EXPECT_LE(calls, after_pause + 1);
    EXPECT_FALSE(host.record("speaker").playing);

    // Resets the pointer held inside the Result, which destroys the stream; the host must have
    // dropped it from its count by the next line.
    stream->reset();
    EXPECT_EQ(host.record("speaker").open_streams, 0u);
}

TEST(VirtualHost, FailuresOnCue) {
    // A row makes at most one change to the spec and says which of six calls must still succeed,
    // which shows that one failure does not spill into the others.
    struct Case {
        const char* what;
        void (*arrange)(VirtualDeviceSpec&);
        bool id_ok, description_ok, config_ok, fixed_build_ok, default_build_ok, play_ok;
    };
    const Case cases[] = {
        {"healthy", [](VirtualDeviceSpec&) {}, true, true, true, true, true, true},
        {"unreadable id", [](VirtualDeviceSpec& s) { s.id_fails = true; }, false, true, true, true,
         true, true},
        {"unreadable description", [](VirtualDeviceSpec& s) { s.description_fails = true; }, true,
         false, true, true, true, true},
        {"no configuration",
         [](VirtualDeviceSpec& s) { s.config_error = "Device does not support output"; }, true,
         true, false, true, true, true},
        {"refuses fixed buffers", [](VirtualDeviceSpec& s) { s.refuses_fixed_buffer = true; }, true,
         true, true, false, true, true},
        {"refuses to play", [](VirtualDeviceSpec& s) { s.play_fails = true; }, true, true, true,
         true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new host for each row keeps the record down to this row's two build requests.
        VirtualHost host;
        auto device_spec = speaker();
        c.arrange(device_spec);
        host.add_device(device_spec);
        auto device = host.default_output_device();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->id().ok(), c.id_ok);
        EXPECT_EQ(device->description().ok(), c.description_ok);
        auto config = device->default_output_config();
        EXPECT_EQ(config.ok(), c.config_ok);
        if (!config.ok()) {
            EXPECT_EQ(config.error(), "Device does not support output");
        }
        auto fixed = device->build_output_stream(
            {2, 48000, 256}, SampleFormat::I16, [](const OutputBuffer&) {}, nullptr);
        EXPECT_EQ(fixed.ok(), c.fixed_build_ok);
        auto by_default = device->build_output_stream(
            {2, 48000, std::nullopt}, SampleFormat::I16, [](const OutputBuffer&) {}, nullptr);
        // Must stop here on a mismatch, because the next line dereferences the stream.
        ASSERT_EQ(by_default.ok(), c.default_build_ok);
        EXPECT_EQ((*by_default)->play().ok(), c.play_ok);
        const auto record = host.record("speaker");
        // Refused builds are recorded too: in the "refuses fixed buffers" row the first build
        // fails, yet both requests are listed in call order.
        ASSERT_EQ(record.build_requests.size(), 2u);
        EXPECT_EQ(record.build_requests[0].buffer_frames, std::optional<std::uint32_t>(256));
        EXPECT_EQ(record.build_requests[1].buffer_frames, std::nullopt);
    }
}

TEST(VirtualHost, ErrorOnCueAndRemovalReportOnceFromTheDeviceThread) {
    VirtualHost host;
    host.add_device(speaker());
    auto spare = speaker();
    spare.id = "spare";
    host.add_device(spare);
    host.set_default("speaker");

    std::atomic<int> errors{0};
    std::atomic<bool> on_caller_thread{false};
    const auto caller = std::this_thread::get_id();
    auto make = [&] {
        // The stream asks for F32 although the device's own format is I16, and the build must
        // still succeed.
        auto stream = host.default_output_device()->build_output_stream(
            {2, 48000, 64}, SampleFormat::F32, [](const OutputBuffer&) {},
            [&](const StreamError&) {
                // Or-ing with the old value makes the flag stick: one report on the caller's
                // thread is enough to fail the test.
                on_caller_thread = on_caller_thread || std::this_thread::get_id() == caller;
                ++errors;
            });
        EXPECT_TRUE(stream.ok());
        EXPECT_TRUE((*stream)->play().ok());
        return std::move(stream.value());
    };

    auto first = make();
    host.fail_streams("speaker");
    // The second cue reaches a stream that has already failed and must not add a report, so the
    // count stays at 1.
    host.fail_streams("speaker");
    ASSERT_TRUE(host.wait_for("speaker", [](auto& r) { return !r.playing; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(errors, 1);
    const auto buffers = host.record("speaker").buffers;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(host.record("speaker").buffers, buffers) << "a failed stream stays quiet";

    auto second = make();
    // The failed first stream is still held here. Only the second may report the removal, which
    // takes the count from 1 to 2.
    host.remove_device("speaker");
    EXPECT_TRUE(host.wait_for("speaker", [](auto& r) { return !r.playing; }));
    // The spare device is not promoted by itself; there is no default until set_default names one.
    EXPECT_TRUE(host.default_output_device() == nullptr);
    host.set_default("spare");
    ASSERT_NE(host.default_output_device(), nullptr);
    EXPECT_EQ(host.default_output_device()->id().value(), "spare");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(errors, 2);
    EXPECT_FALSE(on_caller_thread);
}

} // namespace
} // namespace platform::audio
