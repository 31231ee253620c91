#include "platform/synth/fluid_synthesizer.h"
#include "tests/support/engine_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform::synth {
namespace {

struct Rendered {
    std::vector<float> left, right;
    float peak() const {
        float p = 0;
        for (std::size_t i = 0; i < left.size(); ++i) {
            p = std::max({p, std::fabs(left[i]), std::fabs(right[i])});
        }
        return p;
    }
};

Rendered render(FluidSynthesizer& synth, std::size_t frames) {
    Rendered r{std::vector<float>(frames, 9.0f), std::vector<float>(frames, 9.0f)};
    synth.render(r.left.data(), r.right.data(), frames);
    return r;
}

std::unique_ptr<FluidSynthesizer> make(std::uint32_t rate = 44100) {
    auto synth = FluidSynthesizer::create(tinklet::testing::test_soundfont(), {rate, 32});
    if (!synth) throw std::runtime_error(synth.error());
    return std::move(synth).value();
}

// The sine sample plays at its pitch at every rate, also above FluidSynth's own 96 kHz limit
// (where the synthesizer runs at half the rate and upsamples).
TEST(FluidSynthesizer, PlaysTheSampleAtItsPitchAtEveryRate) {
    for (std::uint32_t rate : {16000u, 44100u, 96000u, 176400u, 192000u}) {
        auto synth = make(rate);
        synth->channel_message(0, CONTROL_CHANGE, 91, 0); // no reverb, for a clean count
        synth->channel_message(0, CONTROL_CHANGE, 93, 0);
        synth->note_on(0, tinklet::testing::TEST_ROOT_KEY, 100);
        render(*synth, rate / 10); // let the attack settle
        // Rendered in uneven pieces, as the engine's last chunk of a buffer can be.
        Rendered r{std::vector<float>(rate), std::vector<float>(rate)};
        for (std::size_t done = 0; done < rate;) {
            std::size_t n = std::min<std::size_t>(37, rate - done);
            synth->render(r.left.data() + done, r.right.data() + done, n);
            done += n;
        }
        int crossings = 0;
        for (std::size_t i = 1; i < r.left.size(); ++i) {
            crossings += (r.left[i - 1] < 0) != (r.left[i] < 0);
        }
        // 441 Hz (100 points at 44.1 kHz) at root key 69: 882 sign changes a second.
        EXPECT_NEAR(crossings, 882, 6) << rate;
        EXPECT_GT(r.peak(), 0.05f) << rate;
    }
}

// Once the SoundFont's own copy of the samples is released, a synthesizer built while another
// still holds them plays as before (FluidSynth shares what it loaded); one built when none
// holds them is refused instead of playing silence.
TEST(FluidSynthesizer, AfterTheSamplesAreReleasedOnlySynthesizersThatShareThemAreBuilt) {
    auto font = tinklet::testing::test_soundfont();
    auto build = [&](std::uint32_t rate) -> std::unique_ptr<FluidSynthesizer> {
        auto synth = FluidSynthesizer::create(font, {rate, 32});
        return synth ? std::move(synth).value() : nullptr;
    };
    auto holder = build(44100);
    ASSERT_TRUE(holder);
    font->release_sample_data();
    EXPECT_TRUE(font->sample_data_released());

    auto sharing = build(48000);
    ASSERT_TRUE(sharing);
    sharing->note_on(0, tinklet::testing::TEST_ROOT_KEY, 100);
    render(*sharing, 4800);
    EXPECT_GT(render(*sharing, 4800).peak(), 0.05f);

    holder.reset();
    sharing.reset();
    EXPECT_FALSE(build(44100));
}

TEST(FluidSynthesizer, SilentUntilANoteAndRenderOverwrites) {
    auto synth = make();
    EXPECT_LT(render(*synth, 512).peak(), 1e-6f);
    synth->note_on(0, 60, 100);
    EXPECT_GT(render(*synth, 2048).peak(), 0.05f);
    EXPECT_EQ(synth->active_voices(), 1);
}

TEST(FluidSynthesizer, ReleaseAllLetsVoicesRingOutAndResetStopsThem) {
    auto synth = make();
    synth->note_on(0, 60, 100);
    synth->note_on(3, 67, 100);
    render(*synth, 4410);
    synth->release_all();
    // Released, not cut: the 0.3 s release is still sounding 20 ms later.
    EXPECT_GT(render(*synth, 882).peak(), 0.01f);
    EXPECT_EQ(synth->active_voices(), 2);
    render(*synth, 44100);
    EXPECT_EQ(synth->active_voices(), 0);

    synth->note_on(0, 60, 100);
    render(*synth, 4410);
    synth->reset();
    // Voices, reverb and chorus stop at once: after the rest of the 64-frame block that was
    // already rendered, nothing sounds.
    render(*synth, 64);
    EXPECT_EQ(synth->active_voices(), 0);
    EXPECT_LT(render(*synth, 256).peak(), 1e-6f);
}

TEST(FluidSynthesizer, NoteOffReleasesOnlyThatChannelAndKey) {
    auto synth = make();
    synth->note_on(0, 60, 100);
    synth->note_on(1, 60, 100);
    render(*synth, 441);
    synth->note_off(0, 60);
    render(*synth, 44100);
    EXPECT_EQ(synth->active_voices(), 1);
}

TEST(FluidSynthesizer, RefusesSettingsOutsideItsRange) {
    auto font = tinklet::testing::test_soundfont();
    struct Case {
        SynthSettings settings;
        const char* text;
    };
    for (const Case& c : {Case{{8000, 64}, "sample rate 8000 Hz is outside 16000..192000"},
                          Case{{192001, 64}, "sample rate 192001 Hz is outside 16000..192000"},
                          Case{{44100, 4}, "polyphony 4 is outside 8..256"}}) {
        auto synth = FluidSynthesizer::create(font, c.settings);
        ASSERT_FALSE(synth);
        EXPECT_EQ(synth.error(), c.text);
    }
}

} // namespace
} // namespace platform::synth
