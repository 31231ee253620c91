// The fake login manager: its own dbus-daemon, and a GDBus connection to it whose objects are
// dispatched on a thread of the fake's own (its GMainContext pushed while they are registered).
// Property changes are announced from the test's thread; GDBus sends signals from any thread.

#include "tests/support/fake_login_manager.h"
#include "tests/support/spawn.h"

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

namespace test_support {
namespace {

constexpr const char* SERVICE = "org.freedesktop.login1";
constexpr const char* MANAGER_PATH = "/org/freedesktop/login1";
constexpr const char* USER_PATH = "/org/freedesktop/login1/user/self";
constexpr const char* SESSION_PATH = "/org/freedesktop/login1/session/_31";
constexpr const char* SESSION_INTERFACE = "org.freedesktop.login1.Session";

constexpr const char* INTROSPECTION = R"xml(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="GetSessionByPID">
      <arg type="u" direction="in"/><arg type="o" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.login1.User">
    <property name="Display" type="(so)" access="read"/>
  </interface>
  <interface name="org.freedesktop.login1.Session">
    <property name="Active" type="b" access="read"/>
    <property name="LockedHint" type="b" access="read"/>
  </interface>
</node>)xml";

constexpr const char* BUS_CONFIG = R"xml(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)xml";

// Reads the line the daemon prints its address on; empty when none comes within 10 s.
std::string read_address(int fd) {
    std::string text;
    char buffer[256];
    for (int waited = 0; waited < 100 && text.find('\n') == std::string::npos; ++waited) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    const auto end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(0, end);
}

} // namespace

struct FakeLoginManager::Parts {
    FakeLoginOptions options;
    std::filesystem::path folder;
    pid_t daemon = -1;
    std::string address;

    std::atomic<bool> active{true};
    std::atomic<bool> locked{false};
    std::atomic<int> pid_lookups{0};
    std::atomic<int> display_reads{0};

    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    std::vector<guint> registrations;

    ~Parts() {
        if (thread.joinable()) {
            g_main_loop_quit(loop);
            thread.join();
        }
        if (daemon > 0) {
            ::kill(daemon, SIGTERM);
            ::waitpid(daemon, nullptr, 0);
        }
        g_main_loop_unref(loop);
        g_main_context_unref(context);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                          gpointer data) {
        auto* self = static_cast<Parts*>(data);
        if (std::strcmp(method, "GetSessionByPID") != 0) return;
        ++self->pid_lookups;
        if (self->options.by_pid)
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", SESSION_PATH));
        else
            g_dbus_method_invocation_return_dbus_error(invocation,
                                                       "org.freedesktop.login1.NoSessionForPID",
                                                       "PID does not belong to any known session");
    }

    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* name, GError**, gpointer data) {
        auto* self = static_cast<Parts*>(data);
        if (std::strcmp(name, "Display") == 0) {
            ++self->display_reads;
            return self->options.display ? g_variant_new("(so)", "1", SESSION_PATH)
                                         : g_variant_new("(so)", "", "/");
        }
        if (std::strcmp(name, "Active") == 0) return g_variant_new_boolean(self->active);
        return g_variant_new_boolean(self->locked);
    }

    // On the fake's thread: connects, takes the name and serves the objects.
    std::string serve() {
        GError* error = nullptr;
        connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (connection == nullptr) {
            std::string why = error->message;
            g_error_free(error);
            return "cannot connect to the private bus: " + why;
        }
        node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
        static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
        const std::pair<const char*, int> objects[] = {
            {MANAGER_PATH, 0}, {USER_PATH, 1}, {SESSION_PATH, 2}};
        for (auto [path, interface] : objects)
            registrations.push_back(g_dbus_connection_register_object(
                connection, path, node->interfaces[interface], &vtable, this, nullptr, nullptr));
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", SERVICE, 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (reply == nullptr) {
            std::string why = error->message;
            g_error_free(error);
            return "cannot own " + std::string(SERVICE) + ": " + why;
        }
        g_variant_unref(reply);
        return {};
    }

    void run(std::promise<std::string> ready) {
        g_main_context_push_thread_default(context);
        std::string why_not = serve();
        const bool serving = why_not.empty();
        ready.set_value(std::move(why_not));
        if (serving) g_main_loop_run(loop);
        for (guint id : registrations)
            g_dbus_connection_unregister_object(connection, id);
        if (connection != nullptr) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        if (node != nullptr) g_dbus_node_info_unref(node);
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
    }

    void announce(const char* name, bool value) {
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", name, g_variant_new_boolean(value));
        g_dbus_connection_emit_signal(
            connection, nullptr, SESSION_PATH, "org.freedesktop.DBus.Properties",
            "PropertiesChanged", g_variant_new("(sa{sv}as)", SESSION_INTERFACE, &changed, nullptr),
            nullptr);
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    }
};

std::unique_ptr<FakeLoginManager> FakeLoginManager::start(FakeLoginOptions options,
                                                          std::string& why_not) {
    auto parts = std::make_unique<Parts>();
    parts->options = options;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tinklet-fake-login.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        why_not = "no temporary folder";
        return nullptr;
    }
    parts->folder = pattern;
    std::string config = BUS_CONFIG;
    config.replace(config.find("@SOCKET@"), 8, (parts->folder / "bus").string());
    std::ofstream(parts->folder / "bus.conf") << config;

    const std::string config_argument = "--config-file=" + (parts->folder / "bus.conf").string();
    // Quiet: its complaint that a test may not raise its descriptor limit is of no interest.
    const test_support::Spawned daemon = test_support::spawn_reading_output(
        {"dbus-daemon", config_argument, "--nofork", "--nopidfile", "--print-address=1"}, true);
    parts->daemon = daemon.pid;
    parts->address = daemon.pid > 0 ? read_address(daemon.output) : std::string();
    if (daemon.output >= 0) ::close(daemon.output);
    if (parts->address.empty()) {
        why_not = "dbus-daemon did not start";
        return nullptr;
    }
    if (options.serve) {
        std::promise<std::string> ready;
        std::future<std::string> result = ready.get_future();
        Parts* raw = parts.get();
        parts->thread =
            std::thread([raw, ready = std::move(ready)]() mutable { raw->run(std::move(ready)); });
        why_not = result.get();
        if (!why_not.empty()) return nullptr;
    }
    return std::unique_ptr<FakeLoginManager>(new FakeLoginManager(std::move(parts)));
}

FakeLoginManager::FakeLoginManager(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
FakeLoginManager::~FakeLoginManager() = default;

const std::string& FakeLoginManager::address() const {
    return parts_->address;
}

void FakeLoginManager::set_active(bool active) {
    if (parts_->active.exchange(active) != active) parts_->announce("Active", active);
}

void FakeLoginManager::set_locked(bool locked) {
    if (parts_->locked.exchange(locked) != locked) parts_->announce("LockedHint", locked);
}

int FakeLoginManager::pid_lookups() const {
    return parts_->pid_lookups;
}

int FakeLoginManager::display_reads() const {
    return parts_->display_reads;
}

} // namespace test_support
