/*
 * Wraps GTK top-level windows as windows measured in physical pixels, each holding a web page that
 * can be made late and dropped again. GTK signals reach the handlers here, which update the shared
 * WindowCore and pass WindowEvents on to the program's own handlers. Most public Window methods go
 * through on_main, which runs them on the main thread against that same core. With pages on
 * demand, request_show makes the page, page_settled shows the window once the page is drawn or a
 * time limit has passed, and hiding starts a timer that ends in release_page.
 */
#include "platform/desktop/window.h"

#include "platform/desktop/app_core.h"
#include "platform/desktop/webkit_api.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::desktop {

namespace detail {

namespace {

int scale_of(const WindowCore& w) {
    return gtk_widget_get_scale_factor(w.window);
}

// The copy also covers a handler that destroys the window: on_destroy clears w.handlers, yet the
// loop goes on over its own list and the remaining handlers still get the event.
void send(WindowCore& w, const WindowEvent& event) {
    // A handler may add handlers; iterate over a copy.
    auto handlers = w.handlers;
    for (auto& handler : handlers)
        handler(event);
}

// The answer starts as "prevented" for a window that is not closable, and handlers can change it
// through close_prevented_. That pointer refers to a local variable, so it is valid only while
// send runs and must not be kept.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto& w = *static_cast<WindowCore*>(data);
    bool prevented = !w.definition.closable;
    WindowEvent event;
    event.kind = WindowEventKind::CloseRequested;
    event.close_prevented_ = &prevented;
    send(w, event);
    return prevented ? TRUE : FALSE; // FALSE: GTK destroys the window
}

// The timers and the idle source hold a plain pointer to the core, so they are removed here,
// before the widget lets go of its reference. Once window is null, on_main answers every later
// call with a "closed" error.
void on_destroy(GtkWidget*, gpointer data) {
    auto& w = *static_cast<WindowCore*>(data);
    if (w.focus_out_source != 0) g_source_remove(w.focus_out_source);
    w.focus_out_source = 0;
    for (guint* source : {&w.release_source, &w.settle_timeout_source}) {
        if (*source != 0) g_source_remove(*source);
        *source = 0;
    }
    ++w.page_generation;
    w.window = nullptr;
    w.view = nullptr;
    w.handlers.clear();
    if (auto app = w.app.lock()) app->window_destroyed(w);
}

void send_focused(WindowCore& w, bool focused) {
    // Set before the handlers run, because on_focus compares new events with this value to drop
    // repeats.
    w.focused = focused;
    WindowEvent event;
    event.kind = WindowEventKind::Focused;
    event.focused = focused;
    send(w, event);
}

gboolean report_focus_out(gpointer data) {
    auto& w = *static_cast<WindowCore*>(data);
    // Cleared before the handlers run: one of them may destroy the window or bring the focus back,
    // and neither path should then try to remove a source that is already ending by itself.
    w.focus_out_source = 0;
    send_focused(w, false);
    return G_SOURCE_REMOVE;
}

// A window mapped under the pointer while the X focus follows the pointer gets the focus,
// loses it and gets it back in one burst of events when it is then focused explicitly. The
// loss is reported only once the events queued with it are handled and the focus has not come
// back, so such a burst reports nothing (a pop-up that hides on focus loss stays open).
gboolean on_focus(GtkWidget*, GdkEventFocus* focus, gpointer data) {
    auto& w = *static_cast<WindowCore*>(data);
    bool in = focus->in != 0;
    // The focus came back before the idle callback ran. The loss was never reported and w.focused
    // is still true, so cancelling the callback is enough and no event is sent.
    if (in && w.focus_out_source != 0) {
        g_source_remove(w.focus_out_source);
        w.focus_out_source = 0;
        return FALSE;
    }
    // Drops repeats: a state already reported, or a second loss while the first is still waiting
    // in the idle queue.
    if (in == w.focused || (!in && w.focus_out_source != 0)) return FALSE;
    if (in)
        send_focused(w, true);
    else
        w.focus_out_source = g_idle_add(report_focus_out, &w);
    return FALSE;
}

// GTK sends one signal for moves and resizes, in logical pixels. Comparing with the last known
// values splits it into Moved and Resized and drops signals that change nothing. At scale 2, a
// window at 100,50 is reported at 200,100.
gboolean on_configure(GtkWidget*, GdkEventConfigure* configure, gpointer data) {
    auto& w = *static_cast<WindowCore*>(data);
    int s = scale_of(w);
    PhysicalPosition position{configure->x * s, configure->y * s};
    // Clamped before the cast, since a negative int would turn into a huge unsigned size.
    PhysicalSize size{std::uint32_t(std::max(configure->width, 0) * s),
                      std::uint32_t(std::max(configure->height, 0) * s)};
    if (w.last_position != position) {
        w.last_position = position;
        WindowEvent event;
        event.kind = WindowEventKind::Moved;
        event.position = position;
        send(w, event);
    }
    if (w.last_size != size) {
        w.last_size = size;
        WindowEvent event;
        event.kind = WindowEventKind::Resized;
        event.size = size;
        send(w, event);
    }
    return FALSE;
}

void on_scale(GObject*, GParamSpec*, gpointer data) {
    auto& w = *static_cast<WindowCore*>(data);
    if (!w.window) return;
    int s = scale_of(w);
    // The property can be notified without a new value; last_scale, first set in create_window,
    // lets through real changes only.
    if (s == w.last_scale) return;
    w.last_scale = s;
    WindowEvent event;
    event.kind = WindowEventKind::ScaleFactorChanged;
    event.scale_factor = s;
    send(w, event);
}

// How long a show waits for a page on demand to settle before the window appears anyway.
constexpr guint SETTLE_LIMIT_MS = 3000;

void present(WindowCore& w) {
    gtk_window_present_with_time(GTK_WINDOW(w.window), GDK_CURRENT_TIME);
    // Asks for the focus explicitly as well as raising the window. There is no GdkWindow to ask
    // while the widget is unrealized.
    if (GdkWindow* gdk = gtk_widget_get_window(w.window)) gdk_window_focus(gdk, GDK_CURRENT_TIME);
}

// The X window that has the keyboard focus now; none off X11.
std::optional<unsigned long> x_input_focus(const WindowCore& w) {
    GdkDisplay* display = gtk_widget_get_display(w.window);
    // With no value, page_settled skips its check for a focus that moved elsewhere, so off X11 a
    // waiting window still takes the focus when it appears.
    if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(gdk_x11_display_get_xdisplay(display), &focus, &revert);
    return focus;
}

// Reached when the page reports itself drawn, when the time limit passes, or from make_page when
// there is no web context. Whichever comes first removes the timer. With no show pending it just
// records the state, so that the next request_show lets the window appear at once.
void page_settled(WindowCore& w) {
    if (w.settle_timeout_source != 0) g_source_remove(w.settle_timeout_source);
    w.settle_timeout_source = 0;
    w.page_settled = true;
    if (!w.window || !w.show_pending) return;
    // A window not yet mapped hears of no focus change: if the user turned to another window
    // while the page was being made, a window that was to take the focus reports it lost (a
    // pop-up hides on that, which cancels the show) and does not take it when it appears.
    if (w.focus_pending && w.focus_at_show_request && x_input_focus(w) != w.focus_at_show_request) {
        w.focus_pending = false;
        send_focused(w, false);
        // Checked again because a handler of the focus event may have hidden the window, which
        // clears show_pending, or destroyed it, which clears window.
        if (!w.window || !w.show_pending) return;
    }
    const bool focus = w.focus_pending;
    // Both flags are cleared before the window is shown, so whatever the show sets off finds no
    // show still pending. The focus wish is kept in the local above.
    w.show_pending = w.focus_pending = false;
    gtk_widget_show(w.window);
    if (focus) present(w);
}

gboolean settle_timed_out(gpointer data) {
    auto& w = *static_cast<WindowCore*>(data);
    // Zeroed first so that page_settled does not remove the source that is running now; the return
    // value ends it.
    w.settle_timeout_source = 0;
    page_settled(w);
    return G_SOURCE_REMOVE;
}

gboolean release_due(gpointer data) {
    auto& w = *static_cast<WindowCore*>(data);
    w.release_source = 0;
    // The state is checked again when the timer fires: a window that is visible, or about to be,
    // keeps its page.
    if (w.window && !gtk_widget_get_visible(w.window) && !w.show_pending) release_page(w);
    return G_SOURCE_REMOVE;
}

// Each call restarts the full delay. A delay of zero or less turns automatic release off, and
// calling with such a delay also cancels a timer already running.
void schedule_release(WindowCore& w) {
    if (w.release_source != 0) g_source_remove(w.release_source);
    w.release_source = 0;
    if (!w.page_on_demand || w.release_delay.count() <= 0 || !w.view) return;
    // The delay is capped because the timer takes an unsigned int. With 32 bits, 4294967296 ms
    // would otherwise wrap to 0 and release the page at once.
    w.release_source = g_timeout_add(
        guint(std::min<std::int64_t>(w.release_delay.count(), G_MAXUINT)), release_due, &w);
}

void on_shown(GtkWidget*, gpointer data) {
    auto& w = *static_cast<WindowCore*>(data);
    if (w.release_source != 0) g_source_remove(w.release_source);
    w.release_source = 0;
}

void on_hidden(GtkWidget*, gpointer data) {
    schedule_release(*static_cast<WindowCore*>(data));
}

// A show of a window whose page is made on demand: made now when there is none, and the
// window appears once it has settled. False when the window can be shown at once.
bool request_show(const std::shared_ptr<WindowCore>& w, bool focus) {
    if (!w->page_on_demand) return false;
    // A page that exists but has not settled does not count: the show then joins the wait already
    // under way.
    if (w->view && w->page_settled) return false;
    auto app = w->app.lock();
    if (!app) return false;
    // Remembered at the first request of a waiting show. A repeated show must not overwrite it, or
    // page_settled would miss that the user moved to another window in between.
    if (!w->show_pending) w->focus_at_show_request = x_input_focus(*w);
    // Must be set before make_page, which calls page_settled directly when there is no web
    // context; without the flag the window would not appear.
    w->show_pending = true;
    // A wish for focus adds up over requests: set_focus followed by show still ends with the
    // window focused.
    w->focus_pending = w->focus_pending || focus;
    if (w->release_source != 0) g_source_remove(w->release_source);
    w->release_source = 0;
    make_page(*app, w); // nothing when the page is there and still settling
    return true;
}

} // namespace

