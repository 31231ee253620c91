/*
 * Keeps the display records of the eight styles and converts between a style and its text form.
 * Both conversions read one list whose positions are the enum values, so each undoes the other.
 */
#include "core/backing/style.h"

namespace core::backing {

const std::array<StyleInfo, 8> STYLES = {{
    {BackingStyle::Classical, "Classical", "Harp arpeggios over strings and cello"},
    {BackingStyle::Waltz, "Waltz", "Piano in three with a string pad"},
    {BackingStyle::Jazz, "Jazz", "Walking bass, ride cymbal, electric piano"},
    {BackingStyle::Orchestral, "Orchestral", "Slow strings, horns, harp and timpani"},
    {BackingStyle::Epic, "Epic", "Driving low strings, brass, choir and drums"},
    {BackingStyle::Ambient, "Ambient", "Slow pads with sparse bells"},
    {BackingStyle::Lofi, "Lo-fi", "Mellow keys, soft drums and bass"},
    {BackingStyle::Acoustic, "Acoustic", "Fingerpicked guitar with upright bass"},
}};

namespace {
// The order matters: entry i belongs to the style with value i, so "jazz" at index 2 is Jazz.
constexpr std::string_view TEXTS[] = {"classical", "waltz",   "jazz", "orchestral",
                                      "epic",      "ambient", "lofi", "acoustic"};
}

std::string_view style_text(BackingStyle style) noexcept {
    const auto index = static_cast<std::size_t>(style);
    // None has the value 8, the list's size, so it fails the range test and gives the empty text.
    return index < std::size(TEXTS) ? TEXTS[index] : std::string_view{};
}

std::optional<BackingStyle> style_from_text(std::string_view text) noexcept {
    for (std::size_t i = 0; i < std::size(TEXTS); ++i) {
        if (TEXTS[i] == text) return static_cast<BackingStyle>(i);
    }
    return std::nullopt;
}

} // namespace core::backing
