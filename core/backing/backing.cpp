/*
 * Turns rendered sample frames into ticks and ticks into synthesizer messages. advance runs a
 * countdown in frames and calls play_tick whenever it runs out. That releases the notes that are
 * due, finds the current chord and hands over to the style's pattern, which calls back into
 * play_note, play_all and drum_hit. These queue a release for what they start, and they share one
 * random sequence, so call order affects velocities.
 */
#include "core/backing/backing.h"

#include <algorithm>

namespace core::backing {

using platform::synth::CONTROL_CHANGE;
using platform::synth::PROGRAM_CHANGE;

namespace {

constexpr std::uint8_t CC_BANK_SELECT = 0;
constexpr std::uint8_t CC_VOLUME = 7;
constexpr std::uint8_t CC_PAN = 10;
constexpr std::uint8_t CC_REVERB = 91;
constexpr std::int32_t DRUM_VOLUME = 96;
constexpr std::int32_t DRUM_REVERB = 45;
constexpr std::uint64_t DRUM_LENGTH = 2;

// Keeps the low 8 bits without clamping, so 300 would become 44; callers must pass values already
// in range.
std::uint8_t byte(std::int32_t value) {
    return static_cast<std::uint8_t>(value);
}

} // namespace

// Placing notes in the window can change their order, hence the sorting. With root 0, intervals 0,
// 4, 7 and a window from 55, the notes arrive as 60, 64, 55 and come out as 55, 60, 64.
ChordNotes chord_notes(const Chord& chord, std::int32_t window_start) noexcept {
    ChordNotes out;
    // Insertion into place keeps the (at most four) notes ascending.
    for (const std::int32_t interval : chord_intervals(chord.quality)) {
        const std::int32_t note = place_note((chord.root + interval) % 12, window_start);
        std::size_t i = out.count++;
        for (; i > 0 && out.notes[i - 1] > note; --i)
            out.notes[i] = out.notes[i - 1];
        out.notes[i] = note;
    }
    return out;
}

// At 48000 Hz and 120 beats per minute a tick lasts 48000 * 60 / 120 / 12 = 2000 frames. params_
// must stay declared before samples_per_tick_, which is computed from it.
Backing::Backing(BackingStyle style, std::uint32_t sample_rate, platform::synth::Synthesizer& synth)
    : params_(style_params(style)),
      // A rate of 0 would make a tick zero frames long and `advance` would never return.
      samples_per_tick_(static_cast<double>(std::max<std::uint32_t>(sample_rate, 1)) * 60.0 /
                        params_.tempo_bpm / 12.0),
      style_(style) {
    pending_.reserve(PENDING_RESERVE);
    synth.reset();
    for (const ChannelSetup& setup : params_.channels) {
        const std::uint8_t ch = byte(setup.channel);
        // In MIDI a bank select takes effect with the next program change, so it has to come
        // first.
        synth.channel_message(ch, CONTROL_CHANGE, CC_BANK_SELECT, 0);
        synth.channel_message(ch, PROGRAM_CHANGE, byte(setup.program), 0);
        synth.channel_message(ch, CONTROL_CHANGE, CC_VOLUME, byte(setup.volume));
        synth.channel_message(ch, CONTROL_CHANGE, CC_PAN, byte(setup.pan));
        synth.channel_message(ch, CONTROL_CHANGE, CC_REVERB, byte(setup.reverb));
    }
    if (params_.drums) {
        const std::uint8_t ch = byte(PERCUSSION_CHANNEL);
        synth.channel_message(ch, PROGRAM_CHANGE, byte(params_.drum_kit), 0);
        synth.channel_message(ch, CONTROL_CHANGE, CC_VOLUME, byte(DRUM_VOLUME));
        synth.channel_message(ch, CONTROL_CHANGE, CC_REVERB, byte(DRUM_REVERB));
    }
}

// A nonzero state never becomes zero under xorshift, so the sequence cannot get stuck.
std::uint32_t Backing::draw() noexcept {
    rng_ = xorshift32(rng_);
    return rng_;
}

// Constant time, but it changes the order of the list and overwrites the slot at index, which must
// be valid.
void Backing::remove_pending(std::size_t index) noexcept {
    pending_[index] = pending_.back();
    pending_.pop_back();
}

// The countdown starts at 0, so the first call plays tick 0 at once. With 2000 frames per tick, a
// first call of 256 frames leaves 1744. Adding the tick length instead of resetting carries the
// remainder over, fractions included, so timing does not drift.
void Backing::advance(std::uint64_t frames, platform::synth::Synthesizer& synth) {
    countdown_ -= static_cast<double>(frames);
    while (countdown_ <= 0.0) {
        play_tick(synth);
        ++tick_;
        countdown_ += samples_per_tick_;
    }
}

// Releases go first, so a note ending on this tick cannot cut off the same note struck again by
// the pattern.
void Backing::play_tick(platform::synth::Synthesizer& synth) {
    for (std::size_t i = 0; i < pending_.size();) {
        if (pending_[i].tick <= tick_) {
            // A copy is needed because remove_pending overwrites this slot.
            const BackingNoteOff off = pending_[i];
            remove_pending(i); // the last entry moves here and is examined next
            synth.note_off(byte(off.channel), byte(off.note));
        } else {
            ++i;
        }
    }

    // c keeps counting past the end of the progression, as patterns test its higher bits; only the
    // chord lookup wraps. With 48 ticks per chord, tick 100 gives c = 2 and p = 4.
    const std::uint64_t c = tick_ / params_.ticks_per_chord;
    const std::uint64_t p = tick_ % params_.ticks_per_chord;
    const Chord& chord = params_.progression[c % params_.progression.size()];
    switch (style_) {
    case BackingStyle::Classical:
        classical(synth, c, p, chord);
        break;
    case BackingStyle::Waltz:
        waltz(synth, p, chord);
        break;
    case BackingStyle::Jazz:
        jazz(synth, c, p, chord);
        break;
    case BackingStyle::Orchestral:
        orchestral(synth, c, p, chord);
        break;
    case BackingStyle::Epic:
        epic(synth, c, p, chord);
        break;
    case BackingStyle::Ambient:
        ambient(synth, c, p, chord);
        break;
    case BackingStyle::Lofi:
        lofi(synth, p, chord);
        break;
    case BackingStyle::Acoustic:
        acoustic(synth, c, p, chord);
        break;
    case BackingStyle::None:
        break;
    }
}

void Backing::play_note(platform::synth::Synthesizer& synth, std::int32_t channel,
                        std::int32_t note, std::int32_t velocity, std::uint64_t duration) {
    if (note < 0 || note > 127) return;
    const std::uint32_t r = draw();
    // r % 9 is 0..8, so a nominal 84 becomes 80..88. The lower limit is 1 because MIDI reads a
    // note-on with velocity 0 as a note-off.
    const std::int32_t v = std::clamp(velocity + static_cast<std::int32_t>(r % 9) - 4, 1, 127);
    // An old entry left in the list would end the new note at the earlier note's tick.
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (pending_[i].channel == channel && pending_[i].note == note) {
            remove_pending(i);
            synth.note_off(byte(channel), byte(note));
            break;
        }
    }
    synth.note_on(byte(channel), byte(note), byte(v));
    pending_.push_back({tick_ + duration, channel, note});
}

// Unlike play_note, this neither clamps nor checks the range: the base velocity may be at most
// 119, as 119 + 8 = 127.
void Backing::drum_hit(platform::synth::Synthesizer& synth, std::int32_t note,
                       std::int32_t base_velocity) {
    const std::uint32_t r = draw();
    synth.note_on(byte(PERCUSSION_CHANNEL), byte(note),
                  byte(base_velocity + static_cast<std::int32_t>(r % 9)));
    pending_.push_back({tick_ + DRUM_LENGTH, PERCUSSION_CHANNEL, note});
}

// Each note in range takes its own draw, so the notes of a chord differ slightly in velocity.
void Backing::play_all(Synth& synth, std::int32_t channel, const ChordNotes& notes,
                       std::int32_t velocity, std::uint64_t duration) {
    for (const std::int32_t note : notes)
        play_note(synth, channel, note, velocity, duration);
}

} // namespace core::backing
