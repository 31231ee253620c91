// The audio thread on virtual devices, with a clock the test drives and short passes: opening,
// the status it publishes, reopening on device changes and failures, the 5 s silence rule
// and the wake channel.
#include "core/audio/audio_thread.h"
#include "platform/audio/virtual_host.h"
#include "tests/core/audio/fake_engine.h"
#include "tests/support/eventually.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace core::audio {
namespace {

using namespace std::chrono_literals;
using platform::audio::SampleFormat;
using platform::audio::VirtualDeviceRecord;
using platform::audio::VirtualDeviceSpec;
using platform::audio::VirtualHost;
using ::test_support::eventually;

VirtualDeviceSpec device(std::string id, std::string description, std::uint32_t rate = 48000,
                         SampleFormat format = SampleFormat::I16) {
    VirtualDeviceSpec device_spec;
    device_spec.id = std::move(id);
    device_spec.description = std::move(description);
    device_spec.sample_rate = rate;
    device_spec.format = format;
    device_spec.default_buffer_frames = 480;
    return device_spec;
}

class AudioThreadTest : public ::testing::Test {
  protected:
    void start(std::chrono::steady_clock::duration pass = 20ms) {
        AudioOptions options;
        options.host = host;
        // The detached thread may outlive the test: it shares the clock, never the fixture.
        options.now = [clock = clock] {
            return std::chrono::steady_clock::time_point{} + clock->load();
        };
        options.pass_interval = pass;
        handle.emplace(start_audio(link_engine(engine), options));
    }
    void advance(std::chrono::milliseconds by) { clock->store(clock->load() + by); }
    AudioStatus status() { return audio_status(*handle); }
    bool status_is(const std::function<bool(const AudioStatus&)>& done) {
        return eventually([&] { return done(status()); });
    }
    VirtualDeviceRecord record(std::string_view id) { return host->record(id); }
    template <class F> auto with_engine(F&& f) { return engine->with(std::forward<F>(f)); }
    // Waits until the thread has made n more passes.
    void passes(int n) {
        const auto seen = [&] {
            return with_engine([](FakeEngine& e) { return e.silence_checks; });
        };
        const auto target = seen() + static_cast<std::uint64_t>(n);
        ASSERT_TRUE(eventually([&] { return seen() >= target; }));
    }

