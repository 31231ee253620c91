// The classical, waltz, orchestral and ambient patterns on their first chords.

#include "core/backing/backing.h"
#include "tests/core/backing/ticks.h"

#include <gtest/gtest.h>

namespace core::backing {
namespace {

using namespace core::backing::testing;
using Keys = std::vector<int>;

// Every note-on of `events` on `channel` has the keys given and sounds within 4 of `nominal`.
void expect_notes(const std::vector<SynthEvent>& events, int channel, const Keys& keys,
                  int nominal) {
    EXPECT_EQ(keys_on(events, channel), keys) << "channel " << channel;
    for (const Note& n : notes_on(events, channel)) {
        EXPECT_NEAR(n.velocity, nominal, 4) << "channel " << channel << " key " << n.key;
    }
}

TEST(ClassicalPattern, HarpArpeggioStringsCelloAndTheViolinInTheSecondPass) {
    const Recording rec = record(BackingStyle::Classical, 48 * 9);
    const auto& t = rec.ticks;
    expect_notes(t[0], 0, {48}, 66);
    expect_notes(t[0], 1, {55, 60, 64}, 46);
    expect_notes(t[0], 2, {36}, 56);
    expect_notes(t[0], 3, {}, 0);
    EXPECT_EQ(rec.draws[0], 5u);
    const Keys harp[] = {{55}, {64}, {55}, {60}, {55}, {64}, {55}};
    for (int k = 1; k < 8; ++k) {
        SCOPED_TRACE(k);
        expect_notes(t[6 * k], 0, harp[k - 1], 54);
        EXPECT_EQ(rec.draws[6 * k], 1u);
        EXPECT_EQ(rec.draws[6 * k - 1], 0u);
    }
    EXPECT_EQ(release_tick(rec, 0, 0, 48), 11);
    EXPECT_EQ(release_tick(rec, 0, 1, 60), 46);
    EXPECT_EQ(release_tick(rec, 0, 2, 36), 44);

    // Second chord, G major.
    expect_notes(t[48], 0, {50}, 66);
    expect_notes(t[48], 1, {55, 59, 62}, 46);
    expect_notes(t[48], 2, {43}, 56);

    for (std::size_t i = 0; i < 384; ++i)
        ASSERT_TRUE(keys_on(t[i], 3).empty()) << i;
    expect_notes(t[384], 3, {76}, 50);
    expect_notes(t[408], 3, {79}, 46);
    EXPECT_EQ(release_tick(rec, 384, 3, 76), 406);
}

TEST(WaltzPattern, BassOnOneAndTheLowestThreeNotesOnTwoAndThree) {
    const Recording rec = record(BackingStyle::Waltz, 36 * 4);
    const auto& t = rec.ticks;
    expect_notes(t[0], 0, {36}, 62);
    expect_notes(t[0], 1, {55, 60, 64}, 40);
    // Fourth chord, G7: the seventh (65) is left out.
    expect_notes(t[108], 0, {43}, 62);
    expect_notes(t[108], 1, {55, 59, 62}, 40);
    expect_notes(t[120], 0, {55, 59, 62}, 44);
    expect_notes(t[132], 0, {55, 59, 62}, 44);
    EXPECT_EQ(rec.draws[120], 3u);
    EXPECT_EQ(release_tick(rec, 120, 0, 59), 128);
    EXPECT_EQ(release_tick(rec, 108, 1, 59), 142);
    for (int p : {6, 18, 30})
        EXPECT_EQ(rec.draws[p], 0u) << p;
}

TEST(OrchestralPattern, HarpTimpaniRollAndHornFollowTheChordNumber) {
    const Recording rec = record(BackingStyle::Orchestral, 48 * 9);
    const auto& t = rec.ticks;
    EXPECT_EQ(keys_on(t[0], 0), (Keys{55, 60, 64, 67}));
    const auto strings = notes_on(t[0], 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(strings[i].velocity, 60, 4);
    EXPECT_NEAR(strings[3].velocity, 52, 4); // the octave above the lowest note
    expect_notes(t[0], 1, {36}, 60);
    expect_notes(t[0], 2, {24}, 58);
    expect_notes(t[0], 5, {36}, 54);
    expect_notes(t[0], 4, {}, 0);

    // The harp plays only in even chords from the third of each group of eight.
    const Keys arpeggio = {60, 65, 69, 72, 77, 81, 77, 72}; // chord 2, F major
    for (std::size_t i = 0; i < 48 * 8; ++i) {
        const auto harp = keys_on(t[i], 3);
        const std::size_t c = i / 48, p = i % 48;
        if (c == 2 && p % 6 == 0) {
            EXPECT_EQ(harp, Keys{arpeggio[p / 6]}) << i;
            expect_notes(t[i], 3, harp, 46);
        } else if ((c == 4 || c == 6) && p % 6 == 0) {
            EXPECT_EQ(harp.size(), 1u) << i;
        } else {
            EXPECT_TRUE(harp.empty()) << i;
        }
    }
    // Chords 4 to 7 bring the horn; the timpani opens only chord 0 of the group.
    expect_notes(t[192], 4, {64}, 54);
    for (int c : {1, 2, 3})
        EXPECT_TRUE(keys_on(t[48 * c], 4).empty()) << c;
    for (int c : {5, 6, 7})
        EXPECT_EQ(keys_on(t[48 * c], 4).size(), 1u) << c;
    for (int c : {1, 4, 7})
        EXPECT_TRUE(keys_on(t[48 * c], 5).empty()) << c;

    // Chord 7 (G major) ends with a roll on 43 growing from 30 to 48.
    int roll = 0;
    for (std::size_t i = 336; i < 384; ++i) {
        const std::size_t p = i - 336;
        if (p >= 36 && p % 3 == 0) {
            expect_notes(t[i], 5, {43}, 2 * static_cast<int>(p) - 42);
            ++roll;
        } else {
            EXPECT_TRUE(keys_on(t[i], 5).empty()) << i;
        }
    }
    EXPECT_EQ(roll, 4);
    expect_notes(t[384], 5, {45}, 54); // chord 8, A minor
}

TEST(AmbientPattern, PadsBassHighPadAndPentatonicBells) {
    const Recording rec = record(BackingStyle::Ambient, 96 * 40);
    const auto& t = rec.ticks;
    expect_notes(t[0], 0, {48, 52, 55, 59}, 50);
    expect_notes(t[0], 3, {36}, 46);
    expect_notes(t[0], 1, {}, 0);
    expect_notes(t[96], 1, {81, 88}, 28); // A minor seventh: 30 and 26 nominal
    EXPECT_NEAR(notes_on(t[96], 1)[0].velocity, 30, 4);
    EXPECT_NEAR(notes_on(t[96], 1)[1].velocity, 26, 4);

    const Keys scale = {72, 74, 76, 79, 81, 84, 86, 88, 91, 93};
    std::size_t bells = 0, repeats = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const auto bell = notes_on(t[i], 2);
        const std::size_t pattern_notes = notes_on(t[i]).size() - bell.size();
        if (i % 12 != 0) {
            ASSERT_TRUE(bell.empty()) << i;
            ASSERT_EQ(rec.draws[i], 0u) << i;
            continue;
        }
        // One draw for the chance, four more with a bell, one per other note.
        ASSERT_EQ(rec.draws[i], pattern_notes + (bell.empty() ? 1 : 5)) << i;
        if (bell.empty()) continue;
        ++bells;
        ASSERT_EQ(bell.size(), 1u);
        EXPECT_NE(std::find(scale.begin(), scale.end(), bell[0].key), scale.end()) << i;
        EXPECT_GE(bell[0].velocity, 26);
        EXPECT_LE(bell[0].velocity, 47);
        if (rec.early_ends[i] > 0) {
            // The bell of the beat before, still queued, is ended first.
            ASSERT_GE(i, 12u);
            EXPECT_EQ(keys_on(t[i - 12], 2), Keys{bell[0].key}) << i;
            const auto& events = t[i];
            const auto on = std::find(events.begin(), events.end(),
                                      tinklet::testing::note_on(2, bell[0].key, bell[0].velocity));
            ASSERT_NE(on, events.begin());
            EXPECT_EQ(*(on - 1), tinklet::testing::note_off(2, bell[0].key)) << i;
            ++repeats;
        }
    }
    // About one beat in five has a bell (22 %); a few repeat the bell before.
    EXPECT_GT(bells, t.size() / 12 / 8);
    EXPECT_LT(bells, t.size() / 12 / 3);
    EXPECT_GT(repeats, 0u);
}

} // namespace
} // namespace core::backing
