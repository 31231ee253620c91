// Typed notes against recording synthesizers: the exact messages the engine sends.

#include "core/engine/engine.h"
#include "tests/support/engine_fixtures.h"

#include <gtest/gtest.h>

#include <vector>

namespace core::engine {
namespace {

using tinklet::testing::channel_msg;
using tinklet::testing::note_off;
using tinklet::testing::note_on;
using tinklet::testing::RecordingSynths;
using tinklet::testing::SynthEvent;

constexpr quillet::KeyCode KEY_A = 29;     // 60 in both layouts
constexpr quillet::KeyCode KEY_S = 30;     // 62 melodic
constexpr quillet::KeyCode COMMA = 50;     // 60 melodic, like KeyA
constexpr quillet::KeyCode SPACE = 57;     // 36
constexpr quillet::KeyCode F10 = 72;       // 108 chromatic
constexpr quillet::KeyCode CONTEXT = 61;   // 22 chromatic
constexpr quillet::KeyCode CONTROL = 54;   // 24
constexpr quillet::KeyCode NUM_EQUAL = 95; // 127 chromatic
constexpr std::uint32_t RATE = 44100;

// The synthesizers come first because building the engine calls their factory. Construction
// already sends the piano's selection, so tests that compare exact messages take those events
// beforehand.
class TypedNotes : public ::testing::Test {
  protected:
    RecordingSynths synths;
    Engine engine{synths.factory(), RATE};

