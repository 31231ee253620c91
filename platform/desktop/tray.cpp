// Our own StatusNotifierItem over GDBus, with libdbusmenu-glib serving the menu: the indicator
// libraries open the menu on a left click and report no activation point, and the program needs
// the left click with the icon's place on the screen.
//
// GtkStatusIcon is deprecated in GTK 3 but is the toolkit's only XEmbed tray icon, which is what
// the fallback needs; the deprecation warnings are therefore switched off for this file.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "platform/desktop/tray.h"

#include <gtk/gtk.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace platform::desktop {

namespace {

// The same string is used twice in on_watcher_appeared: as the bus name to call and as the
// interface that has the register method.
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
// Data key under which a GTK widget and its dbusmenu item both carry their position in
// options.menu, so one lookup (entry_of) serves the two menus.
constexpr const char* ENTRY_KEY = "tinklet-tray-entry";
// The side of the rectangle reported around an activation point, in logical pixels: about
// the size of a tray icon.
constexpr int ACTIVATION_SIZE = 24;

// GDBus checks incoming calls against this description before it runs the handlers. A property
// added here also needs a branch in on_get_property, and a method one in on_method_call, which
// unpacks two integers for everything except Scroll.
constexpr const char ITEM_XML[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Object path elements allow only letters, digits and underscores.
std::string path_element(const std::string& id) {
    // Works byte by byte: "tray-1" becomes "tray_1", and a two-byte UTF-8 letter becomes two
    // underscores. The loop variable is unsigned so that bytes above 127 do not turn negative.
    std::string element;
    for (unsigned char c : id)
        element += g_ascii_isalnum(c) ? static_cast<char>(c) : '_';
    // An object path may not contain an empty element, so an empty id still yields one character.
    return element.empty() ? "_" : element;
}

// dbusmenu labels read "_" as a mnemonic marker; the texts are shown as given.
std::string dbusmenu_label(const std::string& text) {
    // Doubling the character makes it literal: "save_as" is sent as "save__as" and shown as
    // "save_as". The GTK menu needs no such step, since its items are made with the constructors
    // that take a plain label.
    std::string label;
    for (char c : text) {
        label += c;
        if (c == '_') label += '_';
    }
    return label;
}

// Gate for both users of the pixels, build_status_icon and pixmaps, which then read the buffer
// without further bounds checks. The size must match exactly: 24 by 24 pixels need 2304 bytes. The
// limit of 4096 per side caps the buffer at 67108864 bytes, so the casts to int and the row length
// of width * 4 cannot overflow. A missing image counts as invalid.
bool valid_image(const std::optional<Icon>& image) {
    return image && image->width > 0 && image->height > 0 && image->width <= 4096 &&
           image->height <= 4096 &&
           image->rgba.size() == std::size_t{image->width} * image->height * 4;
}

// GDK numbers the buttons from 1. Others, such as the side buttons of a mouse, give nothing, and
// the callers then swallow the event without a report.
std::optional<TrayButton> button_of(guint button) {
    switch (button) {
    case 1:
        return TrayButton::Left;
    case 2:
        return TrayButton::Middle;
    case 3:
        return TrayButton::Right;
    default:
        return std::nullopt;
    }
}

// A rectangle of about an icon's size centred on a point, kept inside the monitor that holds
// the point.
TrayRect around_point(int x, int y) {
    // These values stay when there is no display or no monitor holds the point: the rectangle is
    // then 24 pixels wide and is not moved.
    int scale = 1;
    std::optional<TrayRect> monitor;
    if (GdkDisplay* display = gdk_display_get_default()) {
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkMonitor* candidate = gdk_display_get_monitor(display, i);
            GdkRectangle area;
            gdk_monitor_get_geometry(candidate, &area);
            int s = gdk_monitor_get_scale_factor(candidate);
            // GDK gives monitor areas in logical pixels while the point is in physical ones, so
            // the area is scaled up before the comparison. The right and bottom edges are
            // excluded, so a point on the border of two adjoining monitors belongs to one of them.
            TrayRect physical{area.x * s, area.y * s, area.width * s, area.height * s};
            if (x >= physical.x && x < physical.x + physical.width && y >= physical.y &&
                y < physical.y + physical.height) {
                monitor = physical;
                scale = s;
                break;
            }
        }
    }
    int size = ACTIVATION_SIZE * scale;
    TrayRect rect{x - size / 2, y - size / 2, size, size};
    // std::clamp needs its lower bound not to exceed the upper one, which fails on a monitor
    // smaller than the rectangle. Example on a 1920 by 1080 monitor at the origin with scale 1:
    // the point (1915, 10) first gives (1903, -2), and clamping moves that to (1896, 0).
    if (monitor && monitor->width >= size && monitor->height >= size) {
        rect.x = std::clamp(rect.x, monitor->x, monitor->x + monitor->width - size);
        rect.y = std::clamp(rect.y, monitor->y, monitor->y + monitor->height - size);
    }
    return rect;
}

} // namespace

