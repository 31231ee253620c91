/*
 * Checks the accompaniment generator through the MIDI events it sends to a recording synth.
 * Building a Backing sends the channel setup, and each call to advance then counts frames and
 * plays the ticks that have come due, which start notes and queue their releases. The early tests
 * pin down single steps: placing pitches, setup, timing, velocity and release. The tests at the
 * end run every style for many chords and check that what starts also ends. Many tests call take
 * after construction, so that the setup events do not mix with those under test.
 */
#include "core/backing/backing.h"
#include "tests/core/backing/ticks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>

namespace core::backing {
namespace {

using namespace core::backing::testing;
using tinklet::testing::channel_msg;
using tinklet::testing::note_off;
using tinklet::testing::note_on;

// MIDI status bytes for control change and program change with the channel bits at zero. The
// channel is passed to channel_msg separately.
constexpr int CC = 0xB0;
constexpr int PC = 0xC0;

// The result is the lowest note at or above w whose remainder by 12 is pc, so it lies between w
// and w + 11. For pc 4 and w 5, note 4 is just below the window and the next one, 16, is taken.
// For pc 9 and w 33 the lower edge itself fits, as 33 % 12 = 9.
TEST(PlaceNote, FindsThePitchClassInTheWindow) {
    struct Case {
        int pc, w, note;
    };
    for (const Case c : {Case{0, 36, 36},
                         {7, 36, 43},
                         {11, 36, 47},
                         {2, 31, 38},
                         {9, 33, 33},
                         {0, 28, 36},
                         {5, 72, 77},
                         {0, 0, 0},
                         {4, 5, 16}}) {
        EXPECT_EQ(place_note(c.pc, c.w), c.note) << c.pc << " at " << c.w;
    }
}

// Every tone is placed in the window by itself and the notes are then in ascending order, so the
// root need not be the lowest. C major at 55 has C at 60, E at 64 and G at 55, which gives 55, 60,
// 64. The window thus picks the inversion and keeps the chord within an octave.
TEST(ChordNotes, PlacesEveryToneInTheWindowAscending) {
    struct Case {
        Chord chord;
        int w;
        std::vector<int> notes;
    };
    const Case cases[] = {
        {{0, ChordQuality::Major}, 55, {55, 60, 64}},
        {{0, ChordQuality::Major}, 48, {48, 52, 55}},
        {{7, ChordQuality::Dominant7}, 55, {55, 59, 62, 65}},
        {{2, ChordQuality::Minor7}, 52, {53, 57, 60, 62}},
        {{5, ChordQuality::Major7}, 53, {53, 57, 60, 64}},
        {{9, ChordQuality::Minor}, 57, {57, 60, 64}},
    };
    for (const Case& c : cases) {
        const ChordNotes notes = chord_notes(c.chord, c.w);
        EXPECT_EQ(std::vector<int>(notes.begin(), notes.end()), c.notes)
            << c.chord.root << " at " << c.w;
    }
}

TEST(BackingNew, ResetsAndSetsUpTheChannelsInTableOrder) {
    RecordingSynth synth;
    Backing epic(BackingStyle::Epic, 48000, synth);
    std::vector<SynthEvent> expected{{SynthEvent::Kind::Reset}};
    // The columns are the program and the values of controllers 7, 10 and 91, which in MIDI are
    // volume, pan and reverb send. The row number is the channel.
    const int setup[6][4] = {{48, 100, 70, 70}, {49, 84, 54, 100},  {61, 84, 58, 90},
                             {52, 84, 64, 110}, {116, 100, 64, 80}, {47, 96, 64, 90}};
    for (int ch = 0; ch < 6; ++ch) {
        // Controller 0 selects the bank, which in MIDI takes effect with the next program change,
        // so it has to come before the program.
        expected.push_back(channel_msg(ch, CC, 0, 0));
        expected.push_back(channel_msg(ch, PC, setup[ch][0], 0));
        expected.push_back(channel_msg(ch, CC, 7, setup[ch][1]));
        expected.push_back(channel_msg(ch, CC, 10, setup[ch][2]));
        expected.push_back(channel_msg(ch, CC, 91, setup[ch][3]));
    }
    // The drum channel 9 comes last and gets three messages, with no bank select and no pan.
    expected.push_back(channel_msg(9, PC, 48, 0));
    expected.push_back(channel_msg(9, CC, 7, 96));
    expected.push_back(channel_msg(9, CC, 91, 45));
    EXPECT_EQ(synth.take(), expected);
    EXPECT_EQ(epic.gain(), 0.75f);
    EXPECT_EQ(epic.style(), BackingStyle::Epic);
    EXPECT_EQ(epic.tick(), 0u);
    // Setup draws no random number, so the first note of every Backing starts from the same seed.
    EXPECT_EQ(epic.rng_state(), RNG_SEED);
    EXPECT_TRUE(epic.pending().empty());
    EXPECT_GE(epic.pending_capacity(), PENDING_RESERVE);

    Backing waltz(BackingStyle::Waltz, 48000, synth);
    const auto events = synth.take();
    // One reset and five messages for each of two channels make 11, so Waltz sets up no drum
    // channel. The count also depends on the earlier take having removed Epic's events.
    ASSERT_EQ(events.size(), 11u);
    EXPECT_EQ(events[0].kind, SynthEvent::Kind::Reset);
    for (std::size_t i = 1; i < events.size(); ++i) {
        EXPECT_EQ(events[i].kind, SynthEvent::Kind::ChannelMessage);
        EXPECT_EQ(events[i].channel, i <= 5 ? 0 : 1);
    }
}

TEST(BackingAdvance, PlaysTickZeroAtOnceAndTheNextWhenItsFramesAreReached) {
    RecordingSynth synth;
    Backing ambient(BackingStyle::Ambient, 44100, synth);
    // At 44100 Hz, 50 beats a minute and 12 ticks a beat, a tick lasts 44100 * 60 / 50 / 12 = 4410
    // frames.
    EXPECT_EQ(ambient.samples_per_tick(), 4410.0);
    synth.take();
    ambient.advance(64, synth);
    // tick() is the number of the next tick to play, so it reads 1 once tick 0 has sounded.
    EXPECT_EQ(ambient.tick(), 1u);
    EXPECT_FALSE(notes_on(synth.take()).empty());
    // Together with the first call these make 68 * 64 = 4352 frames, still short of 4410, so no
    // event may be sent.
    for (int call = 0; call < 67; ++call) {
        ambient.advance(64, synth);
        EXPECT_EQ(ambient.tick(), 1u);
    }
    EXPECT_TRUE(synth.take().empty());
    ambient.advance(64, synth); // 4416 frames in all, past 4410
    EXPECT_EQ(ambient.tick(), 2u);

    Backing classical(BackingStyle::Classical, 44100, synth);
    EXPECT_NEAR(classical.samples_per_tick(), 3340.909090909, 1e-6);
    // A single call may span several ticks and has to play them all, not just one per call.
    classical.advance(10000, synth); // ticks due at 0, 3340.9 and 6681.8; the next at 10022.7
    EXPECT_EQ(classical.tick(), 3u);
    // The countdown is the number of frames left until the next tick: 10022.727 - 10000 = 22.727.
    // The fraction must be kept, or the tempo would drift.
    EXPECT_NEAR(classical.countdown(), 22.727272727, 1e-6);
}

// The rates, tempos and chunk sizes mix ticks that fall between calls with ticks that fall exactly
// on the end of one. For Ambient in chunks of 64, call 2205 brings the total to 141120 frames,
// exactly 32 * 4410, and tick 32 must play in that call. Over 3000 calls, rounding must not push a
// tick into a neighbouring call.
TEST(BackingAdvance, TickKPlaysInTheCallWhereTheFramesFirstReachK) {
    struct Case {
        BackingStyle style;
        std::uint32_t rate;
        std::uint64_t chunk;
    };
    for (const Case c : {Case{BackingStyle::Classical, 44100, 64},
                         {BackingStyle::Ambient, 44100, 64},
                         {BackingStyle::Waltz, 48000, 37},
                         {BackingStyle::Jazz, 16000, 64},
                         {BackingStyle::Epic, 192000, 1000},
                         {BackingStyle::Lofi, 48000, 1}}) {
        RecordingSynth synth;
        Backing backing(c.style, c.rate, synth);
        // The factors are applied in this order because the next line compares doubles exactly,
        // and another order could round differently.
        const double spt = static_cast<double>(c.rate) * 60.0 / backing.params().tempo_bpm / 12.0;
        ASSERT_EQ(backing.samples_per_tick(), spt);
        std::uint64_t frames = 0;
        for (int call = 0; call < 3000; ++call) {
            backing.advance(c.chunk, synth);
            frames += c.chunk;
            // Ticks 0..k have been played where k * spt <= frames.
            const auto expected =
                static_cast<std::uint64_t>(std::floor(static_cast<double>(frames) / spt)) + 1;
            ASSERT_EQ(backing.tick(), expected)
                << style_text(c.style) << " after " << frames << " frames";
        }
    }
}

// A second note on the same key and channel first sends the release of the first, then starts
// anew. The old queued release must go as well: left at tick 10, it would cut off the new note,
// which is meant to last until tick 30.
TEST(BackingPlayNote, EndsAQueuedInstanceFirstAndKeepsOnlyTheNewRelease) {
    RecordingSynth synth;
    Backing backing(BackingStyle::Classical, 44100, synth);
    synth.take();
    backing.play_note(synth, 3, 70, 60, 10);
    backing.play_note(synth, 3, 70, 60, 30);
    const auto events = synth.take();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, SynthEvent::Kind::NoteOn);
    EXPECT_EQ(events[1], note_off(3, 70));
    EXPECT_EQ(events[2].kind, SynthEvent::Kind::NoteOn);
    ASSERT_EQ(backing.pending().size(), 1u);
    // No tick has played yet, so the last argument of play_note appears unchanged as the tick of
    // the release.
    EXPECT_EQ(backing.pending()[0], (BackingNoteOff{30, 3, 70}));

