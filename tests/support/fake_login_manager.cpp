// The fake login manager: its own dbus-daemon, and a GDBus connection to it whose objects are
// dispatched on a thread of the fake's own (its GMainContext pushed while they are registered).
// Property changes are announced from the test's thread; GDBus sends signals from any thread.
// Freezing blocks the fake's thread inside its own loop, so that calls to it wait on the bus
// as they would for a stopped process.

#include "tests/support/fake_login_manager.h"
#include "tests/support/spawn.h"

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace test_support {
namespace {

// The name and paths that logind has on the system bus. A client finds the same ones here once it
// is pointed at the private bus.
constexpr const char* SERVICE = "org.freedesktop.login1";
constexpr const char* MANAGER_PATH = "/org/freedesktop/login1";
constexpr const char* USER_PATH = "/org/freedesktop/login1/user/self";
constexpr const char* DESKTOP_PATH = "/org/freedesktop/login1/session/_31";
constexpr const char* REMOTE_PATH = "/org/freedesktop/login1/session/_32";
constexpr const char* SESSION_INTERFACE = "org.freedesktop.login1.Session";

// GDBus checks calls and property reads against this text before it runs the handlers. serve()
// picks the interfaces by position (0 manager, 1 user, 2 session), so a new one belongs at the
// end.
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
    <property name="Seat" type="(so)" access="read"/>
    <property name="Remote" type="b" access="read"/>
    <property name="Active" type="b" access="read"/>
    <property name="LockedHint" type="b" access="read"/>
  </interface>
</node>)xml";

// A template: start() puts the socket's path in place of @SOCKET@ before the daemon reads it. The
// policy lets a client own whatever name it asks for, without which the fake could not take
// logind's.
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
    // At most 100 waits of 100 ms each make up the 10 s. The address may come in pieces, so the
    // text grows until it holds a newline; an end of the output before that gives up at once.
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

// The message-bus flag makes GDBus say hello to the bus and so get a unique name, which
// other_clients() needs. A connection made this way does not end the process when the bus goes
// away, unlike the shared one from g_bus_get(), so restart_bus() can kill the daemon.
GDBusConnection* connect_to(const std::string& address, std::string& why_not) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr) {
        why_not = std::string("cannot connect to the private bus: ") + error->message;
        g_error_free(error);
    }
    return connection;
}

// Calls the bus itself; the error's text, or empty.
std::string call_bus(GDBusConnection* connection, const char* method, GVariant* arguments) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) {
        std::string why = error->message;
        g_error_free(error);
        return why;
    }
    // Only whether the call was answered counts: the content of the reply is dropped, so an empty
    // result says nothing about it.
    g_variant_unref(reply);
    return {};
}

// Announces a change of the desktop session's property: to all, or to one destination.
void announce_on(GDBusConnection* connection, const char* property, bool value,
                 const char* destination = nullptr) {
    // g_variant_new() takes over the builder's content, so nothing is left to clear. The null for
    // the last array means that no property is listed as changed without its value.
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", property, g_variant_new_boolean(value));
    g_dbus_connection_emit_signal(connection, destination, DESKTOP_PATH,
                                  "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                  g_variant_new("(sa{sv}as)", SESSION_INTERFACE, &changed, nullptr),
                                  nullptr);
    // Waits until the signal has been written out. announce_as_stranger() closes its connection
    // soon afterwards, and a signal still waiting in the queue could be lost with it.
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
}

// The unique names on the bus but the caller's own.
std::vector<std::string> other_clients(GDBusConnection* connection) {
    std::vector<std::string> names;
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus",
                                                  "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return names;
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply, "(as)", &iter);
    const std::string own = g_dbus_connection_get_unique_name(connection);
    // Each name is borrowed from the reply, so it is copied before the reply is released. Unique
    // names begin with a colon, which leaves out well-known names such as the bus's own.
    while (g_variant_iter_loop(iter, "&s", &name))
        if (name[0] == ':' && own != name) names.emplace_back(name);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return names;
}

} // namespace

