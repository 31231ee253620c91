// Keys typed while there is no output device, on the real engine and synthesizer: when a
// device appears, the notes they started do not all burst out at once.
#include "core/audio/audio_thread.h"
#include "platform/audio/virtual_host.h"
#include "tests/core/audio/peak_link.h"
#include "tests/platform/audio/pulse_helpers.h"
#include "tests/support/engine_fixtures.h"

#include <gtest/gtest.h>

#include <thread>

namespace core::audio {
namespace {

using namespace std::chrono_literals;

using tinklet_test::eventually;

TEST(KeysWithoutStream, NotesTypedWithoutADeviceDoNotBurstOutWhenOneAppears) {
    auto shared = std::make_shared<engine::SharedEngine>(
        engine::Engine(tinklet::testing::bundled_soundfont(), 48000));
    auto link = std::make_shared<PeakLink>(shared);
    auto host = std::make_shared<platform::audio::VirtualHost>();
    AudioOptions options;
    options.host = host;
    options.pass_interval = 20ms;
    const AudioHandle handle = start_audio(link, options);
    ASSERT_TRUE(eventually([&] { return audio_status(handle).error == NO_DEVICE_TEXT; }));

    for (quillet::KeyCode key = 16; key < 26; ++key) { // Q to P
        shared->with([&](engine::Engine& e) {
            ASSERT_TRUE(e.key_down(key).has_value());
            e.key_up(key);
        });
        wake_audio(handle);
    }
    platform::audio::VirtualDeviceSpec speaker;
    speaker.id = "speaker";
    speaker.description = "Desk speaker";
    speaker.sample_rate = 48000;
    host->add_device(speaker);
    ASSERT_TRUE(eventually([&] { return audio_status(handle).device == "Desk speaker"; }));
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(link->peak(), 1e-4f) << "the keys typed without a device sounded";
    EXPECT_TRUE(shared->with([](engine::Engine& e) { return e.is_silent(); }));

    // A key typed now plays as usual.
    constexpr quillet::KeyCode KEY_A = 29;
    shared->with([](engine::Engine& e) { (void)e.key_down(KEY_A); });
    wake_audio(handle);
    EXPECT_TRUE(eventually([&] { return link->peak() > 0.01f; }));
    shared->with([](engine::Engine& e) { e.key_up(KEY_A); });
}

} // namespace
} // namespace core::audio
