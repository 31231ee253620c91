// The engine on real FluidSynth synthesizers: the bundled SoundFont and the tiny test one.

#include "core/engine/engine.h"
#include "tests/support/engine_fixtures.h"

#include <gtest/gtest.h>

#include "tests/support/test_midi.h"

#include <vector>

namespace core::engine {
namespace {

float render_peak(Engine& engine, std::size_t frames) {
    std::vector<float> left(256), right(256);
    float peak = 0;
    for (std::size_t done = 0; done < frames; done += 256) {
        engine.render(left, right);
        peak = std::max(peak, engine.level());
    }
    return peak;
}

TEST(RealSound, AKeyOnTheBundledSoundFontSounds) {
    Engine engine(tinklet::testing::bundled_soundfont(), 48000);
    EXPECT_EQ(render_peak(engine, 4800), 0.0f);
    ASSERT_TRUE(engine.key_down(29));
    float peak = render_peak(engine, 24000);
    EXPECT_GT(peak, 0.01f);
    EXPECT_LT(peak, 0.7f);
}

TEST(RealSound, TheTestSoundFontSoundsOnEveryVariationBank) {
    // The instrument table's variation banks fall back to bank 0 when the font lacks them.
    Engine engine(tinklet::testing::test_soundfont({{0, 75}}), 44100);
    ASSERT_TRUE(engine.set_instrument("tin_whistle")); // bank 24, program 75
    ASSERT_TRUE(engine.key_down(29));
    EXPECT_GT(render_peak(engine, 8820), 0.01f);
}

} // namespace
} // namespace core::engine

namespace core::engine {
namespace {

TEST(RealSound, AMidiPieceEndsWhenItsLastMessageIsSent) {
    // A note at 0 s released at 0.5 s (96 ticks a quarter at 120 bpm).
    tinklet::testing::MidiTrack track;
    track.event(0, {0xC0, 0}).event(0, {0x90, 69, 110}).event(96, {0x80, 69, 0}).end(960);
    auto midi = load_midi(tinklet::testing::make_midi(0, 96, {track}));
    ASSERT_TRUE(midi) << midi.error();
    EXPECT_DOUBLE_EQ((*midi)->length(), 0.5); // the end-of-track event is no message

    Engine engine(tinklet::testing::test_soundfont(), 44100);
    engine.set_follow_typing(false);
    engine.play_piece("sine", *midi, 1.0f);
    EXPECT_GT(render_peak(engine, 11008), 0.01f); // sounding after 0.25 s
    while (engine.snapshot().piece_position < 0.49) {
        render_peak(engine, 256);
        ASSERT_FALSE(engine.snapshot().piece_finished);
    }
    render_peak(engine, 1024);
    auto status = engine.snapshot();
    EXPECT_TRUE(status.piece_finished);
    EXPECT_LT(status.piece_position, 0.53); // within a buffer of the last message
    EXPECT_FALSE(engine.is_silent());       // its tail
    render_peak(engine, 44100 * 8);
    EXPECT_TRUE(engine.is_silent());
    EXPECT_LT(render_peak(engine, 256), 1e-6f);
}

} // namespace
} // namespace core::engine
