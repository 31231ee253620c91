// The main road end to end: a key injected with XTest reaches the listener, starts a note
// on the real engine, wakes the paused stream and is heard on the null sink's monitor.
#include "core/audio/audio_thread.h"
#include "core/engine/shared_engine.h"
#include "quillet/listener.h"
#include "tests/platform/audio/pulse_helpers.h"
#include "tests/support/engine_fixtures.h"

#include <gtest/gtest.h>
// Xlib's macros clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace core::audio {
namespace {

using namespace std::chrono_literals;
using tinklet_test::eventually;

TEST(MainRoad, AnInjectedKeyIsHeardOnTheSinkMonitor) {
    if (std::getenv("DISPLAY") == nullptr || std::getenv("PULSE_SERVER") == nullptr)
        GTEST_SKIP() << "needs an X server and a sound server (scripts/testenv)";
    tinklet_test::PrivatePulse server({{"speaker", 48000}});
    setenv("PULSE_SERVER", server.server().c_str(), 1);
    auto shared = std::make_shared<engine::SharedEngine>(
        engine::Engine(tinklet::testing::bundled_soundfont(), 44100));
    const AudioHandle handle = start_audio(shared);
    ASSERT_TRUE(eventually([&] { return audio_status(handle).device == "speaker_description"; }));
    EXPECT_TRUE(handle.paused->load()) << "a silent engine leaves the stream paused";

    // The listener runs until the process ends: its callback owns what it uses.
    auto notes = std::make_shared<std::atomic<int>>(0);
    ASSERT_EQ(
        quillet::start({.source = quillet::KeySource::X11, .display = std::getenv("DISPLAY")},
                       [shared, handle, notes](quillet::KeyEventKind kind, quillet::KeyCode code) {
                           if (kind == quillet::KeyEventKind::Down) {
                               const bool sounding = shared->with([&](engine::Engine& e) {
                                   return e.key_down(code).has_value() && !e.is_silent();
                               });
                               if (sounding) {
                                   ++*notes;
                                   wake_audio(handle);
                               }
                           } else {
                               shared->with([&](engine::Engine& e) { e.key_up(code); });
                           }
                       }),
        std::nullopt);

    tinklet_test::MonitorRecording recording(server.server(), "speaker", 48000);
    std::this_thread::sleep_for(2500ms); // the null sink's first 2 s block
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const unsigned key_a = 30 + 8; // Linux input code of A, plus 8
    XTestFakeKeyEvent(display, key_a, True, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(300ms);
    XTestFakeKeyEvent(display, key_a, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);

    ASSERT_TRUE(eventually([&] { return notes->load() == 1; }));
    EXPECT_TRUE(recording.wait_for_sound(300));
    EXPECT_TRUE(audio_status(handle).running);
}

} // namespace
} // namespace core::audio