// Holds everything behind one icon and is the user data of its GTK, dbusmenu and GDBus callbacks,
// so its address must not change while it lives. Requests to change a mark or the tooltip pass
// through on_owner, which keeps the toolkit and bus calls they cause on the owner thread.
struct TrayIcon::Impl {
    TrayIconOptions options;
    // The thread that built the icon (the main thread) and the handle through which tasks
    // posted from other threads find the icon, or nothing once it is gone.
    std::thread::id owner = std::this_thread::get_id();
    std::shared_ptr<Impl*> anchor = std::make_shared<Impl*>(this);
    // Changes are numbered when they are asked for, so that a change queued from another
    // thread never undoes a later one made on the main thread.
    std::atomic<std::uint64_t> changes{0};
    // Runs parallel to options.menu, separators included, so one index fits both. The numbers
    // handed out start at 1, so the initial 0 lets the first change through.
    std::vector<std::uint64_t> mark_changes; // the last one shown, per entry
    std::uint64_t tooltip_change = 0;
    Shown shown = Shown::Nowhere;
    // Where a StatusNotifier host last reported an activation; empty until the first one. It is an
    // estimate around the pointer, not the icon's real geometry.
    std::optional<TrayRect> activation_rect;

    // The menu as GTK widgets (for the status icon and ContextMenu) and as dbusmenu items.
    GtkWidget* menu = nullptr;
    // Parallel to options.menu when there is a display, empty otherwise. The widgets belong to the
    // menu.
    std::vector<GtkWidget*> menu_widgets;
    DbusmenuServer* menu_server = nullptr;
    DbusmenuMenuitem* menu_root = nullptr;
    // Borrowed pointers, parallel to options.menu: menu_root holds the references, so they are
    // valid only as long as it is.
    std::vector<DbusmenuMenuitem*> menu_items;
    // True while show_gtk_mark sets a check item, so that on_gtk_activated can tell the program's
    // own change from a user's choice.
    bool updating = false;

    GtkStatusIcon* status_icon = nullptr;

    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    std::string object_path;
    std::string menu_path;
    guint object_id = 0;
    guint watch_id = 0;
    GCancellable* cancellable = g_cancellable_new();

    // Every source of callbacks is cut off before the data it uses goes away. Clearing the anchor
    // comes first and turns tasks still queued by on_owner into no-ops. The null and zero checks
    // let this also clean up an icon that was only partly built, for example one without a display
    // or a bus.
    ~Impl() {
        *anchor = nullptr;
        // A registration call may still be on its way. Its callback runs later all the same, but
        // with the cancelled error, and on_registered then returns without touching this object.
        g_cancellable_cancel(cancellable);
        g_object_unref(cancellable);
        if (watch_id != 0) g_bus_unwatch_name(watch_id);
        if (object_id != 0) g_dbus_connection_unregister_object(bus, object_id);
        // Must come before menu_root is released, since that reference is what keeps the items
        // alive.
        for (auto* item : menu_items)
            g_signal_handlers_disconnect_by_data(item, this);
        if (menu_server != nullptr) g_object_unref(menu_server);
        if (menu_root != nullptr) g_object_unref(menu_root);
        if (status_icon != nullptr) {
            g_signal_handlers_disconnect_by_data(status_icon, this);
            gtk_status_icon_set_visible(status_icon, FALSE);
            g_object_unref(status_icon);
        }
        for (auto* widget : menu_widgets)
            g_signal_handlers_disconnect_by_data(widget, this);
        if (menu != nullptr) {
            gtk_widget_destroy(menu);
            g_object_unref(menu);
        }
        if (node != nullptr) g_dbus_node_info_unref(node);
        // Last, because unregistering the object above still needs the connection.
        if (bus != nullptr) g_object_unref(bus);
    }

