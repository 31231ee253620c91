#pragma once
// A tray played by the tests: a StatusNotifierWatcher on a session-bus connection and a main
// context of its own, served by a thread of its own, so it answers whatever the test's threads
// are doing. It notes every item that registers (with the process behind it) and the tooltip
// changes items announce, and calls an item and its menu as a tray host does.
//
// Calls wait for the answer. An item of the test's own process may be served by the default
// main context on the calling thread (no event loop running elsewhere): while a call waits, the
// default context is iterated whenever the calling thread can own it.

#include <gio/gio.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tinklet::testing {

class TrayHost {
  public:
    struct Item {
        std::string sender;
        std::string path;
        pid_t pid = -1;
        std::string command; // the program, as the process's command line names it
        std::chrono::steady_clock::time_point registered_at;
    };
    struct MenuEntry {
        gint32 id = 0;
        std::map<std::string, std::string> properties; // every value printed as GVariant text
    };

    TrayHost() {
        context_ = g_main_context_new();
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return owned_ || failed_; });
    }
    ~TrayHost() {
        stop_ = true;
        g_main_context_wakeup(context_);
        thread_.join();
        g_main_context_unref(context_);
    }
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    // Whether it owns the watcher's name on the bus.
    bool ready() {
        std::lock_guard lock(mutex_);
        return owned_;
    }
    // Every registration so far, in order.
    std::vector<Item> items() {
        std::lock_guard lock(mutex_);
        return items_;
    }
    // The latest item of the process with that PID (this process by default).
    std::optional<Item> item_of(pid_t pid = ::getpid()) {
        std::lock_guard lock(mutex_);
        for (auto it = items_.rbegin(); it != items_.rend(); ++it)
            if (it->pid == pid) return *it;
        return std::nullopt;
    }
    bool has_item_of(pid_t pid = ::getpid()) { return item_of(pid).has_value(); }
    // When the process with that PID registered its latest item.
    std::optional<std::chrono::steady_clock::time_point> registered_at(pid_t pid) {
        auto item = item_of(pid);
        if (!item) return std::nullopt;
        return item->registered_at;
    }
    // Every registration so far, for failure messages: "pid N: command line".
    std::string describe_items() {
        std::string text;
        for (const auto& item : items())
            text += "pid " + std::to_string(item.pid) + ": " + item.command + "\n";
        return text.empty() ? "no items" : text;
    }
    // How many NewToolTip signals items have sent.
    int tooltip_signals() const { return tooltip_signals_.load(); }

    // A method call on an object of the item, waiting for the answer; null on an error, whose
    // text goes to `error` when given.
    GVariant* call(const Item& item, const std::string& path, const char* interface,
                   const char* method, GVariant* parameters, std::string* error = nullptr) {
        std::atomic<bool> done{false};
        GVariant* reply = nullptr;
        GError* failure = nullptr;
        g_variant_ref_sink(parameters);
        std::thread caller([&] {
            reply = g_dbus_connection_call_sync(bus_, item.sender.c_str(), path.c_str(), interface,
                                                method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                10000, nullptr, &failure);
            done = true;
        });
        while (!done) {
            if (g_main_context_acquire(nullptr)) {
                g_main_context_iteration(nullptr, FALSE);
                g_main_context_release(nullptr);
            }
            g_usleep(1000);
        }
        caller.join();
        g_variant_unref(parameters);
        if (failure != nullptr) {
            if (error != nullptr) *error = failure->message;
            g_error_free(failure);
        }
        return reply;
    }
    // A call on the item itself that must succeed.
    bool call_item(const Item& item, const char* method, GVariant* parameters) {
        GVariant* reply = call(item, item.path, "org.kde.StatusNotifierItem", method, parameters);
        if (reply == nullptr) return false;
        g_variant_unref(reply);
        return true;
    }
    // Left-clicks the item at that point of the screen, as a tray host reports it.
    bool activate(const Item& item, gint32 x, gint32 y) {
        return call_item(item, "Activate", g_variant_new("(ii)", x, y));
    }
    bool activate(pid_t pid, gint32 x, gint32 y) {
        const auto item = item_of(pid);
        return item && activate(*item, x, y);
    }
    // A property of the item, unboxed; null on an error.
    GVariant* item_property(const Item& item, const char* name) {
        GVariant* reply = call(item, item.path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        if (reply == nullptr) return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }
    // The title of the item's tooltip; "(none)" on an error.
    std::string tooltip(const Item& item) {
        GVariant* value = item_property(item, "ToolTip");
        if (value == nullptr) return "(none)";
        const gchar* title = nullptr;
        g_variant_get(value, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
        std::string text = title;
        g_variant_unref(value);
        return text;
    }
    // The sizes of the item's pictures.
    std::vector<std::pair<int, int>> pixmap_sizes(const Item& item) {
        std::vector<std::pair<int, int>> sizes;
        GVariant* value = item_property(item, "IconPixmap");
        if (value == nullptr) return sizes;
        for (gsize i = 0; i < g_variant_n_children(value); ++i) {
            gint32 width = 0, height = 0;
            g_variant_get_child(value, i, "(ii@ay)", &width, &height, nullptr);
            sizes.emplace_back(width, height);
        }
        g_variant_unref(value);
        return sizes;
    }

    // The entries of the item's menu, in order; empty on an error.
    std::vector<MenuEntry> menu(const Item& item, std::string* error = nullptr) {
        std::vector<MenuEntry> entries;
        GVariant* reply =
            call(item, menu_path(item), "com.canonical.dbusmenu", "GetLayout",
                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), error);
        if (reply == nullptr) return entries;
        GVariant* layout = g_variant_get_child_value(reply, 1);
        GVariant* children = g_variant_get_child_value(layout, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            MenuEntry entry;
            GVariant* props = nullptr;
            g_variant_get(child, "(i@a{sv}@av)", &entry.id, &props, nullptr);
            GVariantIter iter;
            g_variant_iter_init(&iter, props);
            const gchar* key = nullptr;
            GVariant* value = nullptr;
            while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
                gchar* text = g_variant_print(value, FALSE);
                entry.properties[key] = text;
                g_free(text);
                g_variant_unref(value);
            }
            g_variant_unref(props);
            entries.push_back(std::move(entry));
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(layout);
        g_variant_unref(reply);
        return entries;
    }
    // The printed properties of the menu entry with that label; none when there is no such
    // entry.
    std::optional<MenuEntry> menu_entry(const Item& item, const std::string& label) {
        for (auto& entry : menu(item))
            if (entry.properties["label"] == "'" + label + "'") return entry;
        return std::nullopt;
    }
    // Chooses the entry with that label; false when there is none or the call failed.
    bool click_menu(const Item& item, const std::string& label) {
        const auto entry = menu_entry(item, label);
        if (!entry) return false;
        return click_menu_entry(item, entry->id);
    }
    bool click_menu(pid_t pid, const std::string& label) {
        const auto item = item_of(pid);
        return item && click_menu(*item, label);
    }
    bool click_menu_entry(const Item& item, gint32 id) {
        GVariant* reply = call(item, menu_path(item), "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
        if (reply == nullptr) return false;
        g_variant_unref(reply);
        return true;
    }
    static std::string menu_path(const Item& item) { return item.path + "/Menu"; }

  private:
    static constexpr const char WATCHER_XML[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

    // The process behind a bus name, as the bus daemon knows it.
    pid_t pid_of(const std::string& bus_name) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
        if (reply == nullptr) return -1;
        guint32 pid = 0;
        g_variant_get(reply, "(u)", &pid);
        g_variant_unref(reply);
        return static_cast<pid_t>(pid);
    }

    void serve() {
        g_main_context_push_thread_default(context_);
        bus_ = g_dbus_connection_new_for_address_sync(
            g_getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (bus_ == nullptr) {
            std::lock_guard lock(mutex_);
            failed_ = true;
            changed_.notify_all();
            g_main_context_pop_thread_default(context_);
            return;
        }
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(WATCHER_XML, nullptr);
        static const GDBusInterfaceVTable VTABLE = {on_call, on_property, nullptr, {}};
        guint object = g_dbus_connection_register_object(
            bus_, "/StatusNotifierWatcher", node->interfaces[0], &VTABLE, this, nullptr, nullptr);
        guint signal = g_dbus_connection_signal_subscribe(
            bus_, nullptr, "org.kde.StatusNotifierItem", "NewToolTip", nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer data) { ++static_cast<TrayHost*>(data)->tooltip_signals_; },
            this, nullptr);
        guint owner = g_bus_own_name_on_connection(
            bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer data) {
                auto* self = static_cast<TrayHost*>(data);
                std::lock_guard lock(self->mutex_);
                self->owned_ = true;
                self->changed_.notify_all();
            },
            [](GDBusConnection*, const gchar*, gpointer data) {
                auto* self = static_cast<TrayHost*>(data);
                std::lock_guard lock(self->mutex_);
                self->failed_ = true;
                self->changed_.notify_all();
            },
            this, nullptr);
        while (!stop_)
            g_main_context_iteration(context_, TRUE);
        g_bus_unown_name(owner);
        g_dbus_connection_signal_unsubscribe(bus_, signal);
        g_dbus_connection_unregister_object(bus_, object);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
        g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context_);
    }

    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* call,
                        gpointer data) {
        auto* self = static_cast<TrayHost*>(data);
        if (std::string(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            // An item names itself by object path or by bus name.
            Item item;
            item.sender = service[0] == '/' ? sender : service;
            item.path = service[0] == '/' ? service : "/StatusNotifierItem";
            item.registered_at = std::chrono::steady_clock::now();
            item.pid = self->pid_of(item.sender);
            std::ifstream cmdline("/proc/" + std::to_string(item.pid) + "/cmdline");
            std::getline(cmdline, item.command, '\0');
            std::lock_guard lock(self->mutex_);
            self->items_.push_back(std::move(item));
        }
        g_dbus_method_invocation_return_value(call, nullptr);
    }
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* name, GError**, gpointer) {
        const std::string property = name;
        if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (property == "ProtocolVersion") return g_variant_new_int32(0);
        return g_variant_new_strv(nullptr, 0);
    }

    GMainContext* context_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> tooltip_signals_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool owned_ = false;
    bool failed_ = false;
    std::vector<Item> items_;
};

} // namespace tinklet::testing
