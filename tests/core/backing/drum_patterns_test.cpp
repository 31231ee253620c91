// The jazz, epic, lo-fi and acoustic patterns on their first chords.

#include "core/backing/backing.h"
#include "tests/core/backing/ticks.h"

#include <gtest/gtest.h>

namespace core::backing {
namespace {

using namespace core::backing::testing;
using Keys = std::vector<int>;

// Compares the keys with the recorded note-ons of the channel in order and count, so a missing,
// extra or swapped note fails. The nominal velocity only matters when notes sound; calls that
// expect silence pass no keys and 0.
void expect_notes(const std::vector<SynthEvent>& events, int channel, const Keys& keys,
                  int nominal) {
    EXPECT_EQ(keys_on(events, channel), keys) << "channel " << channel;
    for (const Note& n : notes_on(events, channel)) {
        EXPECT_NEAR(n.velocity, nominal, 4) << "channel " << channel << " key " << n.key;
    }
}

// A percussion hit of `key` on tick `events` with a velocity of base..base + 8.
void expect_hit(const std::vector<SynthEvent>& events, int key, int base) {
    const auto hits = notes_on(events, 9);
    const auto it =
        std::find_if(hits.begin(), hits.end(), [&](const Note& n) { return n.key == key; });
    // Guards the dereferences below. A failed ASSERT leaves only this helper, so the calling test
    // goes on to its next check.
    ASSERT_NE(it, hits.end()) << "no hit of " << key;
    EXPECT_GE(it->velocity, base) << key;
    EXPECT_LE(it->velocity, base + 8) << key;
}

bool is_one_of(int value, std::initializer_list<int> options) {
    return std::find(options.begin(), options.end(), value) != options.end();
}

TEST(JazzPattern, FirstChordWalksTheBassAndCompsTheUpperNotes) {
    const Recording rec = record(BackingStyle::Jazz, 48);
    const auto& t = rec.ticks;
    // Chord 0 is D minor seventh with its root placed at 38. Beat two may then be 38 + 3 = 41 or
    // 38 + 7 = 45, and beat three 38 + 7 = 45 or 38 + 10 = 48.
    expect_notes(t[0], 0, {38}, 84);
    ASSERT_EQ(keys_on(t[12], 0).size(), 1u);
    EXPECT_TRUE(is_one_of(keys_on(t[12], 0)[0], {41, 45}));
    EXPECT_TRUE(is_one_of(keys_on(t[24], 0)[0], {45, 48}));
    EXPECT_TRUE(is_one_of(keys_on(t[36], 0)[0], {30, 32})); // around G, the next root
    // The bass note ends one tick before the next beat at 12, so walking notes do not overlap.
    EXPECT_EQ(release_tick(rec, 0, 0, 38), 11);

    expect_hit(t[0], 51, 44);
    expect_hit(t[0], 36, 24);
    expect_hit(t[12], 51, 54);
    expect_hit(t[12], 44, 40);
    expect_hit(t[20], 51, 32);
    expect_hit(t[24], 51, 44);
    expect_hit(t[36], 44, 40);
    expect_hit(t[44], 51, 32);
    // Bass, ride, bass drum and the comping draw, then one per comping note.
    const std::size_t comp_notes = keys_on(t[0], 1).size();
    EXPECT_EQ(rec.draws[0], 4 + comp_notes);
    // The snare's chance is drawn whether it plays or not.
    EXPECT_EQ(rec.draws[8], keys_on(t[8], 9).size() + 1 + keys_on(t[8], 1).size());
}

// Reads back the pattern number recorded at each chord's first tick and derives from it what
// channel 1 must do on each of the chord's 48 ticks. The outcome of the random draw therefore need
// not be known in advance.
TEST(JazzPattern, CompingFollowsTheRhythmDrawnAtEachChord) {
    const auto tpc = 48;
    const Recording rec = record(BackingStyle::Jazz, tpc * 64 + 1);
    const auto progression = style_params(BackingStyle::Jazz).progression;
    struct Hit {
        std::uint32_t pattern;
        std::size_t p, duration;
    };
    // Columns are pattern, start tick within the chord and length in ticks. Pattern 3, for
    // example, plays at 8 until 16 and at 36 until 46, so even the latest hit ends before the
    // chord does.
    const Hit table[] = {{0, 0, 10}, {0, 32, 9}, {1, 20, 14}, {2, 0, 30}, {3, 8, 8}, {3, 36, 10}};
    // Marks the patterns that were drawn, so that the loop at the end can prove each row of the
    // table was really exercised.
    bool seen[4] = {};
    for (std::size_t c = 0; c < 64; ++c) {
        const Chord& chord = progression[c % progression.size()];
        const std::uint32_t pattern = rec.comp_pattern[c * tpc];
        seen[pattern] = true;
        const ChordNotes window = chord_notes(chord, 52);
        // The comping leaves out the first note of the chord window and plays the rest.
        const Keys voicing(window.begin() + 1, window.end());
        for (std::size_t p = 0; p < tpc; ++p) {
            const std::size_t i = c * tpc + p;
            const Hit* hit = nullptr;
            for (const Hit& h : table) {
                if (h.pattern == pattern && h.p == p) hit = &h;
            }
            // A tick without a table row must be silent on the comping channel, which also catches
            // hits that belong to another pattern.
            if (!hit) {
                ASSERT_TRUE(keys_on(rec.ticks[i], 1).empty()) << "chord " << c << " p " << p;
                continue;
            }
            expect_notes(rec.ticks[i], 1, voicing, 46);
            EXPECT_EQ(release_tick(rec, i, 1, voicing[0]),
                      static_cast<long long>(i + hit->duration));
        }

        // The walking bass: root, third or fifth, fifth or seventh, then a semitone around
        // the next chord's root (across the end of the progression too).
        const auto iv = chord_intervals(chord.quality);
        const int b = place_note(chord.root, 31);
        // The number of chord notes limits the indexes below: a triad offers only its fifth on
        // beat three, as both choices clamp to index 2, while a four-note chord offers index 2 or
        // 3.
        const int n = static_cast<int>(iv.size());
        const int next = place_note(progression[(c + 1) % progression.size()].root, 31);
        const int beat[4] = {
            keys_on(rec.ticks[c * tpc], 0)[0], keys_on(rec.ticks[c * tpc + 12], 0)[0],
            keys_on(rec.ticks[c * tpc + 24], 0)[0], keys_on(rec.ticks[c * tpc + 36], 0)[0]};
        EXPECT_EQ(beat[0], b);
        EXPECT_TRUE(is_one_of(beat[1], {b + iv[1], b + iv[2]})) << c;
        EXPECT_TRUE(is_one_of(beat[2], {b + iv[std::min(n - 1, 2)], b + iv[std::min(n - 1, 3)]}))
            << c;
        EXPECT_TRUE(is_one_of(beat[3], {next - 1, next + 1})) << c;
    }
    for (int pattern = 0; pattern < 4; ++pattern)
        EXPECT_TRUE(seen[pattern]) << pattern;
    // Chord 15 (G7) leads back to D, the root of chord 0: 37 or 39.
    EXPECT_TRUE(is_one_of(keys_on(rec.ticks[15 * tpc + 36], 0)[0], {37, 39}));
}

TEST(EpicPattern, OstinatoStringsTimpaniTaikoThenBrassAndChoir) {
    // Nine chords, because the choir and the second crash first appear at chord 8, tick 8 * 48 =
    // 384.
    const Recording rec = record(BackingStyle::Epic, 48 * 9);
    const auto& t = rec.ticks;
    // Eight pulses of six ticks on A minor: the root 33, its fifth 40 and, on the last pulse, the
    // octave 45. Each is doubled twelve semitones higher.
    const int low[8] = {33, 33, 40, 33, 33, 40, 33, 45};
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        const auto notes = notes_on(t[6 * k], 0);
        ASSERT_EQ(keys_on(t[6 * k], 0), (Keys{low[k], low[k] + 12}));
        // The accents split the eight pulses into 3 + 3 + 2. They fall on ticks 0, 18 and 36, the
        // same ticks as the strong hits on channel 4 below.
        const int accent = (k == 0 || k == 3 || k == 6) ? 86 : 66;
        EXPECT_NEAR(notes[0].velocity, accent, 4);
        EXPECT_NEAR(notes[1].velocity, accent - 10, 4);
        EXPECT_EQ(release_tick(rec, 6 * k, 0, low[k] + 12), 6 * k + 4);
    }
    expect_notes(t[0], 1, {57, 60, 64}, 52);
    expect_notes(t[0], 5, {45}, 72);
    expect_hit(t[0], 36, 60);
    expect_hit(t[0], 49, 42);
    for (int p : {0, 18, 36})
        expect_notes(t[p], 4, {45}, 92);
    expect_notes(t[42], 4, {45}, 62);
    EXPECT_EQ(release_tick(rec, 42, 4, 45), 47);
    expect_notes(t[0], 2, {}, 0);
    expect_notes(t[0], 3, {}, 0);
    EXPECT_TRUE(keys_on(t[48], 9) == Keys{36}); // no crash inside the group

