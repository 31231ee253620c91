// Where the panel goes, as a table: the window's scale, its outer size (or a failing query),
// the anchor rectangle (or none), the monitors the framework knows, and the expected corner.
#include "app/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace app;
using platform::desktop::PhysicalPosition;
using platform::desktop::PhysicalSize;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

ScreenRect physical_rect(int x, int y, unsigned w, unsigned h) {
    return {PhysicalPosition{x, y}, PhysicalSize{w, h}};
}
// Logical units have to be multiplied by the scale before they are compared with physical pixels:
// x 850 at scale 2 is 1700.
ScreenRect logical_rect(double x, double y, double w, double h) {
    return {LogicalPosition{x, y}, LogicalSize{w, h}};
}

const MonitorArea FULL_HD{0, 0, 1920, 1080};

struct Case {
    std::string name;
    std::optional<double> scale;
    // Empty stands for a failing query; the size is then 388 x 660 times the scale, 485 x 825 at
    // 1.25.
    std::optional<PhysicalSize> size;
    // Empty means there is no icon to sit beside. The panel then goes to the bottom right, 16 from
    // the side and 64 from the bottom at scale 1: 1920 - 388 - 16 = 1516 and 1080 - 660 - 64 =
    // 356.
    std::optional<ScreenRect> rect;
    std::vector<MonitorArea> monitors; // what the framework finds a point in
    // Used when there is no icon or no monitor holds its centre. If this is empty too, an area of
    // 1440 x 900 times the scale at the origin stands in, 1800 x 1125 at 1.25.
    std::optional<MonitorArea> current;
    PhysicalPosition expected;
};

const PhysicalSize PANEL{388, 660};

// With an icon, the panel is centred on it and kept a margin of 8 times the scale inside the
// monitor. In the first row the centre is 1700 + 12 = 1712, less half of 388 gives 1518, and above
// the taskbar 1040 - 660 - 8 = 372. Near the right edge, 1908 - 194 = 1714 is cut to 1920 - 388 -
// 8 = 1524.
std::vector<Case> cases() {
    // Where the limits cross, left and top win: on the 300 wide monitor the right limit is 300 -
    // 388 - 8 = -96, yet x is 8. At scale 2 the panel hangs below the icon at 1080 + 8 = 1088 and
    // is pulled up to 2160 - 1320 - 16 = 824. The 2 x 2 panels land on exact halves: 101 + 0.5 - 1
    // = 100.5 gives 101.
    return {
        {"taskbar at the bottom",
         1.0,
         PANEL,
         physical_rect(1700, 1040, 24, 40),
         {FULL_HD},
         FULL_HD,
         {1518, 372}},
        {"icon near the right edge keeps the margin",
         1.0,
         PANEL,
         physical_rect(1900, 1040, 16, 40),
         {FULL_HD},
         FULL_HD,
         {1524, 372}},
        {"taskbar at the top hangs the panel half a margin below",
         1.0,
         PANEL,
         physical_rect(1700, 0, 24, 30),
         {FULL_HD},
         FULL_HD,
         {1518, 34}},
        {"panel wider than its monitor keeps the left margin",
         1.0,
         PANEL,
         physical_rect(100, 1040, 24, 40),
         {{0, 0, 300, 1080}},
         std::nullopt,
         {8, 372}},
        {"icon low on a short monitor is kept inside the top",
         1.0,
         PANEL,
         physical_rect(500, 600, 24, 24),
         {{0, 0, 1024, 700}},
         std::nullopt,
         {318, 8}},
        {"the monitor holding the icon's centre, not the window's",
         1.0,
         PANEL,
         physical_rect(3100, 1000, 24, 24),
         {FULL_HD, {1920, 0, 1280, 1024}},
         FULL_HD,
         {2804, 332}},
        {"no monitor at the centre: the window's monitor",
         1.0,
         PANEL,
         physical_rect(1700, 1040, 24, 40),
         {},
         MonitorArea{1920, 0, 1920, 1080},
         {1928, 372}},
        {"no monitor at all: 1440 x 900 at the origin",
         1.0,
         PANEL,
         physical_rect(1300, 860, 24, 40),
         {},
         std::nullopt,
         {1044, 192}},
        {"no rectangle: bottom right corner of the window's monitor",
         1.0,
         PANEL,
         std::nullopt,
         {FULL_HD},
         FULL_HD,
         {1516, 356}},
        {"no rectangle and no monitor", 1.0, PANEL, std::nullopt, {}, std::nullopt, {1036, 176}},
        {"failing scale query counts as 1.0",
         std::nullopt,
         PANEL,
         std::nullopt,
         {},
         std::nullopt,
         {1036, 176}},
        {"scale 1.25 and a failing size query, no rectangle",
         1.25,
         std::nullopt,
         std::nullopt,
         {},
         std::nullopt,
         {1800 - 485 - 20, 1125 - 825 - 80}},
        {"scale 1.25 and a failing size query beside the icon",
         1.25,
         std::nullopt,
         physical_rect(1700, 1040, 24, 40),
         {FULL_HD},
         FULL_HD,
         {1425, 205}},
        {"logical rectangle at scale 2 is doubled first",
         2.0,
         PhysicalSize{776, 1320},
         logical_rect(850, 520, 12, 20),
         {{0, 0, 3840, 2160}},
         std::nullopt,
         {1324, 824}},
        {"a half rounds up away from zero",
         1.0,
         PhysicalSize{2, 2},
         physical_rect(101, 1040, 1, 40),
         {FULL_HD},
         FULL_HD,
         {101, 1030}},
        {"a negative half rounds down away from zero",
         1.0,
         PhysicalSize{2, 2},
         physical_rect(-100, 1040, 1, 40),
         {{-1920, 0, 1920, 1080}},
         std::nullopt,
         {-101, 1030}},
        {"a NaN operand is ignored in the clamps",
         1.0,
         PANEL,
         logical_rect(NaN, 1040, 24, 40),
         {},
         FULL_HD,
         {1524, 372}},
    };
}