// Builds the widget, connects the signals and realizes the window before any page is made. Without
// pages on demand the page is made here even for a hidden window; otherwise it waits for the first
// show.
std::shared_ptr<WindowCore> create_window(AppCore& app, const WindowDefinition& definition) {
    auto w = std::make_shared<WindowCore>();
    w->label = definition.label;
    w->definition = definition;
    w->app = app.weak_from_this();
    w->main = app.main;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(window);
    w->window = window;
    // The widget keeps its core alive for as long as it exists, so the signal handlers below
    // may hold a plain pointer.
    g_object_set_data_full(G_OBJECT(window), "tinklet-window", new std::shared_ptr<WindowCore>(w),
                           [](gpointer p) { delete static_cast<std::shared_ptr<WindowCore>*>(p); });

    const std::string& title =
        definition.title.empty() ? app.context.config.product_name : definition.title;
    gtk_window_set_title(gw, title.c_str());
    gtk_window_set_decorated(gw, definition.decorations);
    gtk_window_set_keep_above(gw, definition.always_on_top);
    gtk_window_set_skip_taskbar_hint(gw, definition.skip_taskbar);
    gtk_window_set_skip_pager_hint(gw, definition.skip_taskbar);
    // A window that cannot be resized keeps exactly its defined size: minimum and maximum size
    // hints. (A non-resizable GTK window would instead grow to the web view's natural size,
    // which follows the page's content.)
    gtk_window_set_resizable(gw, TRUE);
    gtk_window_set_deletable(gw, definition.closable);
    gtk_window_set_accept_focus(gw, definition.focusable);
    gtk_window_set_focus_on_map(gw, definition.focus);
    if (definition.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    // The defined size is in logical pixels and may be fractional; a width of 800.5 becomes 801.
    int width = int(std::lround(definition.width));
    int height = int(std::lround(definition.height));
    gtk_window_set_default_size(gw, width, height);

    // The visual has to be chosen before the window is realized, since an existing X window does
    // not change its visual. On a screen without an RGBA visual the default one stays.
    if (definition.transparent) {
        // Only what the page paints is seen: an RGBA visual and a clear web-view background.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
            gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
    }

    if (!definition.resizable) {
        GdkGeometry hints{};
        hints.min_width = hints.max_width = width;
        hints.min_height = hints.max_height = height;
        gtk_window_set_geometry_hints(gw, nullptr, &hints,
                                      GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), w.get());
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), w.get());
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), w.get());
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), w.get());
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), w.get());
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale), w.get());
    g_signal_connect(window, "show", G_CALLBACK(on_shown), w.get());
    g_signal_connect(window, "hide", G_CALLBACK(on_hidden), w.get());

    // Realized now, so that monitor and position queries work while it is hidden.
    gtk_widget_realize(window);
    if (GdkWindow* gdk = gtk_widget_get_window(window)) {
        // Without GDK_FUNC_ALL the bits list what is allowed, so whatever is not added here is
        // withheld. These are hints to the window manager.
        int functions = GDK_FUNC_MOVE;
        if (definition.resizable) functions |= GDK_FUNC_RESIZE;
        if (definition.minimizable) functions |= GDK_FUNC_MINIMIZE;
        if (definition.maximizable) functions |= GDK_FUNC_MAXIMIZE;
        if (definition.closable) functions |= GDK_FUNC_CLOSE;
        gdk_window_set_functions(gdk, GdkWMFunction(functions));
    }
    // The starting point for on_scale, so that a later change of scale is reported and the initial
    // value is not.
    w->last_scale = gtk_widget_get_scale_factor(window);

    w->page_on_demand = app.pages_on_demand;
    if (!w->page_on_demand) make_page(app, w);
    if (definition.visible) {
        if (w->page_on_demand)
            request_show(w, false);
        else
            gtk_widget_show(window);
    }
    return w;
}