// All that one fake owns: the folder, the daemon, and the thread with its main context. The test's
// threads change the atomic flags and the fake's thread reads them when a client asks, so most
// settings need no lock; only freezing has its own mutex.
struct FakeLoginManager::Parts {
    bool serving = true;
    std::filesystem::path folder;
    pid_t daemon = -1;
    std::string address;

    std::atomic<PidSession> pid_session{PidSession::Desktop};
    std::atomic<bool> display{true};
    std::atomic<bool> active{true};
    std::atomic<bool> locked{false};
    std::atomic<int> pid_lookups{0};
    std::atomic<unsigned> last_pid{~0u};
    std::atomic<int> display_reads{0};

    std::mutex freeze_mutex;
    std::condition_variable freeze_changed;
    bool frozen = false;
    bool holding = false; // the fake's thread is held by a freeze

    GMainContext* context = g_main_context_new();
    // Must be declared after `context`, since members are initialised in the order of their
    // declaration and the loop is made on that context.
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    std::vector<guint> registrations;

    // The thread ends before the daemon, so it can still close its connection in order, and before
    // the loop and context it uses are released. This also cleans up after a start that failed
    // halfway.
    ~Parts() {
        stop_service();
        stop_daemon();
        g_main_loop_unref(loop);
        g_main_context_unref(context);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string start_daemon() {
        const std::string config_argument = "--config-file=" + (folder / "bus.conf").string();
        // Quiet: its complaint that a test may not raise its descriptor limit is of no interest.
        const Spawned spawned = spawn_reading_output(
            {"dbus-daemon", config_argument, "--nofork", "--nopidfile", "--print-address=1"}, true);
        // Stored before the address is read: if none arrives, the daemon may still be running, and
        // stop_daemon() needs the pid to end and reap it.
        daemon = spawned.pid;
        std::string printed = spawned.pid > 0 ? read_address(spawned.output) : std::string();
        if (spawned.output >= 0) ::close(spawned.output);
        if (printed.empty()) return "dbus-daemon did not start";
        // The guid names one server: without it, the address serves for the next bus too.
        if (const auto guid = printed.find(",guid="); guid != std::string::npos)
            printed.erase(guid);
        address = printed;
        return {};
    }

    // With SIGKILL, as when it dies: it tells nobody that anything lost its owner.
    void stop_daemon(int signal = SIGTERM) {
        // The check matters beyond saving a call: kill() with -1 would signal every process the
        // user may signal. Setting the pid back to -1 below makes a second stop harmless.
        if (daemon <= 0) return;
        ::kill(daemon, signal);
        ::waitpid(daemon, nullptr, 0);
        daemon = -1;
    }

    std::string start_service() {
        if (!serving) return {};
        std::promise<std::string> ready;
        std::future<std::string> result = ready.get_future();
        thread = std::thread([this, ready = std::move(ready)]() mutable { run(std::move(ready)); });
        // Blocks until the fake's thread has taken the name or failed. The promise also makes
        // `connection`, which that thread sets, visible to the test's thread, where the
        // announcements use it.
        std::string why_not = result.get();
        if (!why_not.empty()) stop_service();
        return why_not;
    }

    void stop_service() {
        if (!thread.joinable()) return;
        // A frozen thread would not reach the quit source, and join() would wait for ever.
        thaw();
        // Quitting goes through a source on the fake's context and not by a direct call:
        // start_service() can return before g_main_loop_run() has begun, and a quit that comes
        // before the run has no effect.
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit,
            [](gpointer main_loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(main_loop));
                return G_SOURCE_REMOVE;
            },
            loop, nullptr);
        g_source_attach(quit, context);
        g_source_unref(quit);
        thread.join();
    }

    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Parts*>(data);
        if (std::strcmp(method, "GetSessionByPID") != 0) return;
        ++self->pid_lookups;
        guint32 pid = 0;
        g_variant_get(parameters, "(u)", &pid);
        self->last_pid = pid;
        switch (self->pid_session.load()) {
        case PidSession::Desktop:
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", DESKTOP_PATH));
            break;
        case PidSession::Remote:
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", REMOTE_PATH));
            break;
        case PidSession::None:
            g_dbus_method_invocation_return_dbus_error(invocation,
                                                       "org.freedesktop.login1.NoSessionForPID",
                                                       "PID does not belong to any known session");
            break;
        }
    }

    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                                 const gchar* name, GError**, gpointer data) {
        auto* self = static_cast<Parts*>(data);
        const bool desktop = std::strcmp(path, DESKTOP_PATH) == 0;
        if (std::strcmp(name, "Display") == 0) {
            // Counted whatever the answer, so a test can tell whether a client went on to ask for
            // the user's display session.
            ++self->display_reads;
            return self->display ? g_variant_new("(so)", "1", DESKTOP_PATH)
                                 : g_variant_new("(so)", "", "/");
        }
        if (std::strcmp(name, "Seat") == 0)
            return desktop ? g_variant_new("(so)", "seat0", "/org/freedesktop/login1/seat/seat0")
                           : g_variant_new("(so)", "", "/");
        if (std::strcmp(name, "Remote") == 0) return g_variant_new_boolean(!desktop);
        // The remote session is always active and never locked, as logind reports one.
        if (std::strcmp(name, "Active") == 0)
            return g_variant_new_boolean(!desktop || self->active);
        // What remains is LockedHint, the last property in the introspection data. A new property
        // needs its own branch above, or it would be answered with the lock state.
        return g_variant_new_boolean(desktop && self->locked);
    }

    // On the fake's thread: connects, takes the name and serves the objects.
    std::string serve() {
        std::string why_not;
        connection = connect_to(address, why_not);
        if (connection == nullptr) return why_not;
        node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
        static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
        // The number is the interface's position in INTROSPECTION. Both sessions share interface
        // 2, and on_property() tells them apart by their path.
        const std::pair<const char*, int> objects[] = {
            {MANAGER_PATH, 0}, {USER_PATH, 1}, {DESKTOP_PATH, 2}, {REMOTE_PATH, 2}};
        for (auto [path, interface] : objects)
            registrations.push_back(g_dbus_connection_register_object(
                connection, path, node->interfaces[interface], &vtable, this, nullptr, nullptr));
        if (std::string why = take(); !why.empty())
            return "cannot own " + std::string(SERVICE) + ": " + why;
        return {};
    }

    std::string take() {
        return call_bus(connection, "RequestName", g_variant_new("(su)", SERVICE, 4u));
    }

    void run(std::promise<std::string> ready) {
        // Has to come before serve(): GDBus calls an object's handlers in the context that was the
        // thread's default when the object was registered. Without it they would go to the global
        // context, which nothing here runs.
        g_main_context_push_thread_default(context);
        std::string why_not = serve();
        const bool ok = why_not.empty();
        // Sent before the loop runs, so start_service() returns a little early. Calls that arrive
        // in between wait in the context until the loop takes them.
        ready.set_value(std::move(why_not));
        if (ok) g_main_loop_run(loop);
        for (guint id : registrations)
            g_dbus_connection_unregister_object(connection, id);
        registrations.clear();
        if (connection != nullptr) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
            connection = nullptr;
        }
        if (node != nullptr) g_dbus_node_info_unref(node);
        node = nullptr;
        // Runs, without blocking, the sources that are still ready, so that work left over from
        // closing the connection is finished while this thread still has the context.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
    }

    // Returns only once the fake's thread is really held, so a call made afterwards is sure to
    // meet a stopped service. Waiting releases the mutex, which the source needs to set `holding`.
    // The loop must be running, as nothing else would run the source.
    void freeze() {
        std::unique_lock lock(freeze_mutex);
        frozen = true;
        GSource* hold = g_idle_source_new();
        // Puts the hold ahead of method calls already waiting at the default priority, which would
        // otherwise be answered first.
        g_source_set_priority(hold, G_PRIORITY_HIGH);
        g_source_set_callback(
            hold,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Parts*>(data);
                std::unique_lock held(self->freeze_mutex);
                self->holding = true;
                self->freeze_changed.notify_all();
                self->freeze_changed.wait(held, [self] { return !self->frozen; });
                self->holding = false;
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(hold, context);
        g_source_unref(hold);
        freeze_changed.wait(lock, [this] { return holding; });
    }

    void thaw() {
        std::lock_guard lock(freeze_mutex);
        frozen = false;
        freeze_changed.notify_all();
    }
};

