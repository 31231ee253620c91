/*
 * Checks that the SoundFont and MIDI loaders return parse errors as text behind a fixed prefix,
 * and return a good file as a shared pointer with the expected contents.
 */
#include "core/engine/loading.h"
#include "tests/support/test_midi.h"
#include "tests/support/test_soundfont.h"

#include <gtest/gtest.h>

namespace core::engine {
namespace {

TEST(Loading, ErrorsCarryTheirPrefixes) {
    auto font = load_soundfont({});
    ASSERT_FALSE(font);
    EXPECT_EQ(font.error(), "could not read SoundFont: the RIFF chunk was not found");
    auto parts = tinklet::testing::test_soundfont_parts();
    // Just the form type differs from the working test font, so the error must name it.
    parts.form = "WAVE";
    font = load_soundfont(tinklet::testing::assemble_soundfont(parts));
    ASSERT_FALSE(font);
    EXPECT_EQ(
        font.error(),
        "could not read SoundFont: the type of the RIFF chunk must be 'sfbk', but was 'WAVE'");

    auto midi = load_midi({});
    ASSERT_FALSE(midi);
    EXPECT_EQ(midi.error(), "could not read MIDI file: the data ends unexpectedly");
    midi = load_midi(tinklet::testing::make_midi(2, 96, {}));
    ASSERT_FALSE(midi);
    EXPECT_EQ(midi.error(), "could not read MIDI file: the format 2 is not supported");
}

TEST(Loading, ResultsAreShared) {
    auto font = load_soundfont(tinklet::testing::make_test_soundfont());
    ASSERT_TRUE(font) << font.error();
    // The caller holds the sole reference: the loader keeps no copy of the pointer.
    EXPECT_EQ(font->use_count(), 1);
    tinklet::testing::MidiTrack track;
    track.event(0, {0x90, 60, 100}).event(96, {0x80, 60, 0}).end();
    auto midi = load_midi(tinklet::testing::make_midi(0, 96, {track}));
    ASSERT_TRUE(midi) << midi.error();
    EXPECT_EQ((*midi)->message_count(), 2u);
    // 96 ticks at 96 a quarter is one quarter note, 0.5 s at MIDI's default 120 bpm.
    EXPECT_DOUBLE_EQ((*midi)->length(), 0.5);
}

} // namespace
} // namespace core::engine