    // Advances the clock by rendering (the recording synthesizers render silence).
    void advance(std::size_t frames) {
        std::vector<float> left(frames), right(frames);
        engine.render(left, right);
    }
    // Returns what the key synthesizer received since the last call and empties the record, so
    // each check sees new messages only.
    std::vector<SynthEvent> key_events() { return synths.key().take(); }
};

// Repeats the generator step the engine must take, written apart from the engine so that the tests
// can predict its velocities.
std::uint32_t xorshift(std::uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

TEST_F(TypedNotes, BuildsThreeSynthesizersAndSelectsThePiano) {
    ASSERT_EQ(synths.settings.size(), 3u);
    EXPECT_EQ(synths.settings[0].polyphony, 96);
    EXPECT_EQ(synths.settings[1].polyphony, 64);
    EXPECT_EQ(synths.settings[2].polyphony, 96);
    EXPECT_EQ(synths.settings[0].sample_rate, RATE);
    // Selecting an instrument is three messages on channel 0 in this order: bank select
    // (controller 0), program change, then the reverb send (controller 91). The piano has bank 0,
    // program 0 and reverb 48.
    EXPECT_EQ(key_events(),
              (std::vector<SynthEvent>{channel_msg(0, 0xB0, 0, 0), channel_msg(0, 0xC0, 0, 0),
                                       channel_msg(0, 0xB0, 91, 48)}));
    EXPECT_EQ(engine.instrument().id, "piano");
    // Room for 64 queued releases exists from the start, before any key is pressed.
    EXPECT_EQ(engine.pending_capacity(), 64u);
    EXPECT_TRUE(engine.enabled());
    EXPECT_EQ(engine.key_volume(), 0.8f);
    EXPECT_EQ(engine.backing_volume(), 0.45f);
}

// The rate is clamped to 16000 to 192000, and the synthesizers get the clamped rate too, so the
// engine's clock and their sound agree.
TEST(Engine, ClampsTheSampleRate) {
    for (auto [asked, used] :
         {std::pair{8000u, 16000u}, std::pair{500000u, 192000u}, std::pair{48000u, 48000u}}) {
        RecordingSynths synths;
        Engine engine(synths.factory(), asked);
        EXPECT_EQ(engine.sample_rate(), used);
        EXPECT_EQ(synths.settings[0].sample_rate, used);
    }
}

TEST_F(TypedNotes, KeyDownPlaysTheLayoutNoteWithAHumanisedVelocity) {
    key_events();
    // The engine starts from this fixed seed and steps once before using the value, so the first
    // velocity is the same in every run.
    std::uint32_t x = xorshift(0x2545F491);
    auto played = engine.key_down(KEY_A);
    ASSERT_TRUE(played);
    EXPECT_EQ(played->note, 60);
    // The remainder is 0 to 12, so taking 6 off gives -6 to +6 and a velocity of 56 to 68 around
    // the base of 62.
    EXPECT_EQ(played->velocity, 62 + int(x % 13) - 6);
    EXPECT_EQ(engine.rng(), x);
    EXPECT_EQ(key_events(), (std::vector<SynthEvent>{note_on(0, 60, played->velocity)}));
    EXPECT_EQ(engine.held_count(), 1u);
    EXPECT_EQ(engine.note_holds(60), 1);
    // A held key has no known end, so the ring-out time stays at NEVER until the last release.
    EXPECT_EQ(engine.keys_sound_until(), NEVER);
}

// The generator runs on through many presses; velocities stay within base +-6, scaled at
// the keyboard's edges (below 36 by 3/4, above 96 by 4/5).
TEST_F(TypedNotes, VelocitiesFollowTheGeneratorAndTheEdgeScaling) {
    engine.set_layout(instruments::Layout::Chromatic);
    std::uint32_t x = engine.rng();
    std::vector<int> seen(128, 0);
    for (int round = 0; round < 60; ++round) {
        // In this layout the three keys give notes 24, 60 and 108: one below 36, one in the
        // unscaled middle and one above 96.
        for (quillet::KeyCode key : {CONTROL, KEY_A, F10}) {
            // Each played press takes exactly one generator step; an extra or missing one would
            // shift the velocities that follow.
            x = xorshift(x);
            int v = 62 + int(x % 13) - 6;
            auto played = engine.key_down(key);
            ASSERT_TRUE(played);
            // Scaling is integer arithmetic and rounds down: a velocity of 62 becomes 186 / 4 = 46
            // at the low edge and 248 / 5 = 49 at the high edge.
            int expected = played->note < 36 ? v * 3 / 4 : played->note > 96 ? v * 4 / 5 : v;
            EXPECT_EQ(played->velocity, expected) << int(played->note);
            if (played->note == 60) ++seen[static_cast<std::size_t>(v)];
            engine.key_up(key);
        }
    }
    // Both ends of the unscaled range must turn up in the 60 middle notes, and the values just
    // outside it must not.
    EXPECT_GT(seen[56], 0);
    EXPECT_GT(seen[68], 0);
    EXPECT_EQ(seen[55] + seen[69], 0);
}

TEST_F(TypedNotes, NotesFoldIntoThePlayableRange) {
    struct Case {
        instruments::Layout layout;
        const char* instrument;
        std::int32_t transpose;
        quillet::KeyCode key;
        int note;
    };
    using instruments::Layout;
    // Notes move by whole octaves until they fit, which keeps the pitch class. The cello adds -12
    // of its own: 22 - 12 - 17 = -7, then 5, then 17. On the piano 127 + 12 = 139 becomes 127,
    // then 115. In the extreme rows 60 + 2147483647 does not fit in 32 bits, so the sum needs a
    // wider type. 2147483647 leaves 7 when divided by 12, so the results have the pitch classes of
    // 67 and 53: 115 and 17.
    const std::vector<Case> cases = {
        {Layout::Chromatic, "piano", 12, F10, 108},       // 120 folds down once
        {Layout::Melodic, "cello", -12, CONTROL, 12},     // 0 folds up once
        {Layout::Chromatic, "cello", -17, CONTEXT, 17},   // -7 folds up twice
        {Layout::Chromatic, "piano", 12, NUM_EQUAL, 115}, // 139 folds down twice
        {Layout::Chromatic, "piano", 0, NUM_EQUAL, 115},
        {Layout::Melodic, "piano", 0, KEY_A, 60},
        {Layout::Melodic, "cello", 3, KEY_A, 51},
        // Extreme values (callers clamp to -12..12, the engine takes what it is given).
        {Layout::Melodic, "piano", -2147483647, KEY_A, 17},
        {Layout::Melodic, "piano", 2147483647, KEY_A, 115},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(engine.set_instrument(c.instrument));
        engine.set_layout(c.layout);
        engine.set_transpose(c.transpose);
        auto played = engine.key_down(c.key);
        ASSERT_TRUE(played);
        EXPECT_EQ(played->note, c.note) << c.instrument << " " << c.transpose;
        engine.key_up(c.key);
    }
}

TEST_F(TypedNotes, HeldOrDisabledKeysPlayNothingButCountAsTyping) {
    engine.key_down(KEY_A);
    advance(1000);
    key_events();
    // A press of a key that is already held, such as a keyboard repeat, plays nothing but still
    // moves the last-key time, so holding a key keeps a following background alive.
    EXPECT_FALSE(engine.key_down(KEY_A));
    EXPECT_EQ(engine.last_key_at(), 1000u);
    engine.set_enabled(false);
    advance(500);
    // Clears the ReleaseAll sent by switching off, so the later check sees just what the ignored
    // press sent.
    key_events();
    EXPECT_FALSE(engine.key_down(KEY_S));
    EXPECT_EQ(engine.last_key_at(), 1500u);
    EXPECT_TRUE(key_events().empty());
    EXPECT_FALSE(engine.key_down(quillet::NO_KEY));
}

TEST_F(TypedNotes, ShortTapSoundsForTheInstrumentsMinimumLength) {
    advance(1000);
    engine.key_down(KEY_A);
    advance(441); // 10 ms
    engine.key_up(KEY_A);
    ASSERT_EQ(engine.pending_note_offs().size(), 1u);
    // The minimum runs from the press, not the release: 1000 + 39690 frames, although the key was
    // up after 441.
    EXPECT_EQ(engine.pending_note_offs()[0].at, 1000u + 900u * RATE / 1000u);
    EXPECT_EQ(engine.pending_note_offs()[0].note, 60);

    engine.key_down(KEY_S);
    advance(2 * RATE);
    engine.key_up(KEY_S);
    ASSERT_EQ(engine.pending_note_offs().size(), 1u); // KeyA's was sent meanwhile
    // KeyS was held for 2 s, longer than its minimum, so its release is due at once.
    EXPECT_EQ(engine.pending_note_offs()[0].at, engine.clock());
}

TEST_F(TypedNotes, TwoKeysOnOneNoteReleaseItWithTheSecond) {
    engine.key_down(KEY_A);
    engine.key_down(COMMA);
    EXPECT_EQ(engine.note_holds(60), 2);
    // Holds are counted per note. Letting go of one of the two keys lowers the count to 1, and the
    // release is queued when it reaches 0.
    engine.key_up(KEY_A);
    EXPECT_TRUE(engine.pending_note_offs().empty());
    EXPECT_EQ(engine.note_holds(60), 1);
    engine.key_up(COMMA);
    EXPECT_EQ(engine.pending_note_offs().size(), 1u);
    EXPECT_EQ(engine.note_holds(60), 0);
    key_events();
    advance(RATE); // past the 900 ms minimum
    EXPECT_EQ(key_events(), (std::vector<SynthEvent>{note_off(0, 60)}));
    engine.key_up(COMMA); // a second release finds nothing
    EXPECT_TRUE(engine.pending_note_offs().empty());
}

TEST_F(TypedNotes, PressingANoteAgainDropsItsQueuedRelease) {
    engine.key_down(KEY_A);
    engine.key_down(KEY_S);
    engine.key_up(KEY_A);
    engine.key_up(KEY_S);
    ASSERT_EQ(engine.pending_note_offs().size(), 2u);
    // If the first press's release stayed queued, it would cut off this new note while its key is
    // still down.
    engine.key_down(COMMA); // note 60 again
    ASSERT_EQ(engine.pending_note_offs().size(), 1u);
    EXPECT_EQ(engine.pending_note_offs()[0].note, 62);
    key_events();
    advance(RATE);
    EXPECT_EQ(key_events(), (std::vector<SynthEvent>{note_off(0, 62)}));
}

TEST_F(TypedNotes, ChoosingAnInstrument) {
    engine.key_down(KEY_A);
    advance(64);
    key_events();
    // Ids are matched exactly, capitals included. An unknown one changes nothing: no message is
    // sent and the held key stays held.
    EXPECT_FALSE(engine.set_instrument("Piano"));
    EXPECT_TRUE(key_events().empty());
    EXPECT_EQ(engine.held_count(), 1u);
    EXPECT_EQ(engine.instrument().id, "piano");

    // The second pass chooses the instrument that is already selected and must send the same
    // messages again, the release included.
    for (const char* id : {"tin_whistle", "tin_whistle"}) {
        EXPECT_TRUE(engine.set_instrument(id));
        EXPECT_EQ(key_events(), (std::vector<SynthEvent>{{SynthEvent::Kind::ReleaseAll},
                                                         channel_msg(0, 0xB0, 0, 24),
                                                         channel_msg(0, 0xC0, 75, 0),
                                                         channel_msg(0, 0xB0, 91, 75)}));
        EXPECT_EQ(engine.held_count(), 0u);
        EXPECT_EQ(engine.note_holds(60), 0);
        // The old notes were released at clock 64, so they get 8 s from there to ring out.
        EXPECT_EQ(engine.keys_sound_until(), 64u + 8u * RATE);
    }
    engine.key_up(KEY_A); // forgotten: no release is queued
    EXPECT_TRUE(engine.pending_note_offs().empty());
}

TEST_F(TypedNotes, SwitchingPlayingOff) {
    engine.key_down(KEY_A);
    engine.key_down(KEY_S);
    engine.key_up(KEY_S);
    advance(128);
    key_events();
    // Playing is already on, so this must do nothing; the held key and the queued release survive.
    engine.set_enabled(true);
    EXPECT_TRUE(key_events().empty());
    EXPECT_EQ(engine.held_count(), 1u);

    engine.set_enabled(false);
    EXPECT_EQ(key_events(), (std::vector<SynthEvent>{{SynthEvent::Kind::ReleaseAll}}));
    // Switching off drops both the held key and the queued release, since ReleaseAll has already
    // ended their notes.
    EXPECT_EQ(engine.held_count(), 0u);
    EXPECT_TRUE(engine.pending_note_offs().empty());
    EXPECT_EQ(engine.keys_sound_until(), 128u + 8u * RATE);
    engine.key_up(KEY_A);
    EXPECT_TRUE(engine.pending_note_offs().empty());
}

// Notes started while nothing rendered are cut without a tail; the key synthesizer keeps its
// instrument and the background goes on untouched.
TEST_F(TypedNotes, CuttingTypedNotesStopsThemAtOnceAndLeavesTheBackground) {
    engine.set_backing(backing::BackingStyle::Waltz);
    advance(128);
    engine.key_down(KEY_A);
    engine.key_down(KEY_S);
    engine.key_up(KEY_S);
    key_events();
    synths.accompaniment().take();

    engine.cut_typed_notes();
    // A reset stops the notes at once, where ReleaseAll would let them ring. It also clears the
    // chosen program, so the instrument selection is sent again.
    EXPECT_EQ(key_events(), (std::vector<SynthEvent>{{SynthEvent::Kind::Reset},
                                                     channel_msg(0, 0xB0, 0, 0),
                                                     channel_msg(0, 0xC0, 0, 0),
                                                     channel_msg(0, 0xB0, 91, 48)}));
    EXPECT_EQ(engine.held_count(), 0u);
    EXPECT_EQ(engine.note_holds(60), 0);
    EXPECT_TRUE(engine.pending_note_offs().empty());
    // The sound ends at the present clock rather than 8 s later, which is why the key synthesizer
    // is not rendered again below.
    EXPECT_EQ(engine.keys_sound_until(), 128u);
    EXPECT_TRUE(synths.accompaniment().events.empty());
    ASSERT_NE(engine.accompaniment(), nullptr);

    const auto key_renders = synths.key().render_calls;
    advance(RATE);
    EXPECT_EQ(synths.key().render_calls, key_renders) << "nothing left to ring out";
    EXPECT_GT(engine.fade(), 0.0f);
    engine.key_up(KEY_A); // forgotten: no release is queued
    EXPECT_TRUE(engine.pending_note_offs().empty());
    EXPECT_EQ(engine.key_down(KEY_A)->note, 60) << "the next key plays as usual";

    // Without a background the engine is silent at once.
    Engine quiet{synths.factory(), RATE};
    quiet.key_down(KEY_A);
    quiet.cut_typed_notes();
    EXPECT_TRUE(quiet.is_silent());
}

TEST_F(TypedNotes, PlainSetters) {
    // Moves the clock off 0 so that the last-key time set below can be told from its starting
    // value.
    advance(300);
    engine.set_follow_typing(false);
    EXPECT_FALSE(engine.follow_typing());
    // Changing follow-typing counts as typing, so the background's wait is measured from the
    // moment of the change.
    EXPECT_EQ(engine.last_key_at(), 300u);
    engine.set_key_volume(1.5f);
    engine.set_backing_volume(0.0f);
    engine.set_transpose(-12);
    engine.set_layout(instruments::Layout::Chromatic);
    EXPECT_EQ(engine.key_volume(), 1.5f);
    EXPECT_EQ(engine.backing_volume(), 0.0f);
    EXPECT_EQ(engine.transpose(), -12);
    EXPECT_EQ(engine.layout(), instruments::Layout::Chromatic);
}

} // namespace
} // namespace core::engine
