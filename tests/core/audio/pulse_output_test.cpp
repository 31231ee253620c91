// The audio output on real PulseAudio servers: what the engine renders is heard on the
// default sink's monitor, the thread follows a change of the default sink and the loss of
// every sink, and the stream is corked once the sound has been over for 5 s.
#include "core/audio/audio_thread.h"
#include "tests/core/audio/fake_engine.h"
#include "tests/platform/audio/pulse_helpers.h"

#include <gtest/gtest.h>

namespace core::audio {
namespace {

using namespace std::chrono_literals;
using tinklet_test::eventually;
using tinklet_test::MonitorRecording;
using tinklet_test::PrivatePulse;

class PulseOutputTest : public ::testing::Test {
  protected:
    AudioStatus status() { return audio_status(*handle); }
    bool status_is(const std::function<bool(const AudioStatus&)>& done) {
        return eventually([&] { return done(status()); });
    }
    void start() { handle.emplace(start_audio(engine)); }
    void play() {
        engine->with([](FakeEngine& e) { e.play_tone(48000); });
        wake_audio(*handle);
    }

    std::shared_ptr<FakeSharedEngine> engine = std::make_shared<FakeSharedEngine>();
    std::optional<AudioHandle> handle;
};

TEST_F(PulseOutputTest, SoundReachesTheDefaultSinkAndTheStatusNamesIt) {
    const char* server = std::getenv("PULSE_SERVER");
    if (server == nullptr) GTEST_SKIP() << "no PULSE_SERVER: run inside scripts/testenv";
    MonitorRecording recording(server, "tinklet_a", 48000);
    start();
    ASSERT_TRUE(status_is([](auto& s) { return s.device == "Tinklet_Test_A"; }));
    EXPECT_EQ(status().sample_rate, 48000u);
    EXPECT_EQ(status().error, std::nullopt);
    EXPECT_FALSE(status().running);
    std::this_thread::sleep_for(2500ms); // the null sink's first 2 s block
    play();
    ASSERT_TRUE(status_is([](auto& s) { return s.running; }));
    EXPECT_TRUE(recording.wait_for_sound(3000));
    EXPECT_GT(handle->callbacks->load(), 0u);
    EXPECT_EQ(engine->with([](FakeEngine& e) { return e.rates; }),
              std::vector<std::uint32_t>{48000});
}

TEST_F(PulseOutputTest, FollowsTheDefaultSinkAndReportsWhenNoneIsLeft) {
    PrivatePulse server({{"first", 48000}, {"second", 44100}});
    setenv("PULSE_SERVER", server.server().c_str(), 1);
    start();
    play();
    ASSERT_TRUE(status_is([](auto& s) { return s.running && s.device == "first_description"; }));
    MonitorRecording recording(server.server(), "second", 44100);
    std::this_thread::sleep_for(2500ms);
    ASSERT_EQ(server.pactl({"set-default-sink", "second"}), 0);
    ASSERT_TRUE(status_is([](auto& s) { return s.running && s.device == "second_description"; }));
    EXPECT_EQ(status().sample_rate, 44100u);
    EXPECT_TRUE(recording.wait_for_sound(3000));

    ASSERT_EQ(server.pactl({"unload-module", "module-null-sink"}), 0);
    const AudioStatus none{"second_description", 44100, false, "no audio output device"};
    ASSERT_TRUE(status_is([&](auto& s) { return s == none; })) << status().device;
}

TEST_F(PulseOutputTest, StreamIsCorkedFiveSecondsAfterTheSoundEnds) {
    PrivatePulse server({{"speaker", 48000}});
    setenv("PULSE_SERVER", server.server().c_str(), 1);
    start();
    play();
    ASSERT_TRUE(status_is([](auto& s) { return s.running; }));
    auto corked = [&] {
        return server.pactl_output({"list", "sink-inputs"}).find("Corked: yes") !=
               std::string::npos;
    };
    EXPECT_FALSE(corked());
    engine->with([](FakeEngine& e) { e.go_quiet(); });
    const auto quiet = std::chrono::steady_clock::now();
    ASSERT_TRUE(status_is([](auto& s) { return !s.running; }));
    EXPECT_GE(std::chrono::steady_clock::now() - quiet, 4s);
    EXPECT_TRUE(eventually(corked));
    EXPECT_TRUE(handle->paused->load());
}

} // namespace
} // namespace core::audio
