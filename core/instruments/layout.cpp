#include "core/instruments/layout.h"

namespace core::instruments {

namespace {

// The note of each key code 0..105 in the melodic layout: C-major scales on the four rows of
// the main block, fixed low notes on the row ends and modifiers, pentatonic function keys.
// clang-format off
constexpr std::array<std::uint8_t, quillet::KEY_COUNT> MELODIC_NOTES = {
    84, 86, 88, 89, 91, 93, 95, 96, 98, 100, 101, 103, 105, 45, 41, 72,
    74, 76, 77, 79, 81, 83, 84, 86, 88, 89, 91, 93, 38, 60, 62, 64,
    65, 67, 69, 71, 72, 74, 76, 77, 43, 40, 47, 48, 50, 52, 53, 55,
    57, 59, 60, 62, 64, 47, 24, 28, 31, 36, 33, 29, 26, 35, 35, 72,
    74, 76, 79, 81, 84, 86, 88, 91, 93, 96, 98, 86, 88, 91, 64, 45,
    60, 67, 72, 55, 52, 48, 55, 60, 84, 81, 79, 77, 76, 43, 55, 83,
    48, 60, 62, 64, 65, 67, 69, 71, 72, 74,
};
// clang-format on

} // namespace

// clang-format off
const std::array<std::uint8_t, quillet::KEY_COUNT> CHROMATIC_NOTES = {
    97, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96, 43, 72,
    73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 98, 59, 60, 61, 62,
    63, 64, 65, 66, 67, 68, 69, 70, 71, 47, 46, 48, 49, 50, 51, 52,
    53, 54, 55, 56, 57, 58, 24, 28, 31, 36, 33, 29, 26, 22, 35, 99,
    100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 27, 25, 23, 37, 39,
    42, 44, 34, 32, 38, 40, 41, 45, 30, 125, 124, 123, 122, 126, 121, 127,
    111, 112, 113, 114, 115, 116, 117, 118, 119, 120,
};
// clang-format on

std::string_view layout_text(Layout layout) noexcept {
    return layout == Layout::Chromatic ? "chromatic" : "melodic";
}

std::optional<Layout> layout_from_text(std::string_view text) noexcept {
    if (text == "melodic") return Layout::Melodic;
    if (text == "chromatic") return Layout::Chromatic;
    return std::nullopt;
}

std::optional<std::uint8_t> key_note(quillet::KeyCode key, Layout layout) noexcept {
    if (key >= quillet::KEY_COUNT) return std::nullopt;
    return layout == Layout::Chromatic ? CHROMATIC_NOTES[key] : MELODIC_NOTES[key];
}

} // namespace core::instruments
