// The engine on real FluidSynth synthesizers: the bundled SoundFont and the tiny test one.

#include "core/engine/engine.h"
#include "tests/support/engine_fixtures.h"

#include <gtest/gtest.h>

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