std::unique_ptr<FakeLoginManager> FakeLoginManager::start(FakeLoginOptions options,
                                                          std::string& why_not) {
    auto parts = std::make_unique<Parts>();
    parts->serving = options.serve;
    parts->pid_session = options.pid_session;
    parts->display = options.display;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tinklet-fake-login.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        why_not = "no temporary folder";
        return nullptr;
    }
    // Set before anything else can fail, so that the destructor of Parts removes the folder on the
    // early returns below.
    parts->folder = pattern;
    std::string config = BUS_CONFIG;
    config.replace(config.find("@SOCKET@"), 8, (parts->folder / "bus").string());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the daemon opens it.
    std::ofstream(parts->folder / "bus.conf") << config;
    why_not = parts->start_daemon();
    if (why_not.empty()) why_not = parts->start_service();
    if (!why_not.empty()) return nullptr;
    return std::unique_ptr<FakeLoginManager>(new FakeLoginManager(std::move(parts)));
}

FakeLoginManager::FakeLoginManager(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
FakeLoginManager::~FakeLoginManager() = default;

const std::string& FakeLoginManager::address() const {
    return parts_->address;
}

void FakeLoginManager::set_active(bool active) {
    // The signal goes out only when the value really changes. The new value is stored first, so a
    // client that reads the property back on hearing the signal finds it there.
    if (parts_->active.exchange(active) != active)
        announce_on(parts_->connection, "Active", active);
}

void FakeLoginManager::set_locked(bool locked) {
    if (parts_->locked.exchange(locked) != locked)
        announce_on(parts_->connection, "LockedHint", locked);
}

void FakeLoginManager::set_pid_session(PidSession session) {
    parts_->pid_session = session;
}

void FakeLoginManager::set_display(bool display) {
    parts_->display = display;
}

void FakeLoginManager::freeze() {
    parts_->freeze();
}

void FakeLoginManager::thaw() {
    parts_->thaw();
}

bool FakeLoginManager::restart_bus(std::string& why_not) {
    // The bus dies first: nobody is told that the name lost its owner.
    parts_->stop_daemon(SIGKILL);
    // Needed although the bus is gone: the thread still holds the old connection. The flags and
    // counters are kept, so the new service reports the same session state and goes on counting.
    parts_->stop_service();
    const std::string address = parts_->address;
    why_not = parts_->start_daemon();
    // Clients keep the address they were given, so a restart is of use only if it stays the same.
    // The configuration and socket path do not change, and start_daemon() has cut off the guid,
    // which does.
    if (why_not.empty() && parts_->address != address) why_not = "the new bus has another address";
    if (why_not.empty()) why_not = parts_->start_service();
    return why_not.empty();
}

void FakeLoginManager::release_name() {
    // The connection and its objects stay, so take_name() can bring the service back without
    // registering them again.
    call_bus(parts_->connection, "ReleaseName", g_variant_new("(s)", SERVICE));
}

void FakeLoginManager::take_name() {
    parts_->take();
}

void FakeLoginManager::announce_as_stranger(const char* property, bool value) {
    std::string why_not;
    GDBusConnection* stranger = connect_to(parts_->address, why_not);
    if (stranger == nullptr) return;
    // Broadcast, and sent to each client directly: a signal with a destination reaches it
    // whatever it subscribed to, so only its own check of the sender keeps it out.
    announce_on(stranger, property, value);
    // The list holds every client on the bus, the fake's own connection included, but not the
    // stranger itself.
    for (const std::string& client : other_clients(stranger))
        announce_on(stranger, property, value, client.c_str());
    g_dbus_connection_close_sync(stranger, nullptr, nullptr);
    g_object_unref(stranger);
}

int FakeLoginManager::pid_lookups() const {
    return parts_->pid_lookups;
}

unsigned FakeLoginManager::last_pid_asked() const {
    return parts_->last_pid;
}

int FakeLoginManager::display_reads() const {
    return parts_->display_reads;
}

} // namespace test_support