    // Of two queued releases for the same key only the first is replaced.
    backing.drum_hit(synth, 50, 40);
    // A second drum hit does not end the first, so two releases for the same key are queued at
    // this point.
    backing.drum_hit(synth, 50, 40);
    backing.play_note(synth, 9, 50, 60, 7);
    std::size_t queued = 0;
    for (const BackingNoteOff& off : backing.pending())
        queued += off.channel == 9;
    // One of the two releases is removed and one added. Removing both would leave 1, and removing
    // none would leave 3.
    EXPECT_EQ(queued, 2u);
}

// The draw modulo 9 gives 0 to 8, and taking off 4 shifts the velocity by -4 to +4 before it is
// clamped to 1..127. A nominal 1 can thus sound at 1 to 5, and 200 is at least 196 and ends at
// 127. The lower limit matters because a MIDI note-on with velocity 0 counts as a release.
TEST(BackingPlayNote, HumanisesTheVelocityWithOneDraw) {
    RecordingSynth synth;
    Backing backing(BackingStyle::Waltz, 44100, synth);
    synth.take();
    std::uint32_t r = RNG_SEED;
    struct Case {
        int nominal;
        int low, high; // the range it may sound with after clamping
    };
    for (const Case c :
         {Case{60, 56, 64}, {1, 1, 5}, {3, 1, 7}, {127, 123, 127}, {200, 127, 127}, {-20, 1, 1}}) {
        backing.play_note(synth, 0, 60, c.nominal, 5);
        // The test runs its own copy of the generator next to the one in the Backing. A second
        // draw in play_note, or none, would separate the two at once.
        r = xorshift32(r);
        EXPECT_EQ(backing.rng_state(), r);
        const int expected = std::clamp(c.nominal + static_cast<int>(r % 9) - 4, 1, 127);
        // From the second case on, the repeated key also brings a release of the previous note,
        // which notes_on leaves out.
        const auto on = notes_on(synth.take());
        ASSERT_EQ(on.size(), 1u);
        EXPECT_EQ(on[0].velocity, expected) << c.nominal;
        EXPECT_GE(on[0].velocity, c.low);
        EXPECT_LE(on[0].velocity, c.high);
    }
}

// A note that is dropped must leave the random state alone, or it would change the velocities of
// the notes after it. 128 is the first value above the MIDI range and -1 the last one below it.
TEST(BackingPlayNote, IgnoresNotesOutsideTheMidiRangeWithoutADraw) {
    RecordingSynth synth;
    Backing backing(BackingStyle::Classical, 44100, synth);
    synth.take();
    for (int note : {128, -1, 1000}) {
        backing.play_note(synth, 0, note, 60, 5);
        EXPECT_EQ(backing.rng_state(), RNG_SEED) << note;
    }
    EXPECT_TRUE(synth.events.empty());
    EXPECT_TRUE(backing.pending().empty());
}

TEST(BackingDrumHit, EachHitQueuesItsOwnReleaseTwoTicksLater) {
    RecordingSynth synth;
    Backing backing(BackingStyle::Classical, 44100, synth); // no percussion of its own
    synth.take();
    std::vector<int> offs_by_tick;
    for (int t = 0; t < 6; ++t) {
        if (t == 0 || t == 1) {
            backing.drum_hit(synth, 50, 40);
            const auto on = notes_on(synth.take(), 9);
            ASSERT_EQ(on.size(), 1u);
            // The velocity of a hit may only lie at or above the nominal value, from 40 to 48,
            // unlike play_note, which varies it both ways.
            EXPECT_GE(on[0].velocity, 40);
            EXPECT_LE(on[0].velocity, 48);
        }
        int offs = 0;
        // The hit is queued before tick t plays, so the releases counted here at index t belong to
        // that tick.
        for (const SynthEvent& e : next_tick(backing, synth))
            offs += e == note_off(9, 50);
        offs_by_tick.push_back(offs);
    }
    // The hit at tick 0 is released when tick 2 plays, the second hit when tick 3 plays.
    EXPECT_EQ(offs_by_tick, (std::vector<int>{0, 0, 1, 1, 0, 0}));
}

struct StyleCase {
    BackingStyle style;
    std::size_t most_pending; // the longest the release list may grow
    bool early_ends;          // whether a pattern repeats a note whose release is queued
};

// GoogleTest calls this to name the style in failure messages instead of dumping the bytes of the
// struct. It finds the function through the parameter's type, so it has to stay in the same
// namespace as StyleCase.
void PrintTo(const StyleCase& c, std::ostream* os) {
    *os << style_text(c.style);
}

class EveryStyle : public ::testing::TestWithParam<StyleCase> {};

// Every start uses the same seed, so two runs must agree event by event and tick by tick. Anything
// random that came from outside the Backing would show up here.
TEST_P(EveryStyle, PlaysTheSameSequenceWhenStartedTwice) {
    const auto ticks = style_params(GetParam().style).ticks_per_chord * 20;
    const Recording a = record(GetParam().style, ticks);
    const Recording b = record(GetParam().style, ticks);
    EXPECT_EQ(a.ticks, b.ticks);
}

TEST_P(EveryStyle, ReleasesEveryNoteItStartsWithinItsReservedList) {
    const StyleCase& c = GetParam();
    const auto ticks = style_params(c.style).ticks_per_chord * 40; // two groups of sixteen
    const Recording rec = record(c.style, ticks);
    const StyleParams params = style_params(c.style);
    // A count for each channel and key, not a flag, because drum hits on the same key can overlap
    // and each has its own release.
    std::map<std::pair<int, int>, int> sounding;
    std::size_t ons = 0;
    std::size_t early = 0;
    for (std::size_t t = 0; t < rec.ticks.size(); ++t) {
        early += rec.early_ends[t];
        for (const SynthEvent& e : rec.ticks[t]) {
            const auto key = std::make_pair(int(e.channel), int(e.a));
            if (e.kind == SynthEvent::Kind::NoteOn) {
                ++ons;
                ++sounding[key];
                ASSERT_LE(e.a, 127);
                ASSERT_GE(e.b, 1);
                ASSERT_LE(e.b, 127);
                const bool known =
                    std::any_of(params.channels.begin(), params.channels.end(),
                                [&](const ChannelSetup& s) { return s.channel == e.channel; });
                ASSERT_TRUE(known || (params.drums && e.channel == 9)) << "tick " << t << " " << e;
            } else if (e.kind == SynthEvent::Kind::NoteOff) {
                // Checked before the count goes down, so a release without a note before it, or a
                // second one for the same note, fails here.
                ASSERT_GT(sounding[key], 0) << "tick " << t << " releases " << e;
                --sounding[key];
            }
        }
    }
    int still = 0;
    for (const auto& [key, n] : sounding)
        still += n;
    // A note that still sounds at the end must have exactly one release waiting. A greater sum
    // means a note that would hang, a smaller one a release with nothing to end.
    EXPECT_EQ(static_cast<std::size_t>(still), rec.pending_at_end);
    EXPECT_GT(ons, ticks / 48); // at least a note every four beats
    EXPECT_LE(rec.most_pending, c.most_pending);
    // Equality shows that the list never outgrew its reserve, so queuing a release did not have to
    // allocate memory during playback.
    EXPECT_EQ(rec.pending_capacity, PENDING_RESERVE) << "the release list grew";
    // Checked in one direction only: a style marked true may end notes early but does not have to.
    if (!c.early_ends) {
        EXPECT_EQ(early, 0u);
    }
}

// The number in each row is an upper bound on the queued releases, so a pattern that starts more
// or longer notes may need a higher one. It has to stay within PENDING_RESERVE.
INSTANTIATE_TEST_SUITE_P(Styles, EveryStyle,
                         ::testing::Values(StyleCase{BackingStyle::Classical, 9, false},
                                           StyleCase{BackingStyle::Waltz, 9, false},
                                           StyleCase{BackingStyle::Jazz, 9, true},
                                           StyleCase{BackingStyle::Orchestral, 9, false},
                                           StyleCase{BackingStyle::Epic, 14, true},
                                           StyleCase{BackingStyle::Ambient, 9, true},
                                           StyleCase{BackingStyle::Lofi, 9, true},
                                           StyleCase{BackingStyle::Acoustic, 9, true}),
                         [](const auto& param_info) {
                             // GoogleTest builds the test names from this text, so each style's
                             // text must be unique and hold only letters, digits and underscores.
                             return std::string(style_text(param_info.param.style));
                         });

} // namespace
} // namespace core::backing
