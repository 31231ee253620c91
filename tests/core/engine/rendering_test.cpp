// Rendering, the follow-typing fade, background pieces and styles, the sample-rate change and
// the status, against recording synthesizers (exact messages, render counts, known levels).

#include "core/engine/engine.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/test_midi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace core::engine {
namespace {

using backing::BackingStyle;
using tinklet::testing::RecordingSynths;
using tinklet::testing::SynthEvent;

constexpr quillet::KeyCode KEY_A = 29;
// The lowest rate the engine accepts, so a rendered second costs 16000 frames and the piano's 900
// ms minimum is 14400.
constexpr std::uint32_t RATE = 16000;

// Builds a piece with one note held from tick 0 to last_tick. The default 192 ticks last 1 s; the
// 960 used by tests that need a piece still running last 5 s.
SharedMidiFile two_note_piece(std::uint32_t last_tick = 192) {
    // 96 ticks a quarter at 120 bpm: the last message at last_tick / 192 seconds.
    tinklet::testing::MidiTrack track;
    track.event(0, {0x90, 60, 100}).event(last_tick, {0x80, 60, 0}).end();
    auto midi = load_midi(tinklet::testing::make_midi(0, 96, {track}));
    EXPECT_TRUE(midi) << midi.error();
    return std::move(midi).value();
}

// The synthesizers are declared before the engine because the engine's initializer calls their
// factory, and members are built in order of declaration. They also outlive the engine, as
// destruction runs the other way.
class Rendering : public ::testing::Test {
  protected:
    RecordingSynths synths;
    Engine engine{synths.factory(), RATE};