// Does nothing when there is a page already or the window is gone, so request_show may call it
// repeatedly. The web context belongs to the app and is made with the first page that needs it.
void make_page(AppCore& app, const std::shared_ptr<WindowCore>& w) {
    if (w->view || !w->window) return;
    if (!app.web_context) app.web_context = make_web_context(app);
    if (!app.web_context) {
        // Without WebKit no page can be made: a show still shows the window.
        page_settled(*w);
        return;
    }
    ++w->page_generation;
    // An earlier attempt without a web context may have left this true, and request_show would
    // then show the window before the new page is drawn.
    w->page_settled = false;
    WebKitWebView* view = make_web_view(app, w);
    w->view = view;
    if (w->definition.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        wk().webkit_web_view_set_background_color(view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    // A page made anew comes back where the released one was (a page may keep what it shows
    // in its address: a fragment, a query).
    load_page(view, w->released_page_uri.empty() ? w->definition.url : w->released_page_uri);
    // Nothing waits for the page otherwise: request_show returns early for such windows and they
    // are shown directly.
    if (!w->page_on_demand) return;
    // The window appears once its page is drawn; a page that never settles still gets its
    // window after a while, so that a show is never lost.
    std::weak_ptr<WindowCore> weak = w;
    wait_until_settled(w, [weak] {
        if (auto window = weak.lock()) page_settled(*window);
    });
    // Holds a plain pointer, which is why page_settled, release_page and on_destroy each remove
    // this timer.
    w->settle_timeout_source = g_timeout_add(SETTLE_LIMIT_MS, settle_timed_out, w.get());
}

// Drops the web view and keeps the window. Any waiting show is cancelled too, since the page it
// waited for is going away. Both timers are stopped even when there is no view.
void release_page(WindowCore& w) {
    if (w.release_source != 0) g_source_remove(w.release_source);
    w.release_source = 0;
    if (w.settle_timeout_source != 0) g_source_remove(w.settle_timeout_source);
    w.settle_timeout_source = 0;
    if (!w.view) return;
    ++w.page_generation;
    w.page_settled = false;
    w.show_pending = w.focus_pending = false;
    // Read before the view is destroyed, because the string belongs to the view. An address that
    // is not local is stored as empty, and make_page then loads the defined address instead.
    const char* uri = wk().webkit_web_view_get_uri(w.view);
    w.released_page_uri = is_local_uri(uri) ? uri : "";
    GtkWidget* view = GTK_WIDGET(w.view);
    // Cleared before the destroy, so code run by the destruction finds no view rather than one
    // half torn down.
    w.view = nullptr;
    gtk_widget_destroy(view);
    if (auto app = w.app.lock()) {
        app->events.forget_window(w.label);
        app->page_released();
    }
}

// Destroys without asking: no delete-event is sent, so no handler can prevent it. The caller must
// hold its own reference to the core, because destroying the widget may drop the one it carries
// and w is still used afterwards.
void destroy_window(WindowCore& w) {
    if (w.window) gtk_widget_destroy(w.window);
    w.handlers.clear();
}

} // namespace detail

namespace {

using detail::WindowCore;

// Runs body on the main thread and waits, which is why capturing locals by reference works. The
// window is checked there too, in the thread where on_destroy clears it, so body can rely on a
// non-null w.window. If the call could not be run, out is empty and the error is returned before
// it is read.
template <class R, class F> Result<R> on_main(const std::shared_ptr<WindowCore>& core, F body) {
    std::optional<Result<R>> out;
    auto done = core->main->run_and_wait([&] {
        if (!core->window) {
            out.emplace(make_error("the window \"" + core->label + "\" is closed"));
        } else {
            out.emplace(body(*core));
        }
    });
    if (!done) return make_error(done.error());
    return std::move(*out);
}

// GDK describes monitors in logical pixels; each value is multiplied by that monitor's own scale.
// A 1920x1080 area at scale 2 becomes 3840x2160. The work area leaves out space reserved by
// desktop panels.
Monitor monitor_record(GdkMonitor* monitor) {
    Monitor m;
    if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
    int s = gdk_monitor_get_scale_factor(monitor);
    m.scale_factor = s;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    m.position = {area.x * s, area.y * s};
    m.size = {std::uint32_t(area.width * s), std::uint32_t(area.height * s)};
    gdk_monitor_get_workarea(monitor, &area);
    m.work_position = {area.x * s, area.y * s};
    m.work_size = {std::uint32_t(area.width * s), std::uint32_t(area.height * s)};
    return m;
}

GdkDisplay* display_of(const WindowCore& w) {
    return gtk_widget_get_display(w.window);
}

} // namespace

// Reads the core directly, without the main thread, so it still answers after the window is
// closed.
const std::string& Window::label() const {
    return core_->label;
}

Result<double> Window::scale_factor() const {
    return on_main<double>(core_, [](WindowCore& w) -> Result<double> {
        return double(gtk_widget_get_scale_factor(w.window));
    });
}

Result<PhysicalSize> Window::outer_size() const {
    return on_main<PhysicalSize>(core_, [](WindowCore& w) -> Result<PhysicalSize> {
        int s = gtk_widget_get_scale_factor(w.window);
        GdkWindow* gdk = gtk_widget_get_window(w.window);
        // Frame extents, which include the window manager's decorations, are used once the window
        // is mapped. Before that the result is the same as inner_size.
        if (gdk && gtk_widget_get_mapped(w.window)) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            return PhysicalSize{std::uint32_t(frame.width * s), std::uint32_t(frame.height * s)};
        }
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
        return PhysicalSize{std::uint32_t(width * s), std::uint32_t(height * s)};
    });
}