    void build_menu(bool with_gtk) {
        // A new menu has a floating reference; sinking it makes this object an owner, which the
        // destructor pays back with an unref after destroying the widget.
        if (with_gtk) menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
        menu_root = dbusmenu_menuitem_new();
        mark_changes.assign(options.menu.size(), 0);
        for (std::size_t i = 0; i < options.menu.size(); ++i) {
            const auto& entry = options.menu[i];
            // Stored one higher than the position, because entry 0 would otherwise be a null
            // pointer, which GObject data cannot tell from a missing value. entry_of subtracts the
            // one again.
            gpointer index = GSIZE_TO_POINTER(i + 1);

            DbusmenuMenuitem* item = dbusmenu_menuitem_new();
            if (entry.kind == TrayMenuEntry::Kind::Separator) {
                dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
            } else {
                dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                               dbusmenu_label(entry.text).c_str());
                dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED,
                                                    entry.enabled);
            }
            if (entry.kind == TrayMenuEntry::Kind::Check) {
                dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                               DBUSMENU_MENUITEM_TOGGLE_CHECK);
                set_dbusmenu_mark(item, entry.checked);
            }
            g_object_set_data(G_OBJECT(item), ENTRY_KEY, index);
            g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                             G_CALLBACK(on_dbusmenu_activated), this);
            dbusmenu_menuitem_child_append(menu_root, item);
            g_object_unref(item); // the root holds it
            menu_items.push_back(item);

            if (!with_gtk) continue;
            GtkWidget* widget = nullptr;
            switch (entry.kind) {
            case TrayMenuEntry::Kind::Item:
                widget = gtk_menu_item_new_with_label(entry.text.c_str());
                break;
            case TrayMenuEntry::Kind::Check:
                widget = gtk_check_menu_item_new_with_label(entry.text.c_str());
                // Set before the "activate" handler is connected below: changing the state emits
                // that signal, and the initial mark must not count as a choice.
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), entry.checked);
                break;
            case TrayMenuEntry::Kind::Separator:
                widget = gtk_separator_menu_item_new();
                break;
            }
            gtk_widget_set_sensitive(widget, entry.enabled);
            g_object_set_data(G_OBJECT(widget), ENTRY_KEY, index);
            if (entry.kind != TrayMenuEntry::Kind::Separator)
                g_signal_connect(widget, "activate", G_CALLBACK(on_gtk_activated), this);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
            gtk_widget_show(widget);
            menu_widgets.push_back(widget);
        }
    }

    static void set_dbusmenu_mark(DbusmenuMenuitem* item, bool checked) {
        dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                           checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                   : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    }

    // An object without the key would give 0 - 1, which wraps to the largest size_t; choose
    // rejects that as out of range.
    static std::size_t entry_of(gpointer object) {
        return GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(object), ENTRY_KEY)) - 1;
    }

    // Common end of both menus. Disabled entries are refused here as well, so the result does not
    // depend on how a host displays or filters them. Callers make this their last step, since the
    // handler may destroy the object.
    void choose(std::size_t index) {
        if (index >= options.menu.size() || !options.menu[index].enabled || !options.on_menu_event)
            return;
        auto handler = options.on_menu_event; // copies: the handler may end the icon
        // The id is copied too: the original lives in options and would vanish with the icon in
        // the middle of the handler.
        handler(std::string(options.menu[index].id));
    }

    static void on_dbusmenu_activated(DbusmenuMenuitem* item, guint, gpointer data) {
        static_cast<Impl*>(data)->choose(entry_of(item));
    }

    static void on_gtk_activated(GtkMenuItem* widget, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->updating) return;
        std::size_t index = entry_of(widget);
        // GTK flips a check item when it is chosen; the mark changes only when the program
        // sets it, as it does on the item.
        if (GTK_IS_CHECK_MENU_ITEM(widget)) self->show_gtk_mark(index);
        self->choose(index);
    }

    // Copies the stored state to the widget, so options.menu must be up to date first. Needs the
    // GTK menu: without one menu_widgets is empty.
    void show_gtk_mark(std::size_t index) {
        auto* check = GTK_CHECK_MENU_ITEM(menu_widgets[index]);
        updating = true;
        gtk_check_menu_item_set_active(check, options.menu[index].checked);
        updating = false;
    }

    // Sends one event to the program. The handler may destroy this object, so a caller must have
    // finished with it: callbacks report as their last use of self.
    void report(TrayEventKind kind, TrayButton button, TrayButtonState state, double x, double y,
                TrayRect rect) {
        if (!options.on_icon_event) return;
        auto handler = options.on_icon_event; // copies: the handler may end the icon
        handler(TrayIconEvent{kind, button, state, x, y, rect, options.id});
    }

    void popup_menu(const GdkEvent* trigger) {
        if (menu == nullptr) return;
        gtk_menu_popup_at_pointer(GTK_MENU(menu), trigger);
    }

    // A host that asks for the menu gives only a point (physical pixels) and no input event.
    void popup_menu_at(int x, int y) {
        GdkScreen* screen = gdk_screen_get_default();
        if (menu == nullptr || screen == nullptr) return;
        GdkWindow* root = gdk_screen_get_root_window(screen);
        int scale = gdk_window_get_scale_factor(root);
        // GTK wants logical coordinates, so at scale 2 the physical point (301, 80) becomes (150,
        // 40).
        GdkRectangle point{x / scale, y / scale, 1, 1};
        // The menu grabs the pointer through its trigger; a release of the right button at
        // the point stands for the host's click.
        GdkEvent* trigger = gdk_event_new(GDK_BUTTON_RELEASE);
        // gdk_event_free drops a reference on the event's window, so the event needs one of its
        // own here.
        trigger->button.window = GDK_WINDOW(g_object_ref(root));
        trigger->button.time = GDK_CURRENT_TIME;
        trigger->button.button = 3;
        trigger->button.x_root = point.x;
        trigger->button.y_root = point.y;
        gdk_event_set_device(trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(
                                          gdk_screen_get_display(screen))));
        gtk_menu_popup_at_rect(GTK_MENU(menu), root, &point, GDK_GRAVITY_NORTH_WEST,
                               GDK_GRAVITY_NORTH_WEST, trigger);
        gdk_event_free(trigger);
    }

    // Runs the change at once on the main thread, else queues it there.
    void on_owner(std::function<void(Impl&)> change) {
        // Running at once means a change made here can overtake one that another thread queued
        // earlier. The change numbers settle that case.
        if (std::this_thread::get_id() == owner) {
            change(*this);
            return;
        }
        // Shares the anchor's slot rather than pointing at the icon. The slot outlives the icon
        // for as long as a task holds it, and reads null once the destructor has run.
        struct Task {
            std::shared_ptr<Impl*> anchor;
            std::function<void(Impl&)> change;
        };
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                auto* task = static_cast<Task*>(data);
                if (*task->anchor != nullptr) task->change(**task->anchor);
                return G_SOURCE_REMOVE;
            },
            new Task{anchor, std::move(change)},
            [](gpointer data) { delete static_cast<Task*>(data); });
        // A null context is the default main context, so the task runs when that loop is next
        // idle. The source then owns the task and deletes it through the destroy function, even if
        // it never ran.
        g_source_attach(source, nullptr);
        g_source_unref(source);
    }

    void apply_mark(std::size_t index, bool checked, std::uint64_t change) {
        // Example: a worker asks for change 1, which is queued; the main thread then makes change
        // 2 at once and stores 2. When the queued task runs, 1 is less than 2 and it is dropped,
        // so the later request stays visible.
        if (change < mark_changes[index]) return;
        mark_changes[index] = change;
        // Stored before the menus are updated, because show_gtk_mark reads the state from here.
        options.menu[index].checked = checked;
        set_dbusmenu_mark(menu_items[index], checked);
        if (menu != nullptr) show_gtk_mark(index);
    }

    void apply_tooltip(const std::string& tooltip, std::uint64_t change) {
        // The counter is shared with the marks but compared with the tooltip's own last number, so
        // gaps left by mark changes do no harm.
        if (change < tooltip_change) return;
        tooltip_change = change;
        options.tooltip = tooltip;
        if (status_icon != nullptr) gtk_status_icon_set_tooltip_text(status_icon, tooltip.c_str());
        // The signal carries no text. It tells hosts to read the ToolTip property again, so
        // options.tooltip has to be set before it is sent.
        if (object_id != 0)
            g_dbus_connection_emit_signal(bus, nullptr, object_path.c_str(), ITEM_INTERFACE,
                                          "NewToolTip", nullptr, nullptr);
    }

    // --- the XEmbed status icon ---

    void build_status_icon() {
        if (valid_image(options.image)) {
            const Icon& image = *options.image;
            // g_bytes_new copies the pixels and the pixbuf keeps its own reference to that copy,
            // so both local references can be dropped here.
            GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
            GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
                bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                static_cast<int>(image.height), static_cast<int>(image.width) * 4);
            g_bytes_unref(bytes);
            status_icon = gtk_status_icon_new_from_pixbuf(pixbuf);
            g_object_unref(pixbuf);
        } else {
            status_icon = gtk_status_icon_new();
        }
        // Hidden until show_in chooses this form; otherwise the icon could show up twice while the
        // watcher is still being asked.
        gtk_status_icon_set_visible(status_icon, FALSE);
        gtk_status_icon_set_title(status_icon, options.title.c_str());
        gtk_status_icon_set_tooltip_text(status_icon, options.tooltip.c_str());
        g_signal_connect(status_icon, "button-press-event", G_CALLBACK(on_button_press), this);
        g_signal_connect(status_icon, "button-release-event", G_CALLBACK(on_button_release), this);
    }

    std::optional<TrayRect> status_icon_rect() const {
        GdkScreen* screen = nullptr;
        GdkRectangle area;
        GtkOrientation orientation;
        // Until a system tray embeds the icon it is nowhere on the screen: GTK would still
        // report the unmapped plug's geometry in the top-left corner.
        if (status_icon == nullptr || !gtk_status_icon_is_embedded(status_icon) ||
            !gtk_status_icon_get_geometry(status_icon, &screen, &area, &orientation))
            return std::nullopt;
        // The geometry comes in logical pixels and is reported in physical ones, the unit
        // around_point uses as well.
        int scale = gdk_window_get_scale_factor(gdk_screen_get_root_window(screen));
        return TrayRect{area.x * scale, area.y * scale, area.width * scale, area.height * scale};
    }

    int status_icon_scale() const {
        GdkScreen* screen = gdk_screen_get_default();
        return screen ? gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)) : 1;
    }

    static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        auto button = button_of(event->button);
        // GDK sends the double and triple press in addition to the plain press events, so leaving
        // out the triple one loses no click. A double click reaches the program as its ordinary
        // presses and releases plus one DoubleClick.
        if (!button || event->type == GDK_3BUTTON_PRESS) return TRUE;
        auto kind =
            event->type == GDK_2BUTTON_PRESS ? TrayEventKind::DoubleClick : TrayEventKind::Click;
        int scale = self->status_icon_scale();
        self->report(kind, *button, TrayButtonState::Down, event->x_root * scale,
                     event->y_root * scale, self->status_icon_rect().value_or(TrayRect{}));
        return TRUE; // the toolkit's own activate and popup-menu stay out
    }

    static gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        auto button = button_of(event->button);
        if (!button) return TRUE;
        int scale = self->status_icon_scale();
        // The menu is opened before the report, while this object certainly still exists. The
        // popup call returns at once and does not wait for a choice.
        if (*button == TrayButton::Right) self->popup_menu(reinterpret_cast<GdkEvent*>(event));
        // Last: the handler may end the icon.
        self->report(TrayEventKind::Click, *button, TrayButtonState::Up, event->x_root * scale,
                     event->y_root * scale, self->status_icon_rect().value_or(TrayRect{}));
        return TRUE;
    }

    // Keeps the two forms exclusive: the status icon is visible only in the XEmbed state. Without
    // a display there is no status icon, and a request for it ends as Nowhere.
    void show_in(Shown where) {
        if (where == Shown::XEmbed && status_icon == nullptr) where = Shown::Nowhere;
        shown = where;
        if (status_icon != nullptr)
            gtk_status_icon_set_visible(status_icon, where == Shown::XEmbed);
    }

    // --- the StatusNotifierItem ---

    bool export_item() {
        GError* error = nullptr;
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus == nullptr) {
            g_error_free(error);
            return false;
        }
        node = g_dbus_node_info_new_for_xml(ITEM_XML, nullptr);
        static const GDBusInterfaceVTable VTABLE = {on_method_call, on_get_property, nullptr, {}};
        std::string element = path_element(options.id);
        object_path = "/StatusNotifierItem/" + element;
        menu_path = "/StatusNotifierItem/" + element + "/Menu";
        object_id = g_dbus_connection_register_object(bus, object_path.c_str(), node->interfaces[0],
                                                      &VTABLE, this, nullptr, &error);
        if (object_id == 0) {
            g_error_free(error);
            return false;
        }
        menu_server = dbusmenu_server_new(menu_path.c_str());
        dbusmenu_server_set_root(menu_server, menu_root);
        // Started last, so that the item and its menu already exist when a watcher learns of the
        // path. GDBus reports the initial state too: with no watcher on the bus,
        // on_watcher_vanished is called and the status icon appears.
        watch_id =
            g_bus_watch_name_on_connection(bus, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                           on_watcher_appeared, on_watcher_vanished, this, nullptr);
        return true;
    }

    static void on_watcher_appeared(GDBusConnection* connection, const gchar*, const gchar*,
                                    gpointer data) {
        // Runs again each time the watcher gets an owner, so after a desktop shell restarts the
        // item registers anew and the status icon gives way to it.
        auto* self = static_cast<Impl*>(data);
        // Registered by path: the watcher takes the bus name from the call's sender.
        g_dbus_connection_call(connection, WATCHER_NAME, WATCHER_PATH, WATCHER_NAME,
                               "RegisterStatusNotifierItem",
                               g_variant_new("(s)", self->object_path.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, self->cancellable, on_registered, self);
    }

    static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
            // Cancellation comes from the destructor, so data may point to a destroyed object and
            // must not be used. Other errors mean that the watcher refused or did not answer, and
            // the status icon takes over.
            bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_error_free(error);
            if (!cancelled) static_cast<Impl*>(data)->show_in(Shown::XEmbed);
            return;
        }
        g_variant_unref(reply);
        static_cast<Impl*>(data)->show_in(Shown::StatusNotifier);
    }

    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
        static_cast<Impl*>(data)->show_in(Shown::XEmbed);
    }

    GVariant* pixmaps() const {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
        if (valid_image(options.image)) {
            const Icon& image = *options.image;
            // ARGB32 in network byte order.
            std::vector<std::uint8_t> argb(image.rgba.size());
            for (std::size_t p = 0; p < image.rgba.size(); p += 4) {
                // Moves alpha from the end to the front of each pixel: the bytes 10 20 30 40
                // (RGBA) become 40 10 20 30. Writing single bytes gives the same order on
                // little-endian and big-endian machines.
                argb[p] = image.rgba[p + 3];
                argb[p + 1] = image.rgba[p];
                argb[p + 2] = image.rgba[p + 1];
                argb[p + 3] = image.rgba[p + 2];
            }
            GVariant* bytes =
                g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
            // The "@" takes the finished byte array as it is. An invalid image skips this block,
            // and the host gets an array with no pictures.
            g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(image.width),
                                  static_cast<gint32>(image.height), bytes);
        }
        return g_variant_builder_end(&builder);
    }

    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* name, GError** error, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const auto& o = self->options;
        // Values are read from options at the time of the request, so a changed tooltip needs no
        // copy elsewhere. An unknown name must set the error before returning null, as GDBus
        // requires.
        std::string property = name;
        if (property == "Category") return g_variant_new_string("ApplicationStatus");
        if (property == "Id")
            return g_variant_new_string(o.application_id.empty() ? o.id.c_str()
                                                                 : o.application_id.c_str());
        if (property == "Title") return g_variant_new_string(o.title.c_str());
        if (property == "Status") return g_variant_new_string("Active");
        if (property == "WindowId") return g_variant_new_int32(0);
        if (property == "IconName") return g_variant_new_string("");
        if (property == "IconPixmap") return self->pixmaps();
        // The tooltip text goes into the title field of the four-part value; the picture list is
        // left empty.
        if (property == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "",
                                 g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                                 o.tooltip.c_str(), "");
        if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (property == "Menu") return g_variant_new_object_path(self->menu_path.c_str());
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return nullptr;
    }

    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        std::string name = method;
        gint32 x = 0;
        gint32 y = 0;
        // Scroll has an integer and a string, which this format does not fit; it is answered and
        // otherwise ignored. The other methods in ITEM_XML take two integers.
        if (name != "Scroll") g_variant_get(parameters, "(ii)", &x, &y);
        // Answered before anything is handled: the host does not wait for the program's handler,
        // and that handler may destroy the icon. The name and the coordinates have been copied out
        // by then.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (name == "Activate" || name == "SecondaryActivate") {
            TrayRect rect = around_point(x, y);
            // Stored before the report, so a handler that calls TrayIcon::rect() gets the place of
            // this very click.
            self->activation_rect = rect;
            self->report(TrayEventKind::Click,
                         name == "Activate" ? TrayButton::Left : TrayButton::Middle,
                         TrayButtonState::Up, x, y, rect);
        } else if (name == "ContextMenu") {
            self->popup_menu_at(x, y);
        }
    }
};

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, after Impl, because unique_ptr needs the complete type to delete it.
TrayIcon::~TrayIcon() = default;

