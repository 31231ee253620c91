#include "config/window_icon.h"

#include <gtest/gtest.h>

namespace {

using config::IconImage;
using config::IconSize;

std::span<const IconImage> program_images() {
    return config::generated::program_icon_images();
}

std::uint8_t alpha_at(const platform::desktop::Icon& icon, std::uint32_t x, std::uint32_t y) {
    return icon.rgba[(std::size_t{y} * icon.width + x) * 4 + 3];
}

TEST(WindowIcon, TheProgramIconHasSixSizes) {
    std::vector<std::uint32_t> sizes;
    for (const IconImage& image : program_images()) {
        EXPECT_EQ(image.width, image.height);
        sizes.push_back(image.width);
    }
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{16, 24, 32, 48, 64, 256}));
}

TEST(WindowIcon, ASizeBelowOneBecomes32) {
    const struct {
        IconSize reported;
        int width, height;
    } cases[] = {{{0, 0}, 32, 32},
                 {{-4, 48}, 32, 48},
                 {{48, 0}, 48, 32},
                 {{48, 48}, 48, 48},
                 {{1, 1}, 1, 1}};
    for (const auto& c : cases) {
        const IconSize s = config::effective_icon_size(c.reported);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);
    }
    EXPECT_EQ(IconSize{}.width, config::DEFAULT_LARGE_ICON_SIZE);
}

// The icon comes out at exactly the asked size, transparent in the rounded corner and opaque
// in the middle, whether an image has that size or one is scaled.
TEST(WindowIcon, LoadsAtTheAskedSize) {
    for (int size : {16, 20, 32, 48, 100, 256, 300}) {
        const auto icon = config::load_window_icon(program_images(), {size, size});
        ASSERT_TRUE(icon) << size;
        EXPECT_EQ(icon->width, static_cast<std::uint32_t>(size));
        EXPECT_EQ(icon->height, static_cast<std::uint32_t>(size));
        ASSERT_EQ(icon->rgba.size(), std::size_t(size) * size * 4);
        EXPECT_EQ(alpha_at(*icon, 0, 0), 0) << size;
        EXPECT_EQ(alpha_at(*icon, size / 2, size / 2), 255) << size;
    }
    const auto zero = config::load_window_icon(program_images(), {0, 0});
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->width, 32u);
}

// The image of the same size is used as it is; otherwise the smallest larger one is scaled
// down, and only a size above every image scales the largest up.
TEST(WindowIcon, PicksTheBestFittingImage) {
    const auto images = program_images();
    const auto only = [&](std::uint32_t width) {
        for (const IconImage& image : images)
            if (image.width == width) return std::span<const IconImage>(&image, 1);
        return std::span<const IconImage>();
    };
    const struct {
        int size;
        std::uint32_t source;
    } cases[] = {{48, 48}, {16, 16}, {20, 24}, {50, 64}, {65, 256}, {300, 256}};
    for (const auto& c : cases) {
        const auto from_all = config::load_window_icon(images, {c.size, c.size});
        const auto from_one = config::load_window_icon(only(c.source), {c.size, c.size});
        ASSERT_TRUE(from_all && from_one) << c.size;
        EXPECT_EQ(from_all->rgba, from_one->rgba) << c.size << " from " << c.source;
    }
}

TEST(WindowIcon, IsAbsentWhenItCannotBeLoaded) {
    EXPECT_FALSE(config::load_window_icon({}, {48, 48}));
    const std::string broken(program_images()[3].png.substr(0, 40)); // a cut-off PNG
    const IconImage bad[] = {{48, 48, broken}, {64, 64, "not a PNG"}};
    EXPECT_FALSE(config::load_window_icon(std::span<const IconImage>(bad, 1), {48, 48}));
    EXPECT_FALSE(config::load_window_icon(std::span<const IconImage>(bad + 1, 1), {48, 48}));
}

} // namespace
