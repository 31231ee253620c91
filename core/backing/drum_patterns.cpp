// What the four styles with percussion play at each tick: jazz, epic, lo-fi and acoustic.
// Every play_note and drum_hit draws one random number and some rows draw before their call,
// so the order of the calls below is part of the music and must not change.

#include "core/backing/backing.h"

#include <algorithm>

namespace core::backing {

namespace {

constexpr std::int32_t BASS_DRUM = 36;
constexpr std::int32_t SIDE_STICK = 37;
constexpr std::int32_t SNARE = 38;
constexpr std::int32_t CLOSED_HI_HAT = 42;
constexpr std::int32_t PEDAL_HI_HAT = 44;
constexpr std::int32_t CRASH = 49;
constexpr std::int32_t RIDE = 51;
constexpr std::int32_t MARACAS = 70;

std::int32_t root_at(const Chord& chord, std::int32_t window_start) {
    return place_note(chord.root % 12, window_start);
}

// The jazz comping rhythms: (pattern, position) pairs that play, with their durations.
struct Comp {
    std::uint32_t pattern;
    std::uint64_t p;
    std::uint64_t duration;
};
constexpr Comp COMPING[] = {{0, 0, 10}, {0, 32, 9}, {1, 20, 14},
                            {2, 0, 30}, {3, 8, 8},  {3, 36, 10}};

} // namespace

// Walking bass in quarters, ride cymbal with pedal hi-hat, an occasional snare, and comping
// electric piano in one of four rhythms drawn for each chord.
void Backing::jazz(Synth& synth, std::uint64_t c, std::uint64_t p, const Chord& chord) {
    if (p % 12 == 0) {
        const std::int32_t b = root_at(chord, 31);
        const auto iv = chord_intervals(chord.quality);
        const std::size_t n = iv.size();
        std::int32_t note = b;
        switch (p / 12) {
        case 1:
            note = b + iv[1 + (draw() & 1)];
            break;
        case 2:
            note = b + iv[std::min<std::size_t>(n - 1, 2 + (draw() & 1))];
            break;
        case 3: {
            // A semitone below or above the next chord's root.
            const Chord& next = params_.progression[(c + 1) % params_.progression.size()];
            note = root_at(next, 31) + (draw() % 100 < 50 ? -1 : 1);
            break;
        }
        default:
            break;
        }
        play_note(synth, 0, note, 84, 11);
        drum_hit(synth, RIDE, (p == 12 || p == 36) ? 54 : 44);
    }
    if (p == 12 || p == 36) drum_hit(synth, PEDAL_HI_HAT, 40);
    if (p == 20 || p == 44) drum_hit(synth, RIDE, 32);
    if (p == 8 || p == 32) {
        if (draw() % 100 < 18) drum_hit(synth, SNARE, 18);
    }
    if (p == 0) {
        drum_hit(synth, BASS_DRUM, 24);
        comp_pattern_ = draw() & 3;
    }
    for (const Comp& comp : COMPING) {
        if (comp.pattern == comp_pattern_ && comp.p == p) {
            // The chord without its lowest note.
            const ChordNotes voicing = chord_notes(chord, 52);
            for (std::size_t i = 1; i < voicing.size(); ++i) {
                play_note(synth, 1, voicing[i], 46, comp.duration);
            }
        }
    }
}

// A string ostinato in eighths grouped 3 + 3 + 2, sustained strings, timpani and bass drum on
// each chord, brass in the second half of each group of eight chords, a choir in every second
// group, and taiko strokes.
void Backing::epic(Synth& synth, std::uint64_t c, std::uint64_t p, const Chord& chord) {
    const std::uint64_t g = c & 7;
    if (p % 6 == 0) {
        static constexpr std::int32_t OFFSET[8] = {0, 0, 7, 0, 0, 7, 0, 12};
        const auto k = p / 6;
        const std::int32_t note = root_at(chord, 33) + OFFSET[k];
        const std::int32_t velocity = (k == 0 || k == 3 || k == 6) ? 86 : 66;
        play_note(synth, 0, note, velocity, 4);
        play_note(synth, 0, note + 12, velocity - 10, 4);
    }
    if (p == 0) {
        play_all(synth, 1, chord_notes(chord, 57), 52, 47);
        play_note(synth, 5, root_at(chord, 36), 72, 10);
        drum_hit(synth, BASS_DRUM, 60);
        if (g == 0) drum_hit(synth, CRASH, 42);
        if (g >= 4) play_all(synth, 2, chord_notes(chord, 48), 60, 30);
        if ((c & 8) != 0) play_all(synth, 3, chord_notes(chord, 60), 48, 47);
    }
    if (p == 36 && g >= 4) play_all(synth, 2, chord_notes(chord, 48), 66, 10);
    if (p == 0 || p == 18 || p == 36) play_note(synth, 4, 45, 92, 6);
    if (p == 42) play_note(synth, 4, 45, 62, 5);
}

// Mellow keys and bass on the first beat and, pushed, after the third; kick, side stick and
// a closed hi-hat on and after each beat.
void Backing::lofi(Synth& synth, std::uint64_t p, const Chord& chord) {
    const std::int32_t b = root_at(chord, 33);
    if (p == 0) {
        play_all(synth, 0, chord_notes(chord, 53), 50, 22);
        play_note(synth, 1, b, 74, 14);
        drum_hit(synth, BASS_DRUM, 66);
    }
    if (p == 31) {
        // The chance is drawn every time, also when the keys then stay silent.
        if (draw() % 100 < 70) play_all(synth, 0, chord_notes(chord, 53), 40, 13);
        play_note(synth, 1, b, 60, 5);
        drum_hit(synth, BASS_DRUM, 50);
    }
    if (p == 36) play_note(synth, 1, draw() % 100 >= 50 ? b + 12 : b + 7, 62, 10);
    if (p == 12 || p == 36) drum_hit(synth, SIDE_STICK, 52);
    if (p % 12 == 0) drum_hit(synth, CLOSED_HI_HAT, 30);
    if (p % 12 == 7) drum_hit(synth, CLOSED_HI_HAT, 18);
}

// Fingerpicked guitar in eighths with a shaker, upright bass on the first and third beats,
// strings in every second group of eight chords.
void Backing::acoustic(Synth& synth, std::uint64_t c, std::uint64_t p, const Chord& chord) {
    if (p % 6 == 0) {
        const auto k = p / 6;
        const ChordNotes t = chord_notes(chord, 55);
        const std::int32_t gb = root_at(chord, 40);
        // Per eighth: the note and its nominal velocity.
        const std::int32_t notes[8] = {gb, t[0], t[1], t[2], gb + 7, t[0], t[1], t[2]};
        static constexpr std::int32_t VELOCITY[8] = {70, 54, 56, 52, 62, 54, 56, 52};
        play_note(synth, 0, notes[k], VELOCITY[k], 14);
        drum_hit(synth, MARACAS, k % 2 == 0 ? 12 : 22);
    }
    if (p == 24) play_note(synth, 1, root_at(chord, 31) + 7, 52, 20);
    if (p == 0) play_note(synth, 1, root_at(chord, 31), 60, 22);
    if (p == 0 && (c & 8) != 0) play_all(synth, 2, chord_notes(chord, 60), 34, 46);
}

} // namespace core::backing