// Fails only on a menu entry without an id; a missing display or bus just narrows where the icon
// can appear. The order matters: the menu must exist before export_item hands its root to the menu
// server, and the status icon before show_in can show it.
Result<std::unique_ptr<TrayIcon>> TrayIcon::create(TrayIconOptions options) {
    for (const auto& entry : options.menu) {
        if (entry.kind != TrayMenuEntry::Kind::Separator && entry.id.empty())
            return make_error("tray menu entry \"" + entry.text + "\" has no id");
    }
    // Allocated on the heap before callbacks are connected, since they keep this address; moving
    // the unique_ptr later leaves it unchanged.
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    bool with_gtk = gdk_display_get_default() != nullptr;
    impl->build_menu(with_gtk);
    if (with_gtk) impl->build_status_icon();
    // Until the bus says whether a watcher is there, the icon waits; with no bus it is the
    // status icon at once.
    if (!impl->export_item()) impl->show_in(Shown::XEmbed);
    return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
}

const std::string& TrayIcon::id() const {
    return impl_->options.id;
}

Result<void> TrayIcon::set_checked(const std::string& entry_id, bool checked) {
    // The entries' ids and kinds never change, so any thread may look them up.
    const auto& menu = impl_->options.menu;
    for (std::size_t i = 0; i < menu.size(); ++i) {
        if (menu[i].id != entry_id) continue;
        if (menu[i].kind != TrayMenuEntry::Kind::Check)
            return make_error("tray menu entry \"" + entry_id + "\" is not a check item");
        // Numbered on the calling thread, before queueing, so the order of the requests counts and
        // not the order in which the tasks run. Success means the entry was found; from another
        // thread the mark itself changes later.
        std::uint64_t change = ++impl_->changes;
        impl_->on_owner([i, checked, change](Impl& impl) { impl.apply_mark(i, checked, change); });
        return {};
    }
    return make_error("no tray menu entry \"" + entry_id + "\"");
}