Result<PhysicalSize> Window::inner_size() const {
    return on_main<PhysicalSize>(core_, [](WindowCore& w) -> Result<PhysicalSize> {
        int s = gtk_widget_get_scale_factor(w.window);
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
        return PhysicalSize{std::uint32_t(width * s), std::uint32_t(height * s)};
    });
}

Result<PhysicalPosition> Window::outer_position() const {
    return on_main<PhysicalPosition>(core_, [](WindowCore& w) -> Result<PhysicalPosition> {
        int s = gtk_widget_get_scale_factor(w.window);
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
        return PhysicalPosition{x * s, y * s};
    });
}

Result<PhysicalPosition> Window::inner_position() const {
    return on_main<PhysicalPosition>(core_, [](WindowCore& w) -> Result<PhysicalPosition> {
        int s = gtk_widget_get_scale_factor(w.window);
        int x = 0, y = 0;
        // The origin of the content is known once the window is mapped; until then this gives the
        // same answer as outer_position.
        if (GdkWindow* gdk = gtk_widget_get_window(w.window);
            gdk && gtk_widget_get_mapped(w.window))
            gdk_window_get_origin(gdk, &x, &y);
        else
            gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
        return PhysicalPosition{x * s, y * s};
    });
}

// A hidden window whose show is still waiting for its page counts as not visible.
Result<bool> Window::is_visible() const {
    return on_main<bool>(
        core_, [](WindowCore& w) -> Result<bool> { return gtk_widget_get_visible(w.window) != 0; });
}