    std::shared_ptr<VirtualHost> host = std::make_shared<VirtualHost>();
    std::shared_ptr<FakeSharedEngine> engine = std::make_shared<FakeSharedEngine>();
    std::shared_ptr<std::atomic<std::chrono::milliseconds>> clock =
        std::make_shared<std::atomic<std::chrono::milliseconds>>(1000h);
    std::optional<AudioHandle> handle;
};

TEST_F(AudioThreadTest, SilentStartOpensPausedAndStaysPaused) {
    host->add_device(device("speaker", "Desk speaker"));
    start();
    const AudioStatus opened{"Desk speaker", 48000, false, std::nullopt};
    ASSERT_TRUE(status_is([&](auto& s) { return s == opened; })) << status().device;
    passes(10);
    EXPECT_EQ(status(), opened);
    const auto r = record("speaker");
    EXPECT_EQ(r.streams_built, 1u);
    EXPECT_EQ(r.plays, 0u);
    EXPECT_GE(r.pauses, 1u);
    EXPECT_TRUE(handle->paused->load());
    EXPECT_EQ(r.build_requests.front().buffer_frames, std::optional<std::uint32_t>(256));
    EXPECT_EQ(with_engine([](FakeEngine& e) { return e.rates; }),
              std::vector<std::uint32_t>{48000});
}

TEST_F(AudioThreadTest, PlaysWhileThereIsSoundAndPausesAfterFiveSecondsOfSilence) {
    host->add_device(device("speaker", "Desk speaker"));
    with_engine([](FakeEngine& e) { e.play_tone(48000); });
    start();
    ASSERT_TRUE(status_is([](auto& s) { return s.running; }));
    EXPECT_FALSE(handle->paused->load());
    ASSERT_TRUE(host->wait_for("speaker", [](auto& r) { return r.buffers >= 3; }));
    EXPECT_GE(handle->callbacks->load(), 3u);

    with_engine([](FakeEngine& e) { e.go_quiet(); });
    passes(3);
    advance(4900ms);
    passes(10);
    EXPECT_TRUE(status().running) << "still within 5 s of the last sound";
    // A sound within the 5 s starts the count again once it ends.
    with_engine([](FakeEngine& e) { e.play_tone(48000); });
    passes(3);
    with_engine([](FakeEngine& e) { e.go_quiet(); });
    passes(3);
    advance(4900ms);
    passes(10);
    EXPECT_TRUE(status().running);
    advance(200ms);
    ASSERT_TRUE(status_is([](auto& s) { return !s.running; }));
    EXPECT_TRUE(handle->paused->load());
    EXPECT_FALSE(record("speaker").playing);
    const auto buffers = record("speaker").buffers;
    passes(10);
    EXPECT_LE(record("speaker").buffers, buffers + 1) << "a paused stream is not fed";
    EXPECT_EQ(record("speaker").streams_built, 1u);
}

TEST_F(AudioThreadTest, WakePlaysAtOnceWithoutWaitingForThePass) {
    host->add_device(device("speaker", "Desk speaker"));
    start(1h); // nothing but a wake can make it play
    ASSERT_TRUE(status_is([](auto& s) { return s.device == "Desk speaker"; }));
    EXPECT_FALSE(status().running);
    wake_audio(*handle);
    ASSERT_TRUE(status_is([](auto& s) { return s.running; }));
    EXPECT_FALSE(handle->paused->load());
    EXPECT_EQ(record("speaker").plays, 1u);
    wake_audio(*handle); // playing: nothing is sent
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(record("speaker").plays, 1u);
}

TEST_F(AudioThreadTest, ReopensOnDeviceChangeAndStreamFailure) {
    host->add_device(device("speaker", "Desk speaker", 48000));
    with_engine([](FakeEngine& e) { e.play_tone(48000); });
    start();
    ASSERT_TRUE(status_is([](auto& s) { return s.running && s.device == "Desk speaker"; }));
    const auto before = handle->callbacks->load();

    host->add_device(device("headset", "Headset", 44100, SampleFormat::F32));
    ASSERT_TRUE(status_is([](auto& s) { return s.running && s.device == "Headset"; }));
    EXPECT_EQ(status().sample_rate, 44100u);
    EXPECT_TRUE(eventually([&] { return record("speaker").open_streams == 0; }));
    EXPECT_EQ(with_engine([](FakeEngine& e) { return e.rates; }),
              (std::vector<std::uint32_t>{48000, 44100}));

    host->fail_streams("headset");
    ASSERT_TRUE(eventually([&] { return record("headset").streams_built == 2; }));
    ASSERT_TRUE(status_is([](auto& s) { return s.running; }));
    EXPECT_EQ(record("headset").open_streams, 1u);
    EXPECT_GE(handle->callbacks->load(), before) << "the counter is never reset";

    // The default vanishes with a failing stream: the next device opens once, not twice.
    host->remove_device("headset");
    host->set_default("speaker");
    ASSERT_TRUE(status_is([](auto& s) { return s.running && s.device == "Desk speaker"; }));
    passes(10);
    EXPECT_EQ(record("speaker").streams_built, 2u);
    EXPECT_EQ(status().error, std::nullopt);
}

// Keys typed while no stream played them must not all sound at the next open: the typed
// notes are cut when a stream opens after a pass without one or after a failed stream, but
// not when the stream just moves to another device.
TEST_F(AudioThreadTest, TypedNotesAreCutWhenAStreamOpensAfterATimeWithoutOne) {
    const auto cuts = [&] { return with_engine([](FakeEngine& e) { return e.cuts; }); };
    host->add_device(device("speaker", "Desk speaker"));
    with_engine([](FakeEngine& e) { e.play_tone(48000); });
    start();
    ASSERT_TRUE(status_is([](auto& s) { return s.running && s.device == "Desk speaker"; }));
    EXPECT_EQ(cuts(), 0) << "the first open follows no silence";

    host->add_device(device("headset", "Headset"));
    ASSERT_TRUE(status_is([](auto& s) { return s.running && s.device == "Headset"; }));
    passes(3);
    EXPECT_EQ(cuts(), 0) << "a device change leaves no gap";

    host->fail_streams("headset");
    ASSERT_TRUE(eventually([&] { return record("headset").streams_built == 2; }));
    EXPECT_EQ(cuts(), 1);

    host->remove_device("headset");
    host->remove_device("speaker");
    ASSERT_TRUE(status_is([](auto& s) { return s.error == NO_DEVICE_TEXT; }));
    passes(3);
    host->add_device(device("speaker", "Desk speaker"));
    ASSERT_TRUE(status_is([](auto& s) { return s.running && s.device == "Desk speaker"; }));
    EXPECT_EQ(cuts(), 2);
    passes(3);
    EXPECT_EQ(cuts(), 2) << "once per open";
}

TEST_F(AudioThreadTest, NoDeviceKeepsTheLastDeviceAndRate) {
    start();
    const AudioStatus none{"", 0, false, "no audio output device"};
    ASSERT_TRUE(status_is([&](auto& s) { return s == none; }));
    host->add_device(device("speaker", "Desk speaker", 96000));
    ASSERT_TRUE(status_is([](auto& s) { return s.device == "Desk speaker" && !s.error; }));
    host->remove_device("speaker");
    const AudioStatus gone{"Desk speaker", 96000, false, "no audio output device"};
    ASSERT_TRUE(status_is([&](auto& s) { return s == gone; }));
    EXPECT_TRUE(handle->paused->load());
}

TEST_F(AudioThreadTest, LabelFallsBackToTheIdentifierAndAnUnreadableIdentifierIsStable) {
    struct Case {
        bool id_fails, description_fails;
        const char* label;
    };
    const Case cases[] = {{false, false, "Desk speaker"},
                          {false, true, "speaker"},
                          {true, false, "Desk speaker"},
                          {true, true, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        host = std::make_shared<VirtualHost>();
        auto device_spec = device("speaker", "Desk speaker");
        device_spec.id_fails = c.id_fails;
        device_spec.description_fails = c.description_fails;
        host->add_device(device_spec);
        start();
        ASSERT_TRUE(status_is([](auto& s) { return s.sample_rate == 48000; }));
        EXPECT_EQ(status().device, c.label);
        passes(10);
        EXPECT_EQ(record("speaker").streams_built, 1u) << "the stream stays open";
        handle.reset();
    }
}

TEST_F(AudioThreadTest, UnsupportedFormatIsRetriedEveryPass) {
    host->add_device(device("studio", "Studio card", 96000, SampleFormat::I24));
    start();
    ASSERT_TRUE(status_is([](auto& s) { return s.error == "unsupported sample format i24"; }));
    EXPECT_FALSE(status().running);
    ASSERT_TRUE(
        eventually([&] { return with_engine([](FakeEngine& e) { return e.rates.size(); }) >= 3; }));
    EXPECT_EQ(record("studio").streams_built, 0u);
}

TEST_F(AudioThreadTest, RefusedSmallBufferFallsBackToTheDefaultWithNoError) {
    auto device_spec = device("speaker", "Desk speaker");
    device_spec.refuses_fixed_buffer = true;
    host->add_device(device_spec);
    with_engine([](FakeEngine& e) { e.play_tone(48000); });
    start();
    ASSERT_TRUE(status_is([](auto& s) { return s.running; }));
    EXPECT_EQ(status().error, std::nullopt);
    ASSERT_TRUE(host->wait_for("speaker", [](auto& r) { return r.buffers >= 1; }));
    const auto r = record("speaker");
    ASSERT_EQ(r.build_requests.size(), 2u);
    EXPECT_EQ(r.build_requests[1].buffer_frames, std::nullopt);
    EXPECT_EQ(samples_of<std::int16_t>(r).size(), 2u * 480);
}

TEST_F(AudioThreadTest, RefusedPlayReopensTheStreamEveryPass) {
    auto device_spec = device("speaker", "Desk speaker");
    device_spec.play_fails = true;
    host->add_device(device_spec);
    with_engine([](FakeEngine& e) { e.play_tone(48000); });
    start();
    ASSERT_TRUE(eventually([&] { return record("speaker").streams_built >= 3; }));
    EXPECT_FALSE(status().running);
    EXPECT_EQ(status().error, std::nullopt) << "a failure of an open stream is not shown";
    host->set_play_fails("speaker", false);
    ASSERT_TRUE(status_is([](auto& s) { return s.running; }));
}

// A thread that cannot be made ends the program with status 101 and says why. The thread's
// stack cannot be mapped once the address space is capped at what the process already uses
// (under the sanitizers too: their shadow memory is reserved at start and counts as used).
TEST(AudioThreadDeathTest, AThreadThatCannotBeStartedEndsTheProgramWithStatus101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto start_without_address_space = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        long kilobytes = 0;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0) kilobytes = std::atol(line.c_str() + 7);
        const rlim_t cap = static_cast<rlim_t>(kilobytes + 1024) * 1024;
        const rlimit limit{cap, cap};
        setrlimit(RLIMIT_AS, &limit);
        AudioOptions options;
        options.host = std::make_shared<VirtualHost>();
        (void)start_audio(link_engine(std::make_shared<FakeSharedEngine>()), options);
        std::_Exit(0);
    };
    EXPECT_EXIT(start_without_address_space(), ::testing::ExitedWithCode(101),
                "^audio thread starts: .+");
}

TEST_F(AudioThreadTest, ThreadEndsWhenTheLastSenderIsGone) {
    host->add_device(device("speaker", "Desk speaker"));
    start(1h);
    ASSERT_TRUE(eventually([&] { return record("speaker").open_streams == 1; }));
    WakeSender copy = handle->wake;
    handle.reset();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(record("speaker").open_streams, 1u) << "a sender is still alive";
    { WakeSender gone = std::move(copy); }
    EXPECT_TRUE(eventually([&] { return record("speaker").open_streams == 0; }));
}

} // namespace
} // namespace core::audio
