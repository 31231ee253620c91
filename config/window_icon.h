#pragma once
// The default window icon: the program's own icon, embedded at build time as PNG images of
// several sizes, loaded as one RGBA image at the system's large-icon size.

#include "platform/desktop/context.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace config {

struct IconImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string_view png;
};

// The large-icon size of the desktop (its dialog icon size) when the caller has none to ask;
// a reported size below 1 is replaced by FALLBACK_ICON_SIZE.
inline constexpr int DEFAULT_LARGE_ICON_SIZE = 48;
inline constexpr int FALLBACK_ICON_SIZE = 32;

struct IconSize {
    int width = DEFAULT_LARGE_ICON_SIZE;
    int height = DEFAULT_LARGE_ICON_SIZE;
};

// Each dimension below 1 becomes FALLBACK_ICON_SIZE.
IconSize effective_icon_size(IconSize reported) noexcept;

// The image of the set that fits the size best (the same size, else the smallest larger one,
// else the largest), decoded and scaled to exactly that size. Nothing when there is no image
// or it does not decode.
std::optional<platform::desktop::Icon> load_window_icon(std::span<const IconImage> images,
                                                        IconSize size);

namespace generated {
// The program's icon images (16, 24, 32, 48, 64 and 256 px), smallest first.
std::span<const IconImage> program_icon_images() noexcept;
} // namespace generated

} // namespace config
