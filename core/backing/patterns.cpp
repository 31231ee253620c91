// What the four styles without percussion play at each tick: classical, waltz, orchestral
// and ambient. Every play_note draws one random number, so the order of the calls below is
// part of the music and must not change.

#include "core/backing/backing.h"

namespace core::backing {

namespace {
std::int32_t root_at(const Chord& chord, std::int32_t window_start) {
    return place_note(chord.root % 12, window_start);
}
} // namespace

// Harp arpeggio in eighths, strings and cello on the chord, a violin in every second pass.
void Backing::classical(Synth& synth, std::uint64_t c, std::uint64_t p, const Chord& chord) {
    if (p % 6 == 0) {
        const auto k = p / 6;
        const ChordNotes t = chord_notes(chord, 48);
        std::int32_t note = t[2];
        if (k == 0)
            note = t[0];
        else if (k == 2 || k == 6)
            note = t[1] + 12;
        else if (k == 4)
            note = t[0] + 12;
        play_note(synth, 0, note, k == 0 ? 66 : 54, 11);
    }
    if (p == 0) {
        play_all(synth, 1, chord_notes(chord, 55), 46, 46);
        play_note(synth, 2, root_at(chord, 36), 56, 44);
    }
    const bool violin = (c & 8) != 0;
    if (violin && p == 0) play_note(synth, 3, chord_notes(chord, 72)[1], 50, 22);
    if (violin && p == 24) play_note(synth, 3, chord_notes(chord, 72)[2], 46, 22);
}

// Bass on the first beat, the chord on the second and third; only the lowest three notes.
void Backing::waltz(Synth& synth, std::uint64_t p, const Chord& chord) {
    const ChordNotes t = chord_notes(chord, 55);
    if (p == 0) {
        play_note(synth, 0, root_at(chord, 36), 62, 14);
        for (std::size_t i = 0; i < 3; ++i)
            play_note(synth, 1, t[i], 40, 34);
    }
    if (p == 12 || p == 24) {
        for (std::size_t i = 0; i < 3; ++i)
            play_note(synth, 0, t[i], 44, 8);
    }
}

// Strings, cello and contrabass on every chord; timpani opening each group of eight chords,
// horn in its second half, harp arpeggios on the even chords from the third on, and a timpani
// roll in the last beat of the group.
void Backing::orchestral(Synth& synth, std::uint64_t c, std::uint64_t p, const Chord& chord) {
    const std::uint64_t g = c & 7;
    if (p == 0) {
        const ChordNotes strings = chord_notes(chord, 55);
        play_all(synth, 0, strings, 60, 47);
        play_note(synth, 0, strings[0] + 12, 52, 47);
        play_note(synth, 1, root_at(chord, 36), 60, 46);
        play_note(synth, 2, root_at(chord, 24), 58, 46);
        if (g == 0) play_note(synth, 5, root_at(chord, 36), 54, 12);
        if (g >= 4) play_note(synth, 4, strings[2], 54, 44);
    }
    if (g >= 2 && c % 2 == 0 && p % 6 == 0) {
        // Up two octaves and back: t0 t1 t2, an octave higher, then down again.
        static constexpr std::size_t INDEX[8] = {0, 1, 2, 0, 1, 2, 1, 0};
        static constexpr std::int32_t OCTAVE[8] = {0, 0, 0, 12, 12, 12, 12, 12};
        const auto k = p / 6;
        play_note(synth, 3, chord_notes(chord, 60)[INDEX[k]] + OCTAVE[k], 46, 12);
    }
    if (g == 7 && p >= 36 && p % 3 == 0) {
        play_note(synth, 5, 43, 2 * static_cast<std::int32_t>(p) - 42, 3);
    }
}

// Long pads and a bass, a high pad on every odd chord, and a sparse bell on the beats.
void Backing::ambient(Synth& synth, std::uint64_t c, std::uint64_t p, const Chord& chord) {
    if (p == 0) {
        play_all(synth, 0, chord_notes(chord, 48), 50, 94);
        play_note(synth, 3, root_at(chord, 28), 46, 88);
        if (c % 2 == 1) {
            play_note(synth, 1, root_at(chord, 72), 30, 92);
            play_note(synth, 1, root_at(chord, 72) + 7, 26, 92);
        }
    }
    if (p % 12 == 0) {
        // The bell plays the C major pentatonic scale, whatever the chord.
        if (draw() % 100 >= 22) return;
        static constexpr std::int32_t DEGREES[5] = {0, 2, 4, 7, 9};
        const std::int32_t degree = DEGREES[draw() % 5];
        const std::int32_t octave = (draw() % 2 == 1) ? 84 : 72;
        const std::int32_t velocity = 30 + static_cast<std::int32_t>(draw() % 14);
        play_note(synth, 2, octave + degree, velocity, 24);
    }
}

} // namespace core::backing
