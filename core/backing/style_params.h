#pragma once
// The constant data of the eight accompaniment styles: chord qualities, progressions, channel
// set-ups, tempos and loudness factors.

#include "core/backing/style.h"

#include <cstdint>
#include <span>

namespace core::backing {

enum class ChordQuality : std::uint8_t {
    Major = 0,
    Minor = 1,
    Major7 = 2,
    Minor7 = 3,
    Dominant7 = 4,
};

// The quality's intervals in semitones above the root, ascending (3 or 4 of them).
std::span<const std::int32_t> chord_intervals(ChordQuality quality) noexcept;

struct Chord {
    std::int32_t root; // semitones above C, 0..11
    ChordQuality quality;
};

// How one channel of the accompaniment synthesizer is set up when a style starts.
struct ChannelSetup {
    std::int32_t channel; // MIDI channel, from 0
    std::int32_t program; // General MIDI program in bank 0, from 0
    std::int32_t volume;  // controller 7
    std::int32_t pan;     // controller 10
    std::int32_t reverb;  // controller 91
};

struct StyleParams {
    float gain;                    // loudness factor of the style's output
    std::uint64_t ticks_per_chord; // 12 ticks are one beat
    double tempo_bpm;
    std::span<const ChannelSetup> channels; // in the order they are sent
    std::span<const Chord> progression;     // played in a loop
    bool drums;                             // the style uses the percussion channel 9
    std::int32_t drum_kit;                  // program on channel 9 when drums is set, else 0
};

// The constants of one of the eight styles. The lists refer to constant tables, so the
// result can be copied freely. `BackingStyle::None` is not a style; it yields the classical
// style's constants rather than reading past the table.
StyleParams style_params(BackingStyle style) noexcept;

} // namespace core::backing