// Asks GTK rather than reading w.focused, so it can already be false while the Focused event for
// that loss is still queued.
Result<bool> Window::is_focused() const {
    return on_main<bool>(core_, [](WindowCore& w) -> Result<bool> {
        return gtk_window_is_active(GTK_WINDOW(w.window)) != 0;
    });
}

Result<std::string> Window::title() const {
    return on_main<std::string>(core_, [](WindowCore& w) -> Result<std::string> {
        const char* title = gtk_window_get_title(GTK_WINDOW(w.window));
        return std::string(title ? title : "");
    });
}

Result<std::optional<Monitor>> Window::current_monitor() const {
    using R = std::optional<Monitor>;
    return on_main<R>(core_, [](WindowCore& w) -> Result<R> {
        GdkWindow* gdk = gtk_widget_get_window(w.window);
        if (!gdk) return R{};
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(display_of(w), gdk);
        if (!monitor) return R{};
        return R{monitor_record(monitor)};
    });
}

Result<std::optional<Monitor>> Window::monitor_from_point(double x, double y) const {
    using R = std::optional<Monitor>;
    return on_main<R>(core_, [x, y](WindowCore& w) -> Result<R> {
        GdkDisplay* display = display_of(w);
        int count = gdk_display_get_n_monitors(display);
        for (int i = 0; i < count; ++i) {
            Monitor m = monitor_record(gdk_display_get_monitor(display, i));
            // Right and bottom edges are excluded, so neighbours do not overlap: with monitors
            // 1920 wide at 0 and 1920, x = 1920 belongs to the second. Adding as double keeps
            // negative positions right: one at -1920 that is 1280 wide ends at -640.
            if (x >= m.position.x && y >= m.position.y && x < double(m.position.x) + m.size.width &&
                y < double(m.position.y) + m.size.height)
                return R{m};
        }
        return R{};
    });
}

