#include "platform/synth/sequencer.h"
#include "tests/support/recording_synth.h"
#include "tests/support/test_midi.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::synth {
namespace {

using tinklet::testing::channel_msg;
using tinklet::testing::note_off;
using tinklet::testing::note_on;
using tinklet::testing::RecordingSynth;
using tinklet::testing::SynthEvent;

constexpr std::uint32_t RATE = 16000;

SharedMidiFile file() {
    // 96 ticks a quarter at 120 bpm: a tick is 1/192 s.
    tinklet::testing::MidiTrack track;
    track.event(0, {0xC1, 7})
        .event(0, {0x91, 60, 100})
        .event(2, {0xE1, 0, 64})  // 10.4 ms: 166.7 frames
        .event(94, {0x91, 60, 0}) // 0.5 s
        .event(96, {0x81, 62, 0}) // 1 s
        .end();
    auto midi = MidiFile::read(tinklet::testing::make_midi(0, 96, {track}));
    EXPECT_TRUE(midi) << midi.error();
    return std::make_shared<const MidiFile>(std::move(midi).value());
}

struct Fixture {
    RecordingSynth* synth;
    Sequencer sequencer;
    Fixture() : Fixture(std::make_unique<RecordingSynth>()) {}
    explicit Fixture(std::unique_ptr<RecordingSynth> s)
        : synth(s.get()), sequencer(std::move(s), RATE) {}
    void render(std::size_t frames) {
        std::vector<float> left(frames), right(frames);
        sequencer.render(left.data(), right.data(), frames);
    }
};

TEST(Sequencer, WithoutAFileItHasEndedAndOnlyRenders) {
    Fixture f;
    EXPECT_TRUE(f.sequencer.has_ended());
    f.render(200);
    EXPECT_TRUE(f.synth->events.empty());
    EXPECT_EQ(f.synth->frames_rendered, 200u);
    EXPECT_EQ(f.sequencer.position(), 0.0);
}

TEST(Sequencer, SendsDueMessagesBeforeEachBlock) {
    Fixture f;
    f.sequencer.play(file());
    EXPECT_EQ(f.synth->take(), (std::vector<SynthEvent>{{SynthEvent::Kind::Reset}}));
    EXPECT_FALSE(f.sequencer.has_ended());

    f.render(64);
    EXPECT_EQ(f.synth->take(),
              (std::vector<SynthEvent>{channel_msg(1, 0xC0, 7, 0), note_on(1, 60, 100)}));
    f.render(128); // blocks at 64 and 128 frames: the bend (at 166.7) is not due yet
    EXPECT_TRUE(f.synth->take().empty());
    f.render(10); // the block starting at frame 192 sends it
    EXPECT_EQ(f.synth->take(), (std::vector<SynthEvent>{channel_msg(1, 0xE0, 0, 64)}));
    EXPECT_NEAR(f.sequencer.position(), 202.0 / RATE, 1e-12);

    f.render(RATE / 2); // past 0.5 s: velocity 0 is a release
    EXPECT_EQ(f.synth->take(), (std::vector<SynthEvent>{note_off(1, 60)}));
    EXPECT_FALSE(f.sequencer.has_ended());
    f.render(RATE / 2 - 202); // position exactly 1 s after this call
    EXPECT_FALSE(f.sequencer.has_ended());
    f.render(1); // the block starting at 1 s sends the last message
    EXPECT_EQ(f.synth->take(), (std::vector<SynthEvent>{note_off(1, 62)}));
    EXPECT_TRUE(f.sequencer.has_ended());
}

TEST(Sequencer, PlayRestartsAndStopLetsGo) {
    Fixture f;
    f.sequencer.play(file());
    f.render(RATE);
    f.sequencer.play(file());
    EXPECT_EQ(f.sequencer.position(), 0.0);
    EXPECT_FALSE(f.sequencer.has_ended());
    f.synth->take();
    f.render(64);
    EXPECT_EQ(f.synth->take().size(), 2u); // from the first message again

    f.sequencer.stop();
    EXPECT_EQ(f.synth->take(), (std::vector<SynthEvent>{{SynthEvent::Kind::Reset}}));
    EXPECT_TRUE(f.sequencer.has_ended());
    EXPECT_EQ(f.sequencer.position(), 0.0);
}

} // namespace
} // namespace platform::synth
