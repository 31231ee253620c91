/*
 * Lets a test wait for another process's tray item and then operate it over D-Bus. The constructor
 * starts a thread that claims the watcher name and dispatches incoming calls; registrations
 * arriving there are stored under a mutex. The public methods run on the test's thread: they copy
 * the stored item for a PID and call back into that process over the same connection. Check
 * ready() first, since construction also finishes when the name could not be claimed.
 */
#pragma once
// A tray played by the tests: a StatusNotifierWatcher on a session-bus connection and a main
// context of its own, served by a thread of its own. It notes when an item registers and can
// call the item's menu as a tray host does.

#include <gio/gio.h>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tinklet::system_test {

class TrayHost {
  public:
    TrayHost() {
        context_ = g_main_context_new();
        // Started in the body, not the initialiser list, because thread_ is declared before the
        // mutex, condition variable and flags that serve() uses; by now they all exist.
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(mutex_);
        // Ends as soon as the name is acquired or refused. After a refusal or the 20 seconds,
        // construction still completes and ready() gives false.
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return owned_ || failed_; });
    }
    ~TrayHost() {
        // The flag must be set before the wakeup: the loop in serve() sleeps in a blocking
        // iteration and looks at the flag only between iterations. The context may be released
        // only after the join, as the thread uses it until its end.
        stop_ = true;
        g_main_context_wakeup(context_);
        thread_.join();
        g_main_context_unref(context_);
    }
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    bool ready() {
        std::lock_guard lock(mutex_);
        return owned_;
    }
    // Whether the process with that PID has registered an item.
    bool has_item_of(pid_t pid) { return item_of(pid).has_value(); }
    // When the process with that PID registered its item.
    std::optional<std::chrono::steady_clock::time_point> registered_at(pid_t pid) {
        auto item = item_of(pid);
        if (!item) return std::nullopt;
        return item->registered_at;
    }
    // Every registration so far, for failure messages: "pid N: command line".
    std::string describe_items() {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const auto& item : items_)
            text += "pid " + std::to_string(item.pid) + ": " + item.command + "\n";
        return text.empty() ? "no items" : text;
    }

    // Chooses the entry with that label in the menu of the item of that process; false when
    // there is no such item or entry, or the call failed.
    bool click_menu(pid_t pid, const std::string& label) {
        const auto item = item_of(pid);
        if (!item) return false;
        const auto id = menu_entry(*item, label);
        if (!id) return false;
        // The arguments are the entry's id, the event name, an unused data value and a timestamp
        // of 0. Success means that the process answered the call, not that the entry's action has
        // finished.
        GVariant* reply = call(*item, item->path + "/Menu", "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", *id, "clicked", g_variant_new_int32(0), 0u));
        if (reply == nullptr) return false;
        g_variant_unref(reply);
        return true;
    }

    // Left-clicks the item of that process at that point of the screen, as a tray host
    // reports it; false when there is no such item or the call failed.
    bool activate(pid_t pid, gint32 x, gint32 y) {
        const auto item = item_of(pid);
        if (!item) return false;
        GVariant* reply = call(*item, item->path, "org.kde.StatusNotifierItem", "Activate",
                               g_variant_new("(ii)", x, y));
        if (reply == nullptr) return false;
        g_variant_unref(reply);
        return true;
    }

  private:
    struct Item {
        std::string sender;
        std::string path;
        // Stays -1 when the bus daemon could not name the process.
        pid_t pid = -1;
        std::string command;
        std::chrono::steady_clock::time_point registered_at;
    };

    // Returns a copy, so the lock is not held during the slow D-Bus calls that follow. If a
    // process registered twice, the earlier registration is the one found.
    std::optional<Item> item_of(pid_t pid) {
        std::lock_guard lock(mutex_);
        for (const auto& item : items_)
            if (item.pid == pid) return item;
        return std::nullopt;
    }

    std::optional<gint32> menu_entry(const Item& item, const std::string& label) {
        // Parent 0 is the menu's root, depth -1 asks for the whole tree, and the empty list asks
        // for all properties. The reply holds a revision and then the layout, whose third member
        // is the array of children, hence the indexes 1 and 2 below.
        GVariant* reply = call(item, item.path + "/Menu", "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        if (reply == nullptr) return std::nullopt;
        std::optional<gint32> found;
        GVariant* layout = g_variant_get_child_value(reply, 1);
        GVariant* children = g_variant_get_child_value(layout, 2);
        // Looks only at the root's direct children, so an entry inside a submenu is not found. The
        // first match ends the loop.
        for (gsize i = 0; i < g_variant_n_children(children) && !found; ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            gint32 id = 0;
            GVariant* props = nullptr;
            g_variant_get(child, "(i@a{sv}@av)", &id, &props, nullptr);
            const gchar* text = nullptr;
            // The text is borrowed from props, so it has to be compared before props is released.
            // An entry without a label, such as a separator, is passed over. The match is exact:
            // "Quit" does not find "_Quit".
            if (g_variant_lookup(props, "label", "&s", &text) && label == text) found = id;
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(layout);
        g_variant_unref(reply);
        return found;
    }

    // Blocks the calling thread for up to 10 seconds. It takes over the floating parameters; the
    // caller must unref a non-null reply. Any error comes back as null.
    GVariant* call(const Item& item, const std::string& path, const char* interface,
                   const char* method, GVariant* parameters) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, item.sender.c_str(), path.c_str(), interface, method, parameters, nullptr,
            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (error != nullptr) g_error_free(error);
        return reply;
    }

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

    static constexpr const char WATCHER_XML[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

    void serve() {
        // Must come before the registrations below: GDBus delivers their callbacks to the context
        // that is the thread's default at that moment, and only context_ is iterated here.
        g_main_context_push_thread_default(context_);
        // Opens a private connection, not GIO's shared one, so closing it at the end affects
        // nobody else in the test process.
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
        // Exported before the name is requested, so a client that sees the name appear already
        // finds the object behind it.
        guint object = g_dbus_connection_register_object(
            bus_, "/StatusNotifierWatcher", node->interfaces[0], &VTABLE, this, nullptr, nullptr);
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
        // The name callbacks are dispatched here too, so the constructor's wait depends on this
        // loop running.
        while (!stop_)
            g_main_context_iteration(context_, TRUE);
        g_bus_unown_name(owner);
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
            // For example, "/demo/item" sent by ":1.7" gives sender ":1.7" and path "/demo/item",
            // while "demo.Item" gives sender "demo.Item" and path "/StatusNotifierItem".
            item.sender = service[0] == '/' ? sender : service;
            item.path = service[0] == '/' ? service : "/StatusNotifierItem";
            // Taken before the PID lookup, so that its round trip does not delay the recorded
            // time.
            item.registered_at = std::chrono::steady_clock::now();
            // Done before taking the lock, since it may block. The reply arrives through GDBus's
            // own worker thread, so waiting inside this callback does not deadlock.
            item.pid = self->pid_of(item.sender);
            std::ifstream cmdline("/proc/" + std::to_string(item.pid) + "/cmdline");
            // Arguments in that file are separated by NUL bytes, so this keeps only the first one,
            // the program. It stays empty if the file cannot be opened.
            std::getline(cmdline, item.command, '\0');
            std::lock_guard lock(self->mutex_);
            self->items_.push_back(std::move(item));
        }
        // Sent after the item is stored, so once the registering process has its answer, the test
        // can find the item. A host registration gets the same empty reply and is not recorded.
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
    // Set by the serving thread without the lock. Other threads use it only after item_of() has
    // found an item, which was stored under the mutex after this was set.
    GDBusConnection* bus_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    // Guards owned_, failed_ and items_, which both threads touch.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool owned_ = false;
    bool failed_ = false;
    std::vector<Item> items_;
};

} // namespace tinklet::system_test