Result<std::optional<Monitor>> Window::primary_monitor() const {
    using R = std::optional<Monitor>;
    return on_main<R>(core_, [](WindowCore& w) -> Result<R> {
        GdkDisplay* display = display_of(w);
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        // A display may name no primary monitor; the first one stands in, and the result is empty
        // only when there is none at all.
        if (!monitor && gdk_display_get_n_monitors(display) > 0)
            monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return R{};
        return R{monitor_record(monitor)};
    });
}

Result<std::vector<Monitor>> Window::available_monitors() const {
    using R = std::vector<Monitor>;
    return on_main<R>(core_, [](WindowCore& w) -> Result<R> {
        GdkDisplay* display = display_of(w);
        R all;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            all.push_back(monitor_record(gdk_display_get_monitor(display, i)));
        return all;
    });
}

Result<void> Window::set_position(PhysicalPosition position) const {
    return on_main<void>(core_, [position](WindowCore& w) -> Result<void> {
        // A double, so that the division keeps its fraction and rounds to the nearest logical
        // pixel: 101 at scale 2 gives 50.5 and moves to 51, which is 102 in physical pixels.
        double s = gtk_widget_get_scale_factor(w.window);
        gtk_window_move(GTK_WINDOW(w.window), int(std::lround(position.x / s)),
                        int(std::lround(position.y / s)));
        return {};
    });
}