void TrayIcon::set_tooltip(const std::string& tooltip) {
    std::uint64_t change = ++impl_->changes;
    impl_->on_owner([tooltip, change](Impl& impl) { impl.apply_tooltip(tooltip, change); });
}

std::optional<TrayRect> TrayIcon::rect() const {
    // The status icon is asked for its current place, empty while no tray has embedded it. In the
    // other states the answer is the last activation, if there was one.
    if (impl_->shown == Shown::XEmbed) return impl_->status_icon_rect();
    return impl_->activation_rect;
}

TrayIcon::Shown TrayIcon::shown() const {
    return impl_->shown;
}

// The lock is held from the id check to the insertion, so two threads cannot both take the same
// id.
Result<TrayIcon*> TrayIcons::add(TrayIconOptions options) {
    std::lock_guard lock(mutex_);
    if (options.id.empty()) {
        // Skips names that callers have already used: if the counter gives "tray-1" and that
        // exists, the next try is "tray-2".
        do
            options.id = "tray-" + std::to_string(++generated_);
        while (icons_.count(options.id) != 0);
    }
    if (icons_.count(options.id) != 0)
        return make_error("a tray icon with the id \"" + options.id + "\" exists already");
    // Copied first, because options is moved into create and its id can no longer be relied on for
    // the map key.
    std::string id = options.id;
    auto icon = TrayIcon::create(std::move(options));
    if (!icon) return make_error(icon.error());
    // The map keeps ownership and the caller gets a borrowed pointer. It stays the same when the
    // unique_ptr moves into the map.
    TrayIcon* raw = icon->get();
    icons_.emplace(id, std::move(*icon));
    return raw;
}

// Gives null for an unknown id, otherwise a pointer that icons_ still owns. The lock covers the
// lookup, not later use of the icon.
TrayIcon* TrayIcons::find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(id);
    return it == icons_.end() ? nullptr : it->second.get();
}

} // namespace platform::desktop
