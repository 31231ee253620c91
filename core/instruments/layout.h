#pragma once
// Keyboard layouts: which note each physical key plays before transposition and octave shift.

#include "quillet/key_code.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace core::instruments {

enum class Layout : std::uint8_t { Melodic = 0, Chromatic = 1 };

// "melodic" / "chromatic": the form used in the settings file and the panel's messages.
std::string_view layout_text(Layout layout) noexcept;
// The layout whose text form is exactly `text`, or none.
std::optional<Layout> layout_from_text(std::string_view text) noexcept;

// The base note of a key in a layout; every key 0..105 has one. Never clamps.
std::optional<std::uint8_t> key_note(quillet::KeyCode key, Layout layout) noexcept;

} // namespace core::instruments