    // Chord 4, D minor: the brass holds at p = 0 and stabs at p = 36.
    expect_notes(t[192], 2, {50, 53, 57}, 60);
    expect_notes(t[228], 2, {50, 53, 57}, 66);
    // The held chord lasts 30 ticks and ends at 222, six ticks before the stab repeats the same
    // keys at 228.
    EXPECT_EQ(release_tick(rec, 192, 2, 53), 222);
    // Chord 8 opens the choir's group and a new crash.
    for (int c = 0; c < 8; ++c)
        EXPECT_TRUE(keys_on(t[48 * c], 3).empty()) << c;
    expect_notes(t[384], 3, {60, 64, 69}, 48);
    expect_hit(t[384], 49, 42);
}

TEST(LofiPattern, KeysBassAndDrumsWithThePushedSecondHalf) {
    // Sixteen chords give the optional return of the keys sixteen chances, enough to see it both
    // happen and fail to happen.
    const Recording rec = record(BackingStyle::Lofi, 48 * 16);
    const auto& t = rec.ticks;
    expect_notes(t[0], 0, {53, 57, 60, 64}, 50);
    expect_notes(t[0], 1, {41}, 74);
    expect_hit(t[0], 36, 66);
    expect_hit(t[0], 42, 30);
    expect_notes(t[31], 1, {41}, 60);
    expect_hit(t[31], 36, 50);
    EXPECT_TRUE(is_one_of(keys_on(t[36], 1)[0], {48, 53}));
    expect_hit(t[36], 37, 52);
    expect_hit(t[12], 37, 52);
    // The off-beat hits come one tick after the middle of each 12-tick beat: 6 + 1 = 7, then 19,
    // 31 and 43.
    for (int p : {7, 19, 31, 43})
        expect_hit(t[p], 42, 18);

    std::size_t keys_back = 0;
    for (std::size_t c = 0; c < 16; ++c) {
        const auto& tick = t[c * 48 + 31];
        // Zero when the chance fails. For the four-note first chord the draws on this tick are 1 +
        // 4 + 1 + 2 = 8 with the keys and 4 without.
        const std::size_t keys = keys_on(tick, 0).size();
        keys_back += keys != 0;
        // The chance is drawn every time: one draw, the keys, the bass, two drum hits.
        EXPECT_EQ(rec.draws[c * 48 + 31], 1 + keys + 1 + 2) << c;
        if (keys) {
            EXPECT_EQ(keys_on(tick, 0), keys_on(t[c * 48], 0)) << c;
        }
    }
    // Wide bounds on a random count: 5 to 15 returns in 16 chords pass, so at least one chord must
    // go without.
    EXPECT_GT(keys_back, 4u);
    EXPECT_LT(keys_back, 16u);
}

TEST(AcousticPattern, FingerpickedGuitarEndsARepeatedPickFirst) {
    const Recording rec = record(BackingStyle::Acoustic, 48 * 9);
    const auto& t = rec.ticks;
    // C major picked upwards from the root 48. The indexes k = 4 and k = 5 share key 55, which
    // sets up the repeated-note check below.
    const int picks[8] = {48, 55, 60, 64, 55, 55, 60, 64};
    const int velocity[8] = {70, 54, 56, 52, 62, 54, 56, 52};
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        expect_notes(t[6 * k], 0, {picks[k]}, velocity[k]);
        expect_hit(t[6 * k], 70, k % 2 == 0 ? 12 : 22);
    }
    // The pick at k = 5 repeats 55 from k = 4, whose release is still queued.
    EXPECT_EQ(rec.early_ends[30], 1u);
    const auto& e = t[30];
    // Finds the guitar's note-on at tick 30. The event just before it must be the note-off of 55,
    // since a release sent after the new note-on would cut the new note short.
    const auto on = std::find_if(e.begin(), e.end(), [](const SynthEvent& x) {
        return x.kind == SynthEvent::Kind::NoteOn && x.channel == 0;
    });
    // Makes sure there is an event to step back to.
    ASSERT_NE(on, e.begin());
    EXPECT_EQ(*(on - 1), tinklet::testing::note_off(0, 55));
    expect_notes(t[0], 1, {36}, 60);
    expect_notes(t[24], 1, {43}, 52);
    EXPECT_EQ(release_tick(rec, 0, 1, 36), 22);
    EXPECT_EQ(release_tick(rec, 24, 1, 43), 44);
    EXPECT_EQ(release_tick(rec, 0, 0, 48), 14);
    // The strings on channel 2 stay out at the start of the first eight chords and enter at tick
    // 384, where the eight-chord progression starts again on C major.
    for (int c = 0; c < 8; ++c)
        EXPECT_TRUE(keys_on(t[48 * c], 2).empty()) << c;
    expect_notes(t[384], 2, {60, 64, 67}, 34);
}

} // namespace
} // namespace core::backing
