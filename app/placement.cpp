#include "app/placement.h"

#include <cmath>
#include <limits>

namespace app {
namespace {

using platform::desktop::PhysicalPosition;
using platform::desktop::PhysicalSize;

// std::fmin and std::fmax take the other operand when one is NaN, which is the rule here.
double min_of(double a, double b) {
    return std::fmin(a, b);
}
double max_of(double a, double b) {
    return std::fmax(a, b);
}

std::uint32_t to_unsigned_truncated(double value) {
    if (std::isnan(value) || value <= 0) return 0;
    constexpr double top = std::numeric_limits<std::uint32_t>::max();
    if (value >= top) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

struct PhysicalRect {
    double x, y, width, height;
};

PhysicalRect physical(const ScreenRect& rect, double s) {
    PhysicalRect r{};
    if (const auto* p = std::get_if<PhysicalPosition>(&rect.position)) {
        r.x = p->x;
        r.y = p->y;
    } else {
        const auto& l = std::get<LogicalPosition>(rect.position);
        r.x = l.x * s;
        r.y = l.y * s;
    }
    if (const auto* p = std::get_if<PhysicalSize>(&rect.size)) {
        r.width = p->width;
        r.height = p->height;
    } else {
        const auto& l = std::get<LogicalSize>(rect.size);
        r.width = l.width * s;
        r.height = l.height * s;
    }
    return r;
}

MonitorArea fallback_monitor(double s) {
    return {0, 0, FALLBACK_MONITOR_WIDTH * s, FALLBACK_MONITOR_HEIGHT * s};
}

} // namespace

ScreenRect screen_rect(const platform::desktop::TrayRect& rect) {
    auto side = [](std::int32_t v) { return static_cast<std::uint32_t>(v < 0 ? 0 : v); };
    return {PhysicalPosition{rect.x, rect.y}, PhysicalSize{side(rect.width), side(rect.height)}};
}

MonitorArea monitor_area(const platform::desktop::Monitor& monitor) {
    return {static_cast<double>(monitor.position.x), static_cast<double>(monitor.position.y),
            static_cast<double>(monitor.size.width), static_cast<double>(monitor.size.height)};
}

PhysicalSize fallback_outer_size(double scale) {
    return {to_unsigned_truncated(PANEL_WIDTH * scale),
            to_unsigned_truncated(PANEL_HEIGHT * scale)};
}

std::int32_t to_pixel(double value) {
    if (std::isnan(value)) return 0;
    double rounded = std::round(value); // halves away from zero
    if (rounded <= std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    if (rounded >= std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

PhysicalPosition panel_position(const PlacementFacts& facts) {
    const double s = facts.scale.value_or(FALLBACK_SCALE);
    const PhysicalSize size = facts.outer_size.value_or(fallback_outer_size(s));
    const double w = size.width;
    const double h = size.height;
    auto current = [&]() -> MonitorArea {
        std::optional<MonitorArea> found;
        if (facts.current_monitor) found = facts.current_monitor();
        return found.value_or(fallback_monitor(s));
    };

    double x = 0;
    double y = 0;
    if (facts.rect) {
        const PhysicalRect r = physical(*facts.rect, s);
        const double cx = r.x + r.width / 2;
        const double cy = r.y + r.height / 2;
        std::optional<MonitorArea> at_centre;
        if (facts.monitor_at) at_centre = facts.monitor_at(cx, cy);
        const MonitorArea m = at_centre ? *at_centre : current();
        const double margin = MARGIN * s;

        // Centred on the icon, kept inside the right edge; the left edge wins when the panel
        // is wider than the monitor, since it is applied last.
        x = min_of(cx - w / 2, m.x + m.width - w - margin);
        x = max_of(x, m.x + margin);

        // Below an icon in the upper half of its monitor, above one in the lower half.
        if (cy < m.y + m.height / 2)
            y = r.y + r.height + margin / 2;
        else
            y = r.y - h - margin;
        y = min_of(y, m.y + m.height - h - margin);
        y = max_of(y, m.y + margin);
    } else {
        const MonitorArea m = current();
        x = m.x + m.width - w - RIGHT_DISTANCE * s;
        y = m.y + m.height - h - BOTTOM_DISTANCE * s;
    }
    return {to_pixel(x), to_pixel(y)};
}

} // namespace app
