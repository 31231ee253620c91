/*
 * Turns each control call on the synthesizer interface into a SynthEvent, appended to one vector
 * in call order, while rendering only fills the buffers with a fixed value and adds to two
 * counters. The free functions build the expected events with the same field layout, so a test can
 * compare whole vectors with == and print them through the stream operator.
 */
#pragma once
// A synthesizer that renders silence (or a constant) and records every message it is sent,
// for tests that check the exact note traffic of the engine, the accompaniment or the
// sequencer.

#include "platform/synth/synthesizer.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

namespace tinklet::testing {

struct SynthEvent {
    enum class Kind { ChannelMessage, NoteOn, NoteOff, ReleaseAll, Reset };
    Kind kind;
    std::uint8_t channel = 0;
    std::uint8_t a = 0; // command, or key
    std::uint8_t b = 0; // data 1, or velocity
    std::uint8_t c = 0; // data 2

    friend bool operator==(const SynthEvent&, const SynthEvent&) = default;
    friend std::ostream& operator<<(std::ostream& os, const SynthEvent& e) {
        // Indexed by the numeric value of `kind`, so the strings must stand in the enumerators'
        // order; a new kind needs its string at the same position.
        static const char* names[] = {"msg", "on", "off", "release_all", "reset"};
        return os << names[static_cast<int>(e.kind)] << "(ch " << int(e.channel) << ", " << int(e.a)
                  << ", " << int(e.b) << ", " << int(e.c) << ")";
    }
};

// Arguments are cut to 8 bits, so note_on(0, 60, 100) equals what RecordingSynth stores for that
// call, but a key of 256 would become 0.
inline SynthEvent note_on(int ch, int key, int vel) {
    return {SynthEvent::Kind::NoteOn, std::uint8_t(ch), std::uint8_t(key), std::uint8_t(vel), 0};
}
inline SynthEvent note_off(int ch, int key) {
    return {SynthEvent::Kind::NoteOff, std::uint8_t(ch), std::uint8_t(key), 0, 0};
}
inline SynthEvent channel_msg(int ch, int cmd, int d1, int d2) {
    return {SynthEvent::Kind::ChannelMessage, std::uint8_t(ch), std::uint8_t(cmd),
            std::uint8_t(d1), std::uint8_t(d2)};
}

class RecordingSynth : public platform::synth::Synthesizer {
public:
    std::vector<SynthEvent> events;
    std::size_t render_calls = 0;
    std::size_t frames_rendered = 0;
    float output = 0.0f; // the value every rendered sample takes

    void channel_message(std::uint8_t ch, std::uint8_t cmd, std::uint8_t d1,
                         std::uint8_t d2) override {
        events.push_back({SynthEvent::Kind::ChannelMessage, ch, cmd, d1, d2});
    }
    void note_on(std::uint8_t ch, std::uint8_t key, std::uint8_t vel) override {
        events.push_back({SynthEvent::Kind::NoteOn, ch, key, vel, 0});
    }
    void note_off(std::uint8_t ch, std::uint8_t key) override {
        events.push_back({SynthEvent::Kind::NoteOff, ch, key, 0, 0});
    }
    // Channel and data stay at their zero defaults, so an expected event needs only its kind.
    void release_all() override { events.push_back({SynthEvent::Kind::ReleaseAll}); }
    void reset() override { events.push_back({SynthEvent::Kind::Reset}); }
    // Leaves no event, so how often audio is pulled doesn't disturb a comparison of `events`.
    void render(float* left, float* right, std::size_t frames) override {
        ++render_calls;
        frames_rendered += frames;
        std::fill(left, left + frames, output);
        std::fill(right, right + frames, output);
    }

    // Hands over the events so far and leaves the list empty, so the next check sees only newer
    // traffic; the render counters and `output` keep their values.
    std::vector<SynthEvent> take() {
        std::vector<SynthEvent> out;
        out.swap(events);
        return out;
    }
};

} // namespace tinklet::testing