TEST(PanelPosition, FollowsThePlacementRules) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<double, double>> asked;
        PlacementFacts facts;
        facts.scale = c.scale;
        facts.outer_size = c.size;
        facts.rect = c.rect;
        facts.monitor_at = [&](double x, double y) -> std::optional<MonitorArea> {
            asked.emplace_back(x, y);
            // The far edges are exclusive, so a point at x = 1920 belongs to the right-hand
            // monitor alone. A NaN coordinate fails the comparisons and finds no monitor.
            for (const MonitorArea& m : c.monitors)
                if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) return m;
            return std::nullopt;
        };
        facts.current_monitor = [&] { return c.current; };
        EXPECT_EQ(panel_position(facts), c.expected);
        // The monitor is looked up at the icon's centre, and only when there is an icon.
        EXPECT_EQ(asked.size(), c.rect ? 1u : 0u);
    }
}

// Casting NaN or an out-of-range double straight to an integer is undefined behaviour in C++, so
// these inputs have fixed answers: 0 for NaN, and the nearer 32-bit limit for the rest, infinities
// included.
TEST(ToPixel, RoundsHalvesAwayFromZeroAndSaturates) {
    const struct {
        double in;
        std::int32_t out;
    } table[] = {
        {100.5, 101},
        {-100.5, -101},
        {100.49, 100},
        {-0.4, 0},
        {NaN, 0},
        {1e12, std::numeric_limits<std::int32_t>::max()},
        {-1e12, std::numeric_limits<std::int32_t>::min()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::max()},
        {-std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::min()},
        {2147483647.4, std::numeric_limits<std::int32_t>::max()},
    };
    for (const auto& row : table)
        EXPECT_EQ(to_pixel(row.in), row.out) << row.in;
}

// The fraction is dropped, not rounded: 388 * 1.1 = 426.8 gives 426. NaN and negative scales give
// 0 x 0, and 1e10 stops at the largest unsigned 32-bit value.
TEST(FallbackOuterSize, DefinedSizeAtTheScaleTruncatedAndLimited) {
    const struct {
        double scale;
        PhysicalSize size;
    } table[] = {
        {1.0, {388, 660}}, {1.25, {485, 825}}, {1.1, {426, 726}},
        {NaN, {0, 0}},     {-1.0, {0, 0}},     {1e10, {4294967295u, 4294967295u}},
    };
    for (const auto& row : table)
        EXPECT_EQ(fallback_outer_size(row.scale), row.size) << row.scale;
}

// Sizes are unsigned, so converting -1 directly would give 4294967295. The position keeps its
// sign, since a monitor may lie left of the origin.
TEST(ScreenRectFromTray, NegativeSidesCountAsZero) {
    ScreenRect r = screen_rect({-5, 7, -1, 24});
    EXPECT_EQ(std::get<PhysicalPosition>(r.position), (PhysicalPosition{-5, 7}));
    EXPECT_EQ(std::get<PhysicalSize>(r.size), (PhysicalSize{0, 24}));
}

} // namespace
