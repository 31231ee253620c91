#pragma once
// Keyboard layouts: which note each physical key plays before transposition and octave shift.

#include "quillet/key_code.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace core::instruments {

enum class Layout : std::uint8_t { Melodic = 0, Chromatic = 1 };

// The semitone steps of a major scale from its tonic.
inline constexpr std::array<std::uint8_t, 7> MAJOR_SCALE = {0, 2, 4, 5, 7, 9, 11};

// The chromatic-layout note of each key code 0..105, indexed by the code.
extern const std::array<std::uint8_t, quillet::KEY_COUNT> CHROMATIC_NOTES;

// "melodic" / "chromatic": the form used in the settings file and the panel's messages.
std::string_view layout_text(Layout layout) noexcept;
// The layout whose text form is exactly `text`, or none.
std::optional<Layout> layout_from_text(std::string_view text) noexcept;

// The base note of a key in a layout; every key 0..105 has one. Never clamps.
std::optional<std::uint8_t> key_note(quillet::KeyCode key, Layout layout) noexcept;

} // namespace core::instruments
