/*
 * Pins down the fixed data behind the backing styles: their text forms, the list shown to the
 * user, the constants of each style and the intervals of each chord quality. Text forms are
 * checked in both directions by walking the style list. The constants are checked against one
 * table row per style, with channels and progression first flattened into short strings so that a
 * whole setup compares, and prints on failure, as one value.
 */
#include "core/backing/style.h"
#include "core/backing/style_params.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace core::backing {
namespace {

TEST(StyleText, RoundTripsEveryStyleAndRejectsOtherTexts) {
    for (const StyleInfo& info : STYLES) {
        const auto text = style_text(info.id);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(style_from_text(text), info.id) << text;
    }
    EXPECT_EQ(style_text(BackingStyle::Lofi), "lofi");
    EXPECT_EQ(style_text(BackingStyle::None), "");
    // Near misses show that the match is exact: a capital letter, a hyphen, a trailing space or
    // extra letters are each enough to reject a text.
    for (const char* text : {"", "Classical", "lo-fi", "none", "jazz ", "waltzes"}) {
        EXPECT_EQ(style_from_text(text), std::nullopt) << '"' << text << '"';
    }
}

// The position in the list must equal the numeric value of the style's id, so reordering either
// the enum or the list alone fails here.
TEST(Styles, ListEveryStyleInValueOrderWithItsPanelTexts) {
    struct Row {
        const char* name;
        const char* description;
    };
    const Row rows[] = {
        {"Classical", "Harp arpeggios over strings and cello"},
        {"Waltz", "Piano in three with a string pad"},
        {"Jazz", "Walking bass, ride cymbal, electric piano"},
        {"Orchestral", "Slow strings, horns, harp and timpani"},
        {"Epic", "Driving low strings, brass, choir and drums"},
        {"Ambient", "Slow pads with sparse bells"},
        {"Lo-fi", "Mellow keys, soft drums and bass"},
        {"Acoustic", "Fingerpicked guitar with upright bass"},
    };
    // The same index reads both tables, so a style added to the list needs a row above at the same
    // position.
    for (std::size_t i = 0; i < STYLES.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(STYLES[i].id), i);
        EXPECT_EQ(STYLES[i].name, rows[i].name);
        EXPECT_EQ(STYLES[i].description, rows[i].description);
    }
}

std::string describe_channels(const StyleParams& params) {
    std::ostringstream out;
    for (const ChannelSetup& c : params.channels) {
        // Each entry ends with a space, the last one included, which is why the expected strings
        // below end with one too.
        out << c.channel << ':' << c.program << '/' << c.volume << '/' << c.pan << '/' << c.reverb
            << ' ';
    }
    return out.str();
}

std::string describe_progression(const StyleParams& params) {
    // Indexed by the numeric value of the quality, so the order must follow the enum. Root 7 gives
    // "7M" as a major chord and "77" as a dominant seventh.
    static const char* QUALITY[] = {"M", "m", "maj7", "m7", "7"};
    std::ostringstream out;
    for (const Chord& chord : params.progression) {
        out << chord.root << QUALITY[static_cast<int>(chord.quality)] << ' ';
    }
    return out.str();
}

TEST(StyleParamsTable, HoldsEachStylesConstants) {
    struct Row {
        BackingStyle style;
        // Kept as a float because the comparison is exact: 1.3f widened to double is not equal to
        // 1.3.
        float gain;
        std::uint64_t ticks_per_chord;
        double tempo;
        bool drums;
        // Kit 0 does not mean that drums are off: the Lofi and Acoustic rows have drums with kit
        // 0, so only the flag above tells.
        int drum_kit;
        const char* channels;    // channel:program/volume/pan/reverb
        const char* progression; // root and quality
    };
    // In the first row, "0:46/96/50/80" reads as channel 0, program 46, volume 96, pan 50 and
    // reverb 80. The order of channels and chords counts, as the strings are compared whole.
    const Row rows[] = {
        {BackingStyle::Classical, 1.3f, 48, 66, false, 0,
         "0:46/96/50/80 1:49/84/74/95 2:42/88/60/80 3:40/76/84/90 ", "0M 7M 9m 4m 5M 0M 5M 7M "},
        {BackingStyle::Waltz, 2.3f, 36, 112, false, 0, "0:0/96/60/60 1:49/78/72/95 ",
         "0M 9m 2m 77 0M 5M 77 0M "},
        {BackingStyle::Jazz, 0.8f, 48, 112, true, 32, "0:32/104/64/30 1:4/82/50/55 ",
         "2m7 77 0maj7 9m7 2m7 77 0maj7 0maj7 5maj7 77 4m7 9m7 2m7 77 0maj7 77 "},
        {BackingStyle::Orchestral, 1.05f, 48, 58, false, 0,
         "0:49/96/54/100 1:42/90/76/90 2:43/88/80/90 3:46/84/40/90 4:60/80/48/100 "
         "5:47/90/64/90 ",
         "0M 9m 5M 7M 0M 4m 5M 7M 9m 5M 0M 7M 5M 7M 0M 0M "},
        {BackingStyle::Epic, 0.75f, 48, 96, true, 48,
         "0:48/100/70/70 1:49/84/54/100 2:61/84/58/90 3:52/84/64/110 4:116/100/64/80 "
         "5:47/96/64/90 ",
         "9m 5M 0M 7M 2m 5M 0M 7M "},
        {BackingStyle::Ambient, 1.5f, 96, 50, false, 0,
         "0:89/92/64/110 1:94/70/40/115 2:11/80/86/110 3:35/84/64/60 ",
         "0maj7 9m7 5maj7 0maj7 2m7 9m7 5maj7 7M "},
        {BackingStyle::Lofi, 1.6f, 48, 76, true, 0, "0:4/90/56/70 1:33/100/64/25 ",
         "5maj7 4m7 2m7 0maj7 5maj7 77 9m7 9m7 "},
        {BackingStyle::Acoustic, 1.8f, 48, 88, true, 0,
         "0:24/100/58/60 1:32/92/66/35 2:49/66/72/95 ", "0M 7M 9m 5M 0M 4m 5M 7M "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(style_text(row.style));
        const StyleParams params = style_params(row.style);
        EXPECT_EQ(params.gain, row.gain);
        EXPECT_EQ(params.ticks_per_chord, row.ticks_per_chord);
        EXPECT_EQ(params.tempo_bpm, row.tempo);
        EXPECT_EQ(params.drums, row.drums);
        EXPECT_EQ(params.drum_kit, row.drum_kit);
        EXPECT_EQ(describe_channels(params), row.channels);
        EXPECT_EQ(describe_progression(params), row.progression);
    }
}

// Intervals are semitones above the root, lowest first. Code that picks chord notes by index
// relies on this order: index 1 is the third, 2 the fifth and 3, where present, the seventh.
TEST(ChordIntervals, AscendFromTheRoot) {
    auto list = [](ChordQuality q) {
        const auto iv = chord_intervals(q);
        return std::vector<int>(iv.begin(), iv.end());
    };
    EXPECT_EQ(list(ChordQuality::Major), (std::vector<int>{0, 4, 7}));
    EXPECT_EQ(list(ChordQuality::Minor), (std::vector<int>{0, 3, 7}));
    EXPECT_EQ(list(ChordQuality::Major7), (std::vector<int>{0, 4, 7, 11}));
    EXPECT_EQ(list(ChordQuality::Minor7), (std::vector<int>{0, 3, 7, 10}));
    EXPECT_EQ(list(ChordQuality::Dominant7), (std::vector<int>{0, 4, 7, 10}));
}

} // namespace
} // namespace core::backing
