/*
 * Turns a set of embedded PNG images into one RGBA icon of an exact size. The requested size is
 * first made positive, then one image is chosen by its declared dimensions, decoded and resampled.
 * The choice reads the width and height stored in IconImage, while the scaling uses those found in
 * the PNG data. No state is kept between calls, and an empty set or a failed decode gives nullopt.
 */
#include "config/window_icon.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace config {

namespace {

// Decodes a PNG as RGBA (libpng's simplified reader converts every colour type).
std::optional<platform::desktop::Icon> decode_png(std::string_view bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    // Set after the header is read, because that call fills in the file's own format;
    // PNG_IMAGE_SIZE below then counts four bytes a pixel.
    image.format = PNG_FORMAT_RGBA;
    // The cap limits the pixel buffer to 4096 * 4096 * 4 bytes (64 MiB). Leaving before the final
    // read means libpng's state must be freed here.
    if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096) {
        png_image_free(&image);
        return std::nullopt;
    }
    platform::desktop::Icon icon;
    icon.width = image.width;
    icon.height = image.height;
    icon.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return icon;
}

// Area-weighted resampling with premultiplied alpha: each target pixel averages the source
// area it covers, so downscaling keeps thin lines and transparent edges get no dark fringe.
platform::desktop::Icon resample(const platform::desktop::Icon& src, std::uint32_t width,
                                 std::uint32_t height) {
    if (src.width == width && src.height == height) return src;
    platform::desktop::Icon out;
    out.width = width;
    out.height = height;
    out.rgba.resize(std::size_t{width} * height * 4);
    // Source pixels per target pixel. From 64 to 48 wide this is 1.333, so target pixel 1 spans
    // 1.333 to 2.667 and takes 0.667 each of source pixels 1 and 2.
    const double sx = static_cast<double>(src.width) / width;
    const double sy = static_cast<double>(src.height) / height;
    for (std::uint32_t y = 0; y < height; ++y) {
        const double y0 = y * sy, y1 = (y + 1) * sy;
        for (std::uint32_t x = 0; x < width; ++x) {
            const double x0 = x * sx, x1 = (x + 1) * sx;
            double acc[4] = {0, 0, 0, 0};
            double total = 0;
            for (auto py = static_cast<std::uint32_t>(y0); py < src.height && py < y1; ++py) {
                const double wy = std::min<double>(py + 1, y1) - std::max<double>(py, y0);
                for (auto px = static_cast<std::uint32_t>(x0); px < src.width && px < x1; ++px) {
                    const double w = wy * (std::min<double>(px + 1, x1) - std::max<double>(px, x0));
                    const std::uint8_t* p = &src.rgba[(std::size_t{py} * src.width + px) * 4];
                    const double a = p[3] / 255.0;
                    acc[0] += w * p[0] * a;
                    acc[1] += w * p[1] * a;
                    acc[2] += w * p[2] * a;
                    acc[3] += w * a;
                    total += w;
                }
            }
            std::uint8_t* q = &out.rgba[(std::size_t{y} * width + x) * 4];
            // Dividing by the summed alpha undoes the premultiplication; a fully transparent area
            // would divide by zero. Equal parts of opaque red and transparent give red 255 with
            // alpha 128.
            if (acc[3] > 0) {
                for (int c = 0; c < 3; ++c)
                    q[c] = static_cast<std::uint8_t>(std::clamp(acc[c] / acc[3] + 0.5, 0.0, 255.0));
            } else {
                q[0] = q[1] = q[2] = 0;
            }
            q[3] = static_cast<std::uint8_t>(
                std::clamp(total > 0 ? acc[3] / total * 255.0 + 0.5 : 0.0, 0.0, 255.0));
        }
    }
    return out;
}

} // namespace

IconSize effective_icon_size(IconSize reported) noexcept {
    return {reported.width < 1 ? FALLBACK_ICON_SIZE : reported.width,
            reported.height < 1 ? FALLBACK_ICON_SIZE : reported.height};
}

std::optional<platform::desktop::Icon> load_window_icon(std::span<const IconImage> images,
                                                        IconSize size) {
    size = effective_icon_size(size);
    // Both dimensions are at least 1 by now, so the casts cannot wrap and resample never divides
    // by zero.
    const auto w = static_cast<std::uint32_t>(size.width);
    const auto h = static_cast<std::uint32_t>(size.height);
    const IconImage* best = nullptr;
    for (const IconImage& image : images) {
        // Covering needs both dimensions, but candidates are ranked by width alone, and ties keep
        // the earlier image. For 48 among 32, 48 and 64, 48 replaces 32 and 64 is passed over.
        const bool covers = image.width >= w && image.height >= h;
        if (!best) {
            best = &image;
            continue;
        }
        const bool best_covers = best->width >= w && best->height >= h;
        if (covers && (!best_covers || image.width < best->width))
            best = &image; // the smallest that covers the size
        else if (!covers && !best_covers && image.width > best->width)
            best = &image; // else the largest
    }
    if (!best) return std::nullopt;
    auto decoded = decode_png(best->png);
    if (!decoded) return std::nullopt;
    return resample(*decoded, w, h);
}

} // namespace config
