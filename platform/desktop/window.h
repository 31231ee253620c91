#pragma once
// A window of the layer, as a handle that can be copied and used from any thread. Every
// operation is carried out on the main thread; a caller on another thread waits for it.
// Positions and sizes are physical pixels (logical pixels times the scale factor).

#include "platform/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::desktop {

namespace detail {
struct WindowCore;
}

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct Monitor {
    std::string name;
    PhysicalPosition position; // the whole area
    PhysicalSize size;
    PhysicalPosition work_position; // without panels and docks
    PhysicalSize work_size;
    double scale_factor = 1.0;
};

enum class WindowEventKind { CloseRequested, Focused, Moved, Resized, ScaleFactorChanged };

// One event of a window, delivered on the main thread.
struct WindowEvent {
    WindowEventKind kind = WindowEventKind::CloseRequested;
    bool focused = false;      // Focused: gained (true) or lost (false)
    PhysicalPosition position; // Moved
    PhysicalSize size;         // Resized
    double scale_factor = 1.0; // ScaleFactorChanged
    // CloseRequested: keeps the window (a handler may hide it instead).
    void prevent_close() const {
        if (close_prevented_) *close_prevented_ = true;
    }
    bool* close_prevented_ = nullptr;
};

using WindowEventHandler = std::function<void(const WindowEvent&)>;

class Window {
  public:
    explicit Window(std::shared_ptr<detail::WindowCore> core) : core_(std::move(core)) {}

    const std::string& label() const;

    Result<double> scale_factor() const;
    Result<PhysicalSize> outer_size() const;
    Result<PhysicalSize> inner_size() const;
    Result<PhysicalPosition> outer_position() const;
    Result<PhysicalPosition> inner_position() const;
    Result<bool> is_visible() const;
    Result<bool> is_focused() const;
    Result<std::string> title() const;

    // The monitor the window is on, and the monitor whose whole area holds a point.
    Result<std::optional<Monitor>> current_monitor() const;
    Result<std::optional<Monitor>> monitor_from_point(double x, double y) const;
    Result<std::optional<Monitor>> primary_monitor() const;
    Result<std::vector<Monitor>> available_monitors() const;

    Result<void> set_position(PhysicalPosition position) const;
    // In an application whose pages are made on demand (Builder::pages_on_demand), a show or
    // focus request of a window without a page makes the page, and the window appears once the
    // page has settled (drawn with what its first calls brought); a hide before then cancels
    // the appearance. When the keyboard focus moved to another window meanwhile, the window
    // first reports a focus loss (a handler that hides then cancels the appearance) and
    // appears without taking the focus.
    Result<void> show() const;
    Result<void> set_focus() const;
    Result<void> hide() const;

    // Whether the window holds its web view and page now.
    Result<bool> has_page() const;
    // Drops the web view and its page; calls in flight are still answered (to nobody). A page
    // made on demand comes back with the next show, loaded from the address the released page
    // showed last (its fragment included); WebKit's processes end once no window holds a page.
    Result<void> release_page() const;
    // A page made on demand is released once the window has stayed hidden this long (zero:
    // never, the default).
    Result<void> set_page_release_delay(std::chrono::milliseconds delay) const;
    // Asks the window to close, as the window manager's close button does: a CloseRequested
    // event first, which a handler can prevent.
    Result<void> close() const;

    // Handlers run on the main thread, in the order they were added.
    void on_window_event(WindowEventHandler handler) const;

  private:
    std::shared_ptr<detail::WindowCore> core_;
};

} // namespace platform::desktop
