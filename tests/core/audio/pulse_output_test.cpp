// The audio output on real PulseAudio servers: a key played on the real engine is heard on
// the default sink's monitor, the thread follows a change of the default sink and the loss
// of every sink, the stream is corked once the sound has been over for 5 s, and keys typed
// while the server is gone stay silent when it returns.
#include "core/audio/audio_thread.h"
#include "core/engine/shared_engine.h"
#include "tests/core/audio/fake_engine.h"
#include "tests/core/audio/peak_link.h"
#include "tests/platform/audio/pulse_helpers.h"
#include "tests/support/engine_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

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

// The real engine with the bundled SoundFont, behind its one lock.
class RealEngine {
  public:
    RealEngine()
        : shared(std::make_shared<engine::SharedEngine>(
              engine::Engine(tinklet::testing::bundled_soundfont(), 44100))) {}
    void press(AudioHandle& handle) {
        const bool sounding = shared->with(
            [](engine::Engine& e) { return e.key_down(KEY).has_value() && !e.is_silent(); });
        EXPECT_TRUE(sounding);
        wake_audio(handle);
    }
    void release() {
        shared->with([](engine::Engine& e) { e.key_up(KEY); });
    }
    std::uint32_t rate() {
        return shared->with([](engine::Engine& e) { return e.sample_rate(); });
    }
    static constexpr quillet::KeyCode KEY = 29;
    engine::SharedEnginePtr shared;
};

// The names of this process's threads.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

TEST_F(PulseOutputTest, AKeyIsHeardOnTheDefaultSinkAndTheStatusNamesIt) {
    const char* server = std::getenv("PULSE_SERVER");
    if (server == nullptr) GTEST_SKIP() << "no PULSE_SERVER: run inside scripts/testenv";
    RealEngine real;
    MonitorRecording recording(server, "tinklet_a", 48000);
    handle.emplace(start_audio(real.shared));
    const AudioStatus opened{"Tinklet_Test_A", 48000, false, std::nullopt};
    ASSERT_TRUE(status_is([&](auto& s) { return s == opened; }));
    EXPECT_EQ(real.rate(), 48000u);
    // The sound server's connection has its own thread and leaves the audio thread its name.
    const auto names = thread_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "audio"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "audio-device"), 1);
    std::this_thread::sleep_for(2500ms); // the null sink's first 2 s block
    real.press(*handle);
    ASSERT_TRUE(status_is([](auto& s) { return s.running; }));
    EXPECT_TRUE(recording.wait_for_sound(300));
    EXPECT_GT(handle->callbacks->load(), 0u);
    real.release();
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

// The stream is corked 5 s after the sound ends, and a corked stream lets the sink sleep (as
// every desktop's server suspends idle sinks).
TEST_F(PulseOutputTest, StreamIsCorkedFiveSecondsAfterTheSoundEndsAndTheSinkSuspends) {
    PrivatePulse server({{"speaker", 48000}});
    setenv("PULSE_SERVER", server.server().c_str(), 1);
    ASSERT_EQ(server.pactl({"load-module", "module-suspend-on-idle", "timeout=1"}), 0);
    RealEngine real;
    handle.emplace(start_audio(real.shared));
    ASSERT_TRUE(status_is([](auto& s) { return s.device == "speaker_description"; }));
    real.press(*handle);
    ASSERT_TRUE(status_is([](auto& s) { return s.running; }));
    auto corked = [&] {
        return server.pactl_output({"list", "sink-inputs"}).find("Corked: yes") !=
               std::string::npos;
    };
    auto sink_state = [&] { return server.pactl_output({"list", "sinks", "short"}); };
    EXPECT_FALSE(corked());
    EXPECT_NE(sink_state().find("RUNNING"), std::string::npos) << sink_state();
    real.release();
    ASSERT_TRUE(
        eventually([&] { return real.shared->with([](auto& e) { return e.is_silent(); }); }));
    const auto quiet = std::chrono::steady_clock::now();
    ASSERT_TRUE(status_is([](auto& s) { return !s.running; }));
    EXPECT_GE(std::chrono::steady_clock::now() - quiet, 4s);
    EXPECT_TRUE(eventually(corked));
    EXPECT_TRUE(handle->paused->load());
    // Paused means no device buffers at all.
    const auto callbacks = handle->callbacks->load();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(handle->callbacks->load(), callbacks);
    EXPECT_TRUE(eventually([&] { return sink_state().find("SUSPENDED") != std::string::npos; }))
        << sink_state();
}

// The sound server killed, keys typed until a new one runs: when the stream comes back, the
// notes of those keys are not all played at once, and the next key sounds as usual.
TEST_F(PulseOutputTest, KeysTypedWhileTheServerIsGoneDoNotBurstOutWhenItReturns) {
    std::optional<PrivatePulse> server;
    server.emplace(std::vector<std::pair<std::string, std::uint32_t>>{{"speaker", 48000}});
    setenv("PULSE_SERVER", server->server().c_str(), 1);
    RealEngine real;
    auto link = std::make_shared<PeakLink>(real.shared);
    handle.emplace(start_audio(link, default_audio_options()));
    ASSERT_TRUE(status_is([](auto& s) { return s.device == "speaker_description"; }));
    real.press(*handle);
    ASSERT_TRUE(status_is([](auto& s) { return s.running; }));
    real.release();

    server->end();
    ASSERT_TRUE(status_is([](auto& s) { return s.error == NO_DEVICE_TEXT; }));
    for (quillet::KeyCode key = 16; key < 26; ++key) { // Q to P
        real.shared->with([&](engine::Engine& e) {
            (void)e.key_down(key);
            e.key_up(key);
        });
        wake_audio(*handle);
    }
    link->reset_peak();
    server.emplace(std::vector<std::pair<std::string, std::uint32_t>>{{"speaker", 48000}});
    setenv("PULSE_SERVER", server->server().c_str(), 1);
    MonitorRecording recording(server->server(), "speaker", 48000);
    ASSERT_TRUE(status_is([](auto& s) { return !s.error; }));
    std::this_thread::sleep_for(2500ms); // the null sink's first 2 s block
    EXPECT_LT(link->peak(), 1e-4f) << "the keys typed while the server was gone sounded";
    EXPECT_LT(recording.peak(), 100);

    real.press(*handle);
    EXPECT_TRUE(recording.wait_for_sound(300));
    real.release();
}

} // namespace
} // namespace core::audio