    std::vector<float> left, right;
    void render(std::size_t frames) {
        // Both buffers are resized and zeroed on each call, so a test sees the last render alone
        // and every nonzero sample came from it.
        left.assign(frames, 0.0f);
        right.assign(frames, 0.0f);
        engine.render(left, right);
    }
    // Renders whole seconds in device-sized buffers.
    void render_seconds(double seconds) {
        auto frames = static_cast<std::size_t>(seconds * RATE);
        while (frames > 0) {
            // The last buffer takes what is left: 0.81 s is 12960 frames, rendered as 50 buffers
            // of 256 and one of 160.
            std::size_t n = std::min<std::size_t>(frames, 256);
            render(n);
            frames -= n;
        }
    }
    // Counts over the events recorded since the last take(), so a test that takes them starts
    // again from zero.
    std::size_t note_offs_sent() {
        std::size_t n = 0;
        for (const SynthEvent& e : synths.key().events)
            n += e.kind == SynthEvent::Kind::NoteOff;
        return n;
    }
};

TEST_F(Rendering, FreshEngineIsSilentAndRendersNoSynthesizer) {
    EXPECT_TRUE(engine.is_silent());
    render(1000);
    EXPECT_EQ(synths.key().render_calls + synths.accompaniment().render_calls +
                  synths.sequencer().render_calls,
              0u);
    EXPECT_EQ(engine.clock(), 1000u);
    EXPECT_EQ(engine.level(), 0.0f);
}

// The outputs differ in length on purpose: 200 and 100 frames render 100, and the rest of the
// longer one keeps its 7.0 filler.
TEST_F(Rendering, ChunksOfAtMost64FramesOverTheShorterOutput) {
    engine.key_down(KEY_A);
    synths.key().output = 0.1f;
    std::vector<float> l(200, 7.0f), r(100, 7.0f);
    engine.render(l, r);
    EXPECT_EQ(engine.clock(), 100u);
    EXPECT_EQ(synths.key().render_calls, 2u); // 64 + 36
    EXPECT_EQ(synths.key().frames_rendered, 100u);
    // 0.1 times the default key volume 0.8 times 4 is 0.32, low enough for the soft clip to leave
    // it unchanged.
    EXPECT_FLOAT_EQ(l[99], 0.1f * 0.8f * 4.0f);
    EXPECT_FLOAT_EQ(r[99], 0.1f * 0.8f * 4.0f);
    EXPECT_EQ(l[100], 7.0f);
    EXPECT_EQ(l[199], 7.0f);

    // An empty output makes this a render of zero frames: the clock stands still, the level drops
    // to 0 and the other output keeps its earlier samples.
    std::vector<float> none;
    engine.render(none, r);
    EXPECT_EQ(engine.clock(), 100u);
    EXPECT_EQ(engine.level(), 0.0f);
    EXPECT_EQ(r[0], l[0]);
}

TEST_F(Rendering, TypedNotesScaleByVolumeAndInstrumentGain) {
    ASSERT_TRUE(engine.set_instrument("flute")); // factor 0.75
    engine.set_key_volume(0.5f);
    engine.key_down(KEY_A);
    synths.key().output = 0.2f;
    render(64);
    // 0.2 * 0.5 * 4 * 0.75 = 0.3, again below the knee of the soft clip.
    EXPECT_FLOAT_EQ(left[10], 0.2f * 0.5f * 4.0f * 0.75f);
}

TEST_F(Rendering, SoftClipAboveTheKnee) {
    engine.key_down(KEY_A);
    struct Case {
        float mix, out;
    };
    // The expected values fit a curve that is the identity up to 0.7 and 0.7 + 0.3 * tanh((x -
    // 0.7) / 0.3) above it, mirrored for negative input. For 1.0 that is 0.7 + 0.3 * 0.76159 =
    // 0.92848, so loud mixes approach 1 without reaching it.
    for (Case c : {Case{0.5f, 0.5f}, Case{0.7f, 0.7f}, Case{0.8f, 0.79645f}, Case{1.0f, 0.92848f},
                   Case{-1.0f, -0.92848f}, Case{2.0f, 0.99990f}}) {
        // The division undoes volume 0.8 times 4, so the mix reaching the clip is c.mix itself.
        synths.key().output = c.mix / 3.2f; // the piano's typed-note gain at volume 0.8
        render(64);
        EXPECT_NEAR(left[0], c.out, 2e-5f) << c.mix;
        EXPECT_NEAR(right[63], c.out, 2e-5f) << c.mix;
        EXPECT_NEAR(engine.level(), std::fabs(c.out), 2e-5f) << c.mix;
    }
}

TEST_F(Rendering, NoteOffsAreSentAtTheFirstChunkAtOrAfterTheirTime) {
    engine.key_down(KEY_A);
    engine.key_up(KEY_A);
    // The key went down at clock 0, so the release is due one full minimum length later although
    // the key came up at once.
    const std::uint64_t due = 900u * RATE / 1000u; // 14400
    ASSERT_EQ(engine.pending_note_offs()[0].at, due);
    // Buffers of 70 frames are rendered as chunks of 64 and 6, so chunks start at
    // irregular clock values; the release goes out with the first chunk starting at or after
    // `due`, so up to 63 frames late.
    std::uint64_t buffer_start = 0;
    // Buffers start at multiples of 70. The one at 14350 has chunks at 14350 and 14414; the first
    // is too early for 14400, so the second sends the release, 14 frames late.
    while (note_offs_sent() == 0) {
        buffer_start = engine.clock();
        render(70);
    }
    // The loop knows just which buffer sent the release. If that buffer began before the due time,
    // the sender must have been its second chunk, 64 frames in.
    std::uint64_t chunk_start = buffer_start >= due ? buffer_start : buffer_start + 64;
    EXPECT_GE(chunk_start, due);
    EXPECT_LT(chunk_start, due + 64);
    EXPECT_NE(chunk_start, due); // this layout of chunks makes it late, as allowed
}

TEST_F(Rendering, RingOutStartsOnceAfterTheLastRelease) {
    engine.key_down(KEY_A);
    EXPECT_FALSE(engine.is_silent());
    engine.key_up(KEY_A);
    render_seconds(0.91); // past the piano's 900 ms minimum length
    EXPECT_EQ(note_offs_sent(), 1u);
    const std::uint64_t until = engine.keys_sound_until();
    ASSERT_NE(until, NEVER);
    // The ring-out is counted from the chunk that sent the last release, which started no later
    // than the present clock, so its end is at most 8 s from now.
    EXPECT_LE(until, engine.clock() + 8u * RATE);
    EXPECT_FALSE(engine.is_silent());
    render_seconds(1);
    EXPECT_EQ(engine.keys_sound_until(), until); // set once, not pushed on
    // This brings the time since the key press to 9.41 s, past the 0.9 s minimum plus the 8 s
    // ring-out.
    render_seconds(7.5);
    EXPECT_TRUE(engine.is_silent());
    std::size_t calls = synths.key().render_calls;
    render_seconds(1);
    EXPECT_EQ(synths.key().render_calls, calls); // the key synthesizer is no longer rendered
}

TEST_F(Rendering, StuckKeysAreReleasedAfter30Seconds) {
    engine.key_down(KEY_A);
    // The key went down at clock 0 and 30 s are 480000 frames. The next two single-frame renders
    // start chunks at 480000 and 480001, which pins the limit as strictly more than 30 s.
    render_seconds(30); // clock = 30 s exactly
    render(1);          // a chunk at exactly 30 s: not yet stuck
    EXPECT_EQ(engine.held_count(), 1u);
    render(1); // held for 30 s and a frame: released as by a key-up
    EXPECT_EQ(engine.held_count(), 0u);
    EXPECT_EQ(engine.pending_note_offs().size(), 1u);
    // The chunk that finds the stuck key queues its release but does not send it, even though it
    // is already due.
    EXPECT_EQ(note_offs_sent(), 0u);
    render(1); // its minimum length is long past: sent at the next chunk
    EXPECT_EQ(note_offs_sent(), 1u);
    engine.key_up(KEY_A); // the real release later finds nothing
    EXPECT_TRUE(engine.pending_note_offs().empty());
}

TEST_F(Rendering, FollowTypingFadesTheStyleOutAndBackIn) {
    engine.set_backing(BackingStyle::Classical);
    // 0.81 s is long enough for the whole fade-in. At fade 1 the background gain is the style's
    // own gain.
    render_seconds(0.81);
    EXPECT_FLOAT_EQ(engine.fade(), 1.0f);
    EXPECT_EQ(engine.background_gain(), engine.accompaniment()->gain());
    EXPECT_FALSE(engine.snapshot().background_waiting);

    // The clock now stands at 15 s with no key pressed since it started, which is when the
    // background begins to wait. Waiting starts the fade-out, so the engine is not yet silent.
    render_seconds(15 - 0.81);
    EXPECT_TRUE(engine.snapshot().background_waiting);
    EXPECT_FALSE(engine.is_silent()); // fading out
    // The fade-out takes about 3 s, much longer than the fade-in. At 0 the style is neither
    // advanced nor rendered, which the unchanged tick and render count below show.
    render_seconds(3.01);
    EXPECT_EQ(engine.fade(), 0.0f);
    EXPECT_TRUE(engine.is_silent());
    const std::uint64_t tick = engine.accompaniment()->tick();
    const std::size_t calls = synths.accompaniment().render_calls;
    render_seconds(5);
    EXPECT_EQ(engine.accompaniment()->tick(), tick); // waiting: frozen where it stopped
    EXPECT_EQ(synths.accompaniment().render_calls, calls);

    // Even a short tap counts as typing and brings the style back.
    engine.key_down(KEY_A);
    engine.key_up(KEY_A);
    render_seconds(0.81);
    EXPECT_FLOAT_EQ(engine.fade(), 1.0f);
    EXPECT_GT(engine.accompaniment()->tick(), tick);
    // The upper bound tells resuming from catching up: the 5 s spent waiting must not be played
    // through, and the style must not start again at tick 0.
    EXPECT_LT(engine.accompaniment()->tick(), tick + 30); // went on from where it stopped
}

TEST_F(Rendering, WithoutFollowTypingTheStylePlaysUntilPlayingIsOff) {
    engine.set_follow_typing(false);
    engine.set_backing(BackingStyle::Jazz);
    // 20 s is well past the 15 s without typing that would start a fade if follow-typing were on.
    render_seconds(20);
    EXPECT_FLOAT_EQ(engine.fade(), 1.0f);
    EXPECT_FALSE(engine.is_silent());
    EXPECT_FALSE(engine.snapshot().background_waiting);
    engine.set_enabled(false);
    // Switching playing off uses the same fade-out of about 3 s: something is left after 2.9 s and
    // nothing after 3.1 s. It is not reported as waiting, since typing would not bring the style
    // back.
    render_seconds(2.9);
    EXPECT_GT(engine.fade(), 0.0f);
    render_seconds(0.2);
    EXPECT_EQ(engine.fade(), 0.0f);
    render_seconds(8);
    EXPECT_TRUE(engine.is_silent());
    EXPECT_FALSE(engine.snapshot().background_waiting);
}

TEST_F(Rendering, BackgroundMixesAtFadeVolumeAndStyleGain) {
    engine.set_follow_typing(false);
    engine.set_backing_volume(0.2f);
    engine.set_backing(BackingStyle::Ambient);
    render_seconds(1);
    // The level is set after a second of rendering, when the fade has reached 1 and drops out of
    // the expected product.
    synths.accompaniment().output = 0.1f;
    render(64);
    EXPECT_FLOAT_EQ(left[5], 0.1f * 0.2f * 3.0f * engine.accompaniment()->gain());
}

TEST_F(Rendering, APieceEndsWhenItsLastMessageIsSentThenItsTailPlays) {
    engine.play_piece("minuet", two_note_piece(), 2.0f);
    // NEVER means that no tail is running yet: the end of the background is unknown while the
    // piece still plays.
    EXPECT_EQ(engine.tail_until(), NEVER);
    auto status = engine.snapshot();
    EXPECT_EQ(status.piece, "minuet");
    EXPECT_DOUBLE_EQ(status.piece_length, 1.0);
    EXPECT_FALSE(status.piece_finished);
    EXPECT_EQ(status.backing_style, BackingStyle::None);

    render_seconds(0.99);
    EXPECT_FALSE(engine.snapshot().piece_finished);
    render_seconds(0.02);
    status = engine.snapshot();
    EXPECT_TRUE(status.piece_finished);
    EXPECT_FALSE(status.background_waiting);
    EXPECT_DOUBLE_EQ(status.piece_length, 1.0);
    const std::uint64_t tail = engine.tail_until();
    // The clock is at 1.01 s and the last message went out at about 1 s, so the tail ends some 160
    // frames short of 8 s from now. The 400-frame margin covers that and the chunk size.
    EXPECT_LE(tail, engine.clock() + 8u * RATE);
    EXPECT_GT(tail, engine.clock() + 8u * RATE - 400);

    // The tail: both background synthesizers at backing volume x 3 x the piece's gain,
    // without the fade factor.
    synths.accompaniment().output = 0.01f;
    synths.sequencer().output = 0.02f;
    render(64);
    // The two synthesizers add up to 0.03; the default backing volume 0.45, the factor 3 and the
    // piece gain 2 make it 0.081.
    EXPECT_FLOAT_EQ(left[0], 0.03f * 0.45f * 3.0f * 2.0f);
    render_seconds(8);
    EXPECT_TRUE(engine.is_silent());
    render(64);
    EXPECT_EQ(left[0], 0.0f);
    EXPECT_TRUE(engine.snapshot().piece_finished); // stays until replaced or stopped
}

TEST_F(Rendering, PieceGainIsClamped) {
    engine.set_follow_typing(false);
    // Gains are kept within 0.1 to 6. With follow-typing off and a piece freshly started, the
    // background gain is the kept piece gain.
    for (auto [given, kept] :
         {std::pair{0.05f, 0.1f}, std::pair{10.0f, 6.0f}, std::pair{1.2f, 1.2f}}) {
        engine.play_piece("p", two_note_piece(), given);
        render(64);
        EXPECT_FLOAT_EQ(engine.background_gain(), kept) << given;
    }
}

TEST_F(Rendering, APieceReplacesTheStyleAndAnEarlierPiece) {
    engine.set_backing(BackingStyle::Waltz);
    render_seconds(1);
    synths.accompaniment().take();
    engine.play_piece("one", two_note_piece(960), 1.0f);
    // A replaced style has its notes released, so they can ring out, while a replaced piece resets
    // the sequencer's synthesizer, as checked further down.
    EXPECT_EQ(synths.accompaniment().take(),
              (std::vector<SynthEvent>{{SynthEvent::Kind::ReleaseAll}}));
    EXPECT_EQ(engine.accompaniment(), nullptr);
    EXPECT_EQ(engine.snapshot().backing_style, BackingStyle::None);
    const std::size_t backing_calls = synths.accompaniment().render_calls;
    render_seconds(1);
    EXPECT_EQ(synths.accompaniment().render_calls, backing_calls); // only the piece plays
    EXPECT_NEAR(engine.snapshot().piece_position, 1.0, 0.01);

    synths.sequencer().take();
    engine.play_piece("two", two_note_piece(960), 1.0f);
    EXPECT_EQ(synths.sequencer().take(), (std::vector<SynthEvent>{{SynthEvent::Kind::Reset}}));
    EXPECT_EQ(engine.snapshot().piece, "two");
    EXPECT_EQ(engine.snapshot().piece_position, 0.0);
}

TEST_F(Rendering, ChoosingAStyleStopsThePieceAndRestartsTheStyle) {
    engine.play_piece("one", two_note_piece(960), 1.0f);
    render_seconds(1);
    engine.set_backing(BackingStyle::Epic);
    EXPECT_FALSE(engine.snapshot().piece);
    EXPECT_EQ(engine.snapshot().backing_style, BackingStyle::Epic);
    // The stopped piece leaves no tail of its own, because a new background took over at once.
    EXPECT_EQ(engine.tail_until(), NEVER);
    render_seconds(2);
    EXPECT_GT(engine.accompaniment()->tick(), 0u);
    // Choosing the style that is already playing is not ignored: it starts again from tick 0.
    engine.set_backing(BackingStyle::Epic);
    EXPECT_EQ(engine.accompaniment()->tick(), 0u);

    engine.set_backing(BackingStyle::None);
    EXPECT_EQ(engine.accompaniment(), nullptr);
    // Without a successor the style's released notes get 8 s to ring out.
    EXPECT_EQ(engine.tail_until(), engine.clock() + 8u * RATE);
}

TEST_F(Rendering, StoppingTheBackgroundLeavesAnEightSecondTail) {
    render(1000);
    // Stopping a piece when there is none leaves the tail alone, but stop_background() below sets
    // the last-key time and an 8 s tail even with nothing playing.
    engine.stop_piece(); // nothing to stop: nothing changes
    EXPECT_EQ(engine.tail_until(), 0u);
    engine.stop_background();
    EXPECT_EQ(engine.last_key_at(), 1000u);
    EXPECT_EQ(engine.tail_until(), 1000u + 8u * RATE);
    EXPECT_FALSE(engine.is_silent());

    engine.play_piece("one", two_note_piece(), 1.0f);
    render(64);
    synths.sequencer().take();
    engine.stop_background();
    EXPECT_EQ(synths.sequencer().take(), (std::vector<SynthEvent>{{SynthEvent::Kind::Reset}}));
    auto status = engine.snapshot();
    EXPECT_FALSE(status.piece);
    EXPECT_EQ(status.piece_position, 0.0);
    EXPECT_EQ(status.piece_length, 0.0);
    EXPECT_FALSE(status.piece_finished);
}

TEST_F(Rendering, SampleRateChangeRescalesTheClockAndRestartsBackgrounds) {
    engine.set_instrument("harp");
    engine.set_backing(BackingStyle::Lofi);
    render_seconds(10);
    engine.key_down(KEY_A);
    engine.key_down(30);
    engine.key_up(30);
    const std::uint64_t last_key = engine.last_key_at();

    engine.set_sample_rate(16000); // the same rate: no change
    // 8000 is raised to the minimum of 16000 before the comparison, so it also counts as
    // unchanged: no synthesizer is rebuilt and the held key stays held.
    engine.set_sample_rate(8000);  // clamps to the same rate
    EXPECT_EQ(synths.keys.size(), 1u);
    EXPECT_EQ(engine.held_count(), 1u);

    engine.set_sample_rate(48000);
    EXPECT_EQ(engine.sample_rate(), 48000u);
    ASSERT_EQ(synths.keys.size(), 2u);
    EXPECT_EQ(synths.settings.back().sample_rate, 48000u);
    EXPECT_EQ(engine.clock(), 480000u); // 10 s stays 10 s
    // Times are kept in frames, so the change from 16000 to 48000 multiplies them by 3 to keep the
    // same moment in seconds.
    EXPECT_EQ(engine.last_key_at(), last_key * 3);
    EXPECT_EQ(engine.held_count(), 0u);
    EXPECT_TRUE(engine.pending_note_offs().empty());
    // The new synthesizer has sounded nothing, so there is no ring-out or tail to wait for and
    // both ends are 0.
    EXPECT_EQ(engine.keys_sound_until(), 0u);
    EXPECT_EQ(engine.tail_until(), 0u);
    // The fresh synthesizer must be told the chosen instrument again: bank 0, program 46 and the
    // reverb send (controller 91) at 80.
    EXPECT_EQ(synths.key().take(),
              (std::vector<SynthEvent>{tinklet::testing::channel_msg(0, 0xB0, 0, 0),
                                       tinklet::testing::channel_msg(0, 0xC0, 46, 0),
                                       tinklet::testing::channel_msg(0, 0xB0, 91, 80)}));
    EXPECT_EQ(engine.accompaniment()->tick(), 0u);
    EXPECT_EQ(engine.accompaniment()->style(), BackingStyle::Lofi);
    engine.key_up(KEY_A); // forgotten
    EXPECT_TRUE(engine.pending_note_offs().empty());

    engine.play_piece("one", two_note_piece(960), 1.0f);
    // One second at the new 48000 rate moves the piece off its start, so the position of 0 after
    // the next change shows a restart.
    render(48000);
    engine.set_sample_rate(44100);
    EXPECT_EQ(synths.sequencer().take(), (std::vector<SynthEvent>{{SynthEvent::Kind::Reset}}));
    EXPECT_EQ(engine.snapshot().piece_position, 0.0);
    EXPECT_FALSE(engine.snapshot().piece_finished);
}

TEST_F(Rendering, AFinishedPieceIsNotRestartedByARateChange) {
    engine.play_piece("one", two_note_piece(), 1.0f);
    render_seconds(1.1);
    ASSERT_TRUE(engine.snapshot().piece_finished);
    engine.set_sample_rate(44100);
    // The rebuilt sequencer synthesizer receives nothing, not even the Reset that starting a piece
    // sends.
    EXPECT_TRUE(synths.sequencer().events.empty());
    EXPECT_TRUE(engine.snapshot().piece_finished);
    EXPECT_EQ(engine.snapshot().piece, "one");
}

TEST_F(Rendering, StatusCopiesTheSettings) {
    engine.set_instrument("cello");
    engine.set_layout(instruments::Layout::Chromatic);
    engine.set_transpose(-3);
    engine.set_key_volume(1.1f);
    engine.set_backing_volume(0.3f);
    engine.set_follow_typing(false);
    engine.key_down(KEY_A);
    render(64);
    auto status = engine.snapshot();
    EXPECT_TRUE(status.enabled);
    EXPECT_EQ(status.instrument, "cello");
    EXPECT_EQ(status.layout, instruments::Layout::Chromatic);
    EXPECT_EQ(status.transpose, -3);
    // Exact float comparison is right here, as the status must carry the very values that were
    // set.
    EXPECT_EQ(status.key_volume, 1.1f);
    EXPECT_EQ(status.backing_volume, 0.3f);
    EXPECT_FALSE(status.follow_typing);
    EXPECT_EQ(status.held_notes, 1u);
    EXPECT_EQ(status.sample_rate, RATE);
    EXPECT_EQ(status.level, engine.level());
    EXPECT_FALSE(status.piece);
}

} // namespace
} // namespace core::engine