Result<void> Window::show() const {
    return on_main<void>(core_, [core = core_](WindowCore& w) -> Result<void> {
        // When request_show takes over, this returns before the window is visible; page_settled
        // shows it later. The shared pointer is captured because make_page needs one to build its
        // weak reference.
        if (!detail::request_show(core, false)) gtk_widget_show(w.window);
        return {};
    });
}

Result<void> Window::set_focus() const {
    return on_main<void>(core_, [core = core_](WindowCore& w) -> Result<void> {
        if (!detail::request_show(core, true)) detail::present(w);
        return {};
    });
}

Result<void> Window::hide() const {
    return on_main<void>(core_, [](WindowCore& w) -> Result<void> {
        if (w.show_pending) {
            // The page goes on loading for a later show, and is released like a hidden one.
            w.show_pending = w.focus_pending = false;
            // Hiding a window that was never shown emits no "hide" signal, so on_hidden would not
            // start the timer.
            detail::schedule_release(w);
        }
        gtk_widget_hide(w.window);
        return {};
    });
}

Result<bool> Window::has_page() const {
    return on_main<bool>(core_, [](WindowCore& w) -> Result<bool> { return w.view != nullptr; });
}

Result<void> Window::release_page() const {
    return on_main<void>(core_, [](WindowCore& w) -> Result<void> {
        // Takes effect at once, whatever the delay and even while the window is visible. With
        // pages on demand, the next show or set_focus makes the page again.
        detail::release_page(w);
        return {};
    });
}

Result<void> Window::set_page_release_delay(std::chrono::milliseconds delay) const {
    return on_main<void>(core_, [delay](WindowCore& w) -> Result<void> {
        w.release_delay = delay;
        // A hidden window restarts its timer with the new delay, or loses it when the delay is
        // zero. A visible one picks up the value when it is next hidden.
        if (!gtk_widget_get_visible(w.window)) detail::schedule_release(w);
        return {};
    });
}

Result<void> Window::close() const {
    return on_main<void>(core_, [](WindowCore& w) -> Result<void> {
        // Goes through delete-event, so on_delete runs and a handler can refuse. GTK queues that
        // event, so the window is still there when this returns.
        gtk_window_close(GTK_WINDOW(w.window));
        return {};
    });
}

void Window::on_window_event(WindowEventHandler handler) const {
    auto core = core_;
    (void)core->main->run_and_wait([core, handler = std::move(handler)]() mutable {
        // The list is changed on the main thread, where send reads it. For a window already closed
        // the handler is dropped, as no more events will come.
        if (core->window) core->handlers.push_back(std::move(handler));
    });
}

} // namespace platform::desktop
