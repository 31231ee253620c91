#pragma once
// The fixed table of instruments that typed notes can be played with, and the loudness factor
// by which each instrument's typed notes are multiplied. Pure constant data.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace core::instruments {

struct Instrument {
    std::string_view id;    // unique, lower case with underscores; stored in the settings
    std::string_view name;  // display name
    std::string_view group; // display group; the records of one group stand together
    std::uint8_t bank;      // SoundFont bank, sent as controller 0
    std::uint8_t program;   // program within the bank, 0..127
    std::int8_t octave;     // octave shift of every typed note: 0 or -1
    std::uint8_t velocity;  // base velocity of typed notes
    std::uint32_t min_ms;   // minimum sounding time of a typed note, from its key press
    std::uint8_t reverb;    // reverb send, sent as controller 91
};

inline constexpr std::size_t INSTRUMENT_COUNT = 53;

// In panel order; the first record ("piano") is the default instrument.
extern const std::array<Instrument, INSTRUMENT_COUNT> INSTRUMENTS;

// The first record whose id equals `id` exactly (case and length included), or none.
std::optional<std::reference_wrapper<const Instrument>>
find_instrument(std::string_view id) noexcept;

// The record whose id is "piano".
const Instrument& default_instrument() noexcept;

// The loudness factor of typed notes on this instrument (1.0 for most).
float instrument_gain(const Instrument& instrument) noexcept;

} // namespace core::instruments
