// The panel-like window in a real X server: hidden at start, shown at a set position with its
// defined size, focus and move events, a close request turned into a hide. One screenshot of
// the shown window is saved for the record (not compared).

#include "tests/platform/desktop/page_harness.h"
#include "tests/support/eventually.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <iostream>

namespace platform::desktop {
namespace {

using ::test_support::eventually;
using test_support::PageRun;
using test_support::test_context;

void save_screenshot(const AppHandle& app, PhysicalPosition at, PhysicalSize size) {
    const std::string path =
        std::string(TINKLET_BINARY_DIR) + "/tests/platform/desktop/panel_window.png";
    (void)app.run_on_main_thread_and_wait([&] {
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), at.x, at.y,
                                                     int(size.width), int(size.height));
        // A screenshot that cannot be taken or saved is passed over without failing the test.
        if (shot && gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr))
            std::cout << "screenshot of the shown window: " << path << "\n";
        if (shot) g_object_unref(shot);
    });
}

// The main thread is inside run() for the whole test. When the page sends "ready", a driver thread
// starts and does the checks, free to block while the main loop handles the window. It ends the
// run with app.exit(0).
TEST(PanelWindow, StartsHiddenShowsWhereItIsPutAndHidesOnClose) {
    REQUIRE_DISPLAY();
    PageRun run;
    std::mutex mutex;
    std::vector<WindowEvent> events;
    // Events are appended by the window's handler and searched from the driver thread, so both
    // sides take the mutex.
    auto recorded = [&](WindowEventKind kind) {
        std::lock_guard lock(mutex);
        return std::any_of(events.begin(), events.end(),
                           [&](const auto& e) { return e.kind == kind; });
    };
    std::thread driver;

    auto setup = [&](const AppHandle& app) -> Result<void> {
        auto window = app.get_window("main");
        if (!window) return make_error("no window main");
        EXPECT_FALSE(app.get_window("other").has_value());
        window->on_window_event([&, window = *window](const WindowEvent& event) {
            {
                // The lock covers only the append. hide() below can cause further window events,
                // and a handler entered again under this lock would deadlock.
                std::lock_guard lock(mutex);
                events.push_back(event);
            }
            if (event.kind == WindowEventKind::CloseRequested) {
                // Without this the close request would go on to destroy the window, and the driver
                // could not find and show it again.
                event.prevent_close();
                (void)window.hide();
            }
        });
        return {};
    };

    auto extra = [&](const Invocation& call, const AppHandle& app) {
        if (call.name == "painted") {
            run.reports.put("painted", "true");
            return call.reply.resolve("null");
        }
        if (call.name != "ready") return false;
        // The work moves to a thread because commands run one at a time: waiting inside "ready"
        // would keep "painted" from ever being handled. The handle is captured by copy, as the
        // reference ends with the call.
        driver = std::thread([&, app] {
            Window window = *app.get_window("main");
            EXPECT_EQ(*window.is_visible(), false);
            double scale = *window.scale_factor();
            const PhysicalPosition at{100, 200};
            EXPECT_TRUE(window.set_position(at).ok());
            EXPECT_TRUE(window.show().ok());
            EXPECT_TRUE(window.set_focus().ok());
            // The X server and window manager apply these requests in their own time, so
            // visibility and position are polled until both hold.
            EXPECT_TRUE(eventually([&] {
                auto position = window.outer_position();
                return *window.is_visible() && position.ok() && *position == at;
            }));
            // The defined size is logical: 388 x 660 stays so at scale 1 and becomes 776 x 1320 at
            // scale 2. Inner and outer size agree because the window has no frame.
            const PhysicalSize size{std::uint32_t(388 * scale), std::uint32_t(660 * scale)};
            EXPECT_EQ(*window.outer_size(), size);
            EXPECT_EQ(*window.inner_size(), size);
            EXPECT_EQ(*window.title(), "Tinklet Test");

            auto monitor = *window.current_monitor();
            ASSERT_TRUE(monitor.has_value());
            EXPECT_EQ(monitor->position, (PhysicalPosition{0, 0}));
            EXPECT_EQ(monitor->size, (PhysicalSize{1920, 1080}));
            // The far edges are exclusive: on a 1920 x 1080 screen 1919,1079 is the last point
            // inside, and x = 1920 is already outside.
            EXPECT_TRUE(window.monitor_from_point(1919, 1079)->has_value());
            EXPECT_FALSE(window.monitor_from_point(1920, 500)->has_value());

            EXPECT_TRUE(eventually([&] { return recorded(WindowEventKind::Moved); }));
            EXPECT_TRUE(eventually([&] { return recorded(WindowEventKind::Focused); }));
            EXPECT_TRUE(eventually([&] { return *window.is_focused(); }));

            EXPECT_TRUE(app.emit("shown", "null").ok());
            // If the page never reports its painting, the wait ends empty and only the screenshot
            // is left out.
            if (!run.reports.wait("painted").empty()) save_screenshot(app, at, size);

            EXPECT_TRUE(window.close().ok());
            EXPECT_TRUE(eventually([&] { return !*window.is_visible(); }));
            // No wait is needed, because the handler records the event before it hides the window.
            EXPECT_TRUE(recorded(WindowEventKind::CloseRequested));
            // The window is kept (hidden), and can be shown again.
            EXPECT_TRUE(app.get_window("main").has_value());
            EXPECT_TRUE(window.show().ok());
            EXPECT_TRUE(eventually([&] { return *window.is_visible(); }));
            app.exit(0);
        });
        return call.reply.resolve("null");
    };

    EXPECT_EQ(run.run(test_context("window"), extra, setup), 0) << run.build_error;
    // The driver uses locals of this test, so it must end before they go. It is not joinable if
    // "ready" never came.
    if (driver.joinable()) driver.join();
    std::lock_guard lock(mutex);
    // Takes the first move recorded, so the window must have gone straight to 100,200 with no
    // reported stop elsewhere.
    auto moved = std::find_if(events.begin(), events.end(),
                              [](const auto& e) { return e.kind == WindowEventKind::Moved; });
    ASSERT_NE(moved, events.end());
    EXPECT_EQ(moved->position, (PhysicalPosition{100, 200}));
}

} // namespace
} // namespace platform::desktop
