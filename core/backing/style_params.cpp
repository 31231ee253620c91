/*
 * Supplies the fixed musical data from which an accompaniment is played. Each style has a list of
 * channel set-ups and a list of chords, and one record in PARAMS ties them to its tempo, chord
 * length, gain and drum kit. style_params picks that record by the style's enum value, while
 * chord_intervals turns a chord's quality into semitone offsets. The records hold spans into the
 * constant tables, so looking up a style copies no list.
 */
#include "core/backing/style_params.h"

#include <array>
#include <cassert>

namespace core::backing {
namespace {

// Offsets are added to a chord's root: {9, m} with 0, 3, 7 gives 9, 12, 16 semitones above C,
// which are A, C and E.
constexpr std::array<std::int32_t, 3> MAJOR{0, 4, 7};
constexpr std::array<std::int32_t, 3> MINOR{0, 3, 7};
constexpr std::array<std::int32_t, 4> MAJOR7{0, 4, 7, 11};
constexpr std::array<std::int32_t, 4> MINOR7{0, 3, 7, 10};
constexpr std::array<std::int32_t, 4> DOMINANT7{0, 4, 7, 10};

// Short aliases keep the chord tables readable. Case matters: M is major and m is minor, while M7
// is the minor seventh and MAJ7 the major seventh.
constexpr ChordQuality M = ChordQuality::Major;
constexpr ChordQuality m = ChordQuality::Minor;
constexpr ChordQuality MAJ7 = ChordQuality::Major7;
constexpr ChordQuality M7 = ChordQuality::Minor7;
constexpr ChordQuality D7 = ChordQuality::Dominant7;

// channel, program, volume, pan, reverb
constexpr ChannelSetup CLASSICAL_CHANNELS[] = {
    {0, 46, 96, 50, 80}, // orchestral harp
    {1, 49, 84, 74, 95}, // string ensemble 2
    {2, 42, 88, 60, 80}, // cello
    {3, 40, 76, 84, 90}, // violin
};
constexpr ChannelSetup WALTZ_CHANNELS[] = {
    {0, 0, 96, 60, 60},  // acoustic grand piano
    {1, 49, 78, 72, 95}, // string ensemble 2
};
// Only the melodic channels are listed. The drums on channel 9 come from the drums flag and
// drum_kit in the style's PARAMS record, here true and 32.
constexpr ChannelSetup JAZZ_CHANNELS[] = {
    {0, 32, 104, 64, 30}, // acoustic bass
    {1, 4, 82, 50, 55},   // electric piano 1
};
constexpr ChannelSetup ORCHESTRAL_CHANNELS[] = {
    {0, 49, 96, 54, 100}, // string ensemble 2
    {1, 42, 90, 76, 90},  // cello
    {2, 43, 88, 80, 90},  // contrabass
    {3, 46, 84, 40, 90},  // orchestral harp
    {4, 60, 80, 48, 100}, // french horn
    {5, 47, 90, 64, 90},  // timpani
};
constexpr ChannelSetup EPIC_CHANNELS[] = {
    {0, 48, 100, 70, 70},  // string ensemble 1
    {1, 49, 84, 54, 100},  // string ensemble 2
    {2, 61, 84, 58, 90},   // brass section
    {3, 52, 84, 64, 110},  // choir aahs
    {4, 116, 100, 64, 80}, // taiko drum
    {5, 47, 96, 64, 90},   // timpani
};
constexpr ChannelSetup AMBIENT_CHANNELS[] = {
    {0, 89, 92, 64, 110}, // warm pad
    {1, 94, 70, 40, 115}, // halo pad
    {2, 11, 80, 86, 110}, // vibraphone
    {3, 35, 84, 64, 60},  // fretless bass
};
constexpr ChannelSetup LOFI_CHANNELS[] = {
    {0, 4, 90, 56, 70},   // electric piano 1
    {1, 33, 100, 64, 25}, // electric bass (finger)
};
constexpr ChannelSetup ACOUSTIC_CHANNELS[] = {
    {0, 24, 100, 58, 60}, // acoustic guitar (nylon)
    {1, 32, 92, 66, 35},  // acoustic bass
    {2, 49, 66, 72, 95},  // string ensemble 2
};

constexpr Chord CLASSICAL_CHORDS[] = {{0, M}, {7, M}, {9, m}, {4, m},
                                      {5, M}, {0, M}, {5, M}, {7, M}};
// At 36 ticks a chord lasts three beats, one bar of a waltz, so the eight chords loop after 24
// beats.
constexpr Chord WALTZ_CHORDS[] = {{0, M}, {9, m}, {2, m}, {7, D7}, {0, M}, {5, M}, {7, D7}, {0, M}};
// Sixteen chords of 48 ticks make 768 ticks, or 64 beats, before the loop returns to the first
// chord.
constexpr Chord JAZZ_CHORDS[] = {{2, M7},   {7, D7},   {0, MAJ7}, {9, M7}, {2, M7}, {7, D7},
                                 {0, MAJ7}, {0, MAJ7}, {5, MAJ7}, {7, D7}, {4, M7}, {9, M7},
                                 {2, M7},   {7, D7},   {0, MAJ7}, {7, D7}};
constexpr Chord ORCHESTRAL_CHORDS[] = {{0, M}, {9, m}, {5, M}, {7, M}, {0, M}, {4, m},
                                       {5, M}, {7, M}, {9, m}, {5, M}, {0, M}, {7, M},
                                       {5, M}, {7, M}, {0, M}, {0, M}};
constexpr Chord EPIC_CHORDS[] = {{9, m}, {5, M}, {0, M}, {7, M}, {2, m}, {5, M}, {0, M}, {7, M}};
// With 96 ticks a chord lasts eight beats, which at 50 beats per minute is 9.6 seconds.
constexpr Chord AMBIENT_CHORDS[] = {{0, MAJ7}, {9, M7}, {5, MAJ7}, {0, MAJ7},
                                    {2, M7},   {9, M7}, {5, MAJ7}, {7, M}};
constexpr Chord LOFI_CHORDS[] = {{5, MAJ7}, {4, M7}, {2, M7}, {0, MAJ7},
                                 {5, MAJ7}, {7, D7}, {9, M7}, {9, M7}};
constexpr Chord ACOUSTIC_CHORDS[] = {{0, M}, {7, M}, {9, m}, {5, M},
                                     {0, M}, {4, m}, {5, M}, {7, M}};

// In BackingStyle value order.
constexpr StyleParams PARAMS[] = {
    {1.3f, 48, 66.0, CLASSICAL_CHANNELS, CLASSICAL_CHORDS, false, 0},
    {2.3f, 36, 112.0, WALTZ_CHANNELS, WALTZ_CHORDS, false, 0},
    {0.8f, 48, 112.0, JAZZ_CHANNELS, JAZZ_CHORDS, true, 32},
    {1.05f, 48, 58.0, ORCHESTRAL_CHANNELS, ORCHESTRAL_CHORDS, false, 0},
    {0.75f, 48, 96.0, EPIC_CHANNELS, EPIC_CHORDS, true, 48},
    {1.5f, 96, 50.0, AMBIENT_CHANNELS, AMBIENT_CHORDS, false, 0},
    {1.6f, 48, 76.0, LOFI_CHANNELS, LOFI_CHORDS, true, 0},
    {1.8f, 48, 88.0, ACOUSTIC_CHANNELS, ACOUSTIC_CHORDS, true, 0},
};

} // namespace

std::span<const std::int32_t> chord_intervals(ChordQuality quality) noexcept {
    // There is no default case, so compilers that check enum switches can point out a quality
    // added without intervals.
    switch (quality) {
    case ChordQuality::Major:
        return MAJOR;
    case ChordQuality::Minor:
        return MINOR;
    case ChordQuality::Major7:
        return MAJOR7;
    case ChordQuality::Minor7:
        return MINOR7;
    case ChordQuality::Dominant7:
        return DOMINANT7;
    }
    // Reached only by a value outside the enum; the major triad keeps the result non-empty.
    return MAJOR;
}

StyleParams style_params(BackingStyle style) noexcept {
    auto index = static_cast<std::size_t>(style);
    assert(index < std::size(PARAMS));
    // Where assert is compiled out, None (8) or a larger value still ends at a valid record, index
    // 0.
    if (index >= std::size(PARAMS)) index = 0;
    return PARAMS[index];
}

} // namespace core::backing
