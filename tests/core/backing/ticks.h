#pragma once
// Drives a Backing one tick at a time against a recording synthesizer and keeps what each
// tick sent, so the pattern tests can look at tick t alone.

#include "core/backing/backing.h"
#include "tests/support/recording_synth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace core::backing::testing {

using tinklet::testing::RecordingSynth;
using tinklet::testing::SynthEvent;

// Feeds exactly the frames that make the next tick due, so each call plays one tick.
inline std::vector<SynthEvent> next_tick(Backing& backing, RecordingSynth& synth) {
    const double due = std::max(0.0, std::ceil(backing.countdown()));
    backing.advance(static_cast<std::uint64_t>(due), synth);
    return synth.take();
}

struct Recording {
    std::vector<std::vector<SynthEvent>> ticks; // what tick t sent
    std::vector<std::uint32_t> draws;           // random numbers drawn during tick t
    // Note-offs of tick t that ended a still-queued note early (beyond the tick's releases).
    std::vector<std::size_t> early_ends;
    std::vector<std::uint32_t> comp_pattern; // the jazz comping rhythm after tick t
    std::size_t most_pending = 0;            // the longest the release list grew
    std::size_t pending_capacity = 0;        // its capacity at the end
    std::size_t pending_at_end = 0;
};

// The number of xorshift steps from `before` to `after` (at most 1000).
inline std::uint32_t draws_between(std::uint32_t before, std::uint32_t after) {
    std::uint32_t n = 0;
    while (before != after && n < 1000) {
        before = xorshift32(before);
        ++n;
    }
    return n;
}

inline Recording record(BackingStyle style, std::uint64_t ticks,
                        std::uint32_t sample_rate = 44100) {
    RecordingSynth synth;
    Backing backing(style, sample_rate, synth);
    synth.take();
    Recording out;
    for (std::uint64_t t = 0; t < ticks; ++t) {
        const std::uint32_t before = backing.rng_state();
        std::size_t due = 0;
        for (const BackingNoteOff& off : backing.pending())
            due += off.tick <= backing.tick();
        out.ticks.push_back(next_tick(backing, synth));
        out.draws.push_back(draws_between(before, backing.rng_state()));
        std::size_t offs = 0;
        for (const SynthEvent& e : out.ticks.back())
            offs += e.kind == SynthEvent::Kind::NoteOff;
        out.early_ends.push_back(offs - due);
        out.comp_pattern.push_back(backing.comp_pattern());
        out.most_pending = std::max(out.most_pending, backing.pending().size());
    }
    out.pending_capacity = backing.pending_capacity();
    out.pending_at_end = backing.pending().size();
    return out;
}

struct Note {
    int channel;
    int key;
    int velocity;
};

// The note-ons of one tick on one channel (or every channel for -1), in the order sent.
inline std::vector<Note> notes_on(const std::vector<SynthEvent>& events, int channel = -1) {
    std::vector<Note> out;
    for (const SynthEvent& e : events) {
        if (e.kind == SynthEvent::Kind::NoteOn && (channel < 0 || e.channel == channel)) {
            out.push_back({e.channel, e.a, e.b});
        }
    }
    return out;
}

inline std::vector<int> keys_on(const std::vector<SynthEvent>& events, int channel) {
    std::vector<int> out;
    for (const Note& n : notes_on(events, channel))
        out.push_back(n.key);
    return out;
}

// The tick at which a note-off for (channel, key) first follows tick `from`, or -1.
inline long long release_tick(const Recording& rec, std::size_t from, int channel, int key) {
    for (std::size_t t = from + 1; t < rec.ticks.size(); ++t) {
        for (const SynthEvent& e : rec.ticks[t]) {
            if (e.kind == SynthEvent::Kind::NoteOff && e.channel == channel && e.a == key) {
                return static_cast<long long>(t);
            }
        }
    }
    return -1;
}

} // namespace core::backing::testing
