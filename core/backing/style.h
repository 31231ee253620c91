#pragma once
// The eight accompaniment styles and how the panel describes them.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace core::backing {

enum class BackingStyle : std::uint8_t {
    Classical = 0,
    Waltz = 1,
    Jazz = 2,
    Orchestral = 3,
    Epic = 4,
    Ambient = 5,
    Lofi = 6,
    Acoustic = 7,
    None = 8, // an empty style slot (settings, status, the style command's argument)
};

// "classical", "waltz", ... for the eight styles; the empty text for None.
std::string_view style_text(BackingStyle style) noexcept;
// The style whose text form is exactly `text` (one of the eight), or none.
std::optional<BackingStyle> style_from_text(std::string_view text) noexcept;

struct StyleInfo {
    BackingStyle id;
    std::string_view name;
    std::string_view description;
};

// One record per style, in value order.
extern const std::array<StyleInfo, 8> STYLES;

} // namespace core::backing
