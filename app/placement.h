#pragma once
// Where the panel window goes when it is shown: beside the tray icon when the icon's rectangle
// is known, else near the bottom right corner of the window's monitor. Pure arithmetic on what
// the window and the tray report; the window calls that gather those facts and move the window
// live in app/panel_window.h.

#include "platform/desktop/tray.h"
#include "platform/desktop/window.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

namespace app {

struct LogicalPosition {
    double x = 0;
    double y = 0;
};

struct LogicalSize {
    double width = 0;
    double height = 0;
};

// A rectangle on the screen as the tray reports it. The tray gives physical pixels; logical
// values are accepted and multiplied by the window's scale factor.
struct ScreenRect {
    std::variant<platform::desktop::PhysicalPosition, LogicalPosition> position;
    std::variant<platform::desktop::PhysicalSize, LogicalSize> size;
};

// The tray's physical rectangle; a negative width or height counts as zero.
ScreenRect screen_rect(const platform::desktop::TrayRect& rect);

// A monitor's whole area in physical pixels.
struct MonitorArea {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

MonitorArea monitor_area(const platform::desktop::Monitor& monitor);

inline constexpr double FALLBACK_SCALE = 1.0;
inline constexpr double PANEL_WIDTH = 388.0; // the window's defined size, logical pixels
inline constexpr double PANEL_HEIGHT = 660.0;
inline constexpr double MARGIN = 8.0; // logical; half of it below the icon, all of it above
inline constexpr double RIGHT_DISTANCE = 16.0;  // without an icon: beyond the panel's width
inline constexpr double BOTTOM_DISTANCE = 64.0; // without an icon: beyond the panel's height
inline constexpr double FALLBACK_MONITOR_WIDTH = 1440.0;
inline constexpr double FALLBACK_MONITOR_HEIGHT = 900.0;

// What the window and the tray report for one placement. Every query may fail: an empty
// optional (or an empty function) stands for a failed query or no answer.
struct PlacementFacts {
    std::optional<double> scale;
    std::optional<platform::desktop::PhysicalSize> outer_size;
    // The anchor given by the caller, or else the tray icon's own rectangle.
    std::optional<ScreenRect> rect;
    // The monitor whose area holds a physical point; asked only with a rectangle.
    std::function<std::optional<MonitorArea>(double x, double y)> monitor_at;
    // The monitor the window is on; asked only when no other monitor was found.
    std::function<std::optional<MonitorArea>()> current_monitor;
};

// The panel's top left corner in physical pixels.
platform::desktop::PhysicalPosition panel_position(const PlacementFacts& facts);

// The panel's outer size when the window cannot tell it: the defined size at scale s,
// truncated toward zero and limited to the unsigned 32-bit range.
platform::desktop::PhysicalSize fallback_outer_size(double scale);

// A coordinate as a pixel: rounded to the nearest integer with halves away from zero, limited
// to the signed 32-bit range; NaN gives 0.
std::int32_t to_pixel(double value);

} // namespace app
