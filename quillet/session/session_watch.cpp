// The session watch. Everything GDBus does for it happens on the thread "session-watch": the
// look-up of the session with blocking calls, then a GDBusProxy on the session object, made
// with that thread's own GMainContext pushed, so that its PropertiesChanged handling (and its
// reload of the properties when logind restarts) is dispatched there and nowhere else. A change
// of Active or LockedHint updates the state word and writes every registered eventfd.

#include "quillet/session/session_watch.h"

#include <gio/gio.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace quillet::session {
namespace {

constexpr const char* LOGIN_SERVICE = "org.freedesktop.login1";
constexpr const char* MANAGER_PATH = "/org/freedesktop/login1";
constexpr const char* MANAGER_INTERFACE = "org.freedesktop.login1.Manager";
constexpr const char* OWN_USER_PATH = "/org/freedesktop/login1/user/self";
constexpr const char* USER_INTERFACE = "org.freedesktop.login1.User";
constexpr const char* SESSION_INTERFACE = "org.freedesktop.login1.Session";
constexpr const char* PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties";
// A login manager that does not answer within this time counts as absent.
constexpr int CALL_TIMEOUT_MS = 5000;

struct ObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <class T> using Object = std::unique_ptr<T, ObjectUnref>;
struct VariantUnref {
    void operator()(GVariant* value) const noexcept { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;
struct ErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorFree>;
struct ContextUnref {
    void operator()(GMainContext* context) const noexcept { g_main_context_unref(context); }
};
struct LoopUnref {
    void operator()(GMainLoop* loop) const noexcept { g_main_loop_unref(loop); }
};

std::string message_of(const Error& error) {
    return error ? error->message : "no reason given";
}

Variant call(GDBusConnection* connection, const char* path, const char* interface,
             const char* method, GVariant* arguments, const char* reply_type, Error& error) {
    GError* raw = nullptr;
    Variant reply(g_dbus_connection_call_sync(
        connection, LOGIN_SERVICE, path, interface, method, arguments, G_VARIANT_TYPE(reply_type),
        G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &raw));
    error.reset(raw);
    return reply;
}

// The object path of this process's session, or empty with the reason in `why_not`.
std::string find_session(GDBusConnection* connection, std::string& why_not) {
    Error error;
    Variant by_pid = call(connection, MANAGER_PATH, MANAGER_INTERFACE, "GetSessionByPID",
                          g_variant_new("(u)", static_cast<guint32>(::getpid())), "(o)", error);
    if (by_pid) {
        const gchar* path = nullptr;
        g_variant_get(by_pid.get(), "(&o)", &path);
        return path;
    }
    const std::string by_pid_failure = message_of(error);
    // Started by the desktop in an app scope of the user's service manager: the user's
    // graphical session.
    Variant display = call(connection, OWN_USER_PATH, PROPERTIES_INTERFACE, "Get",
                           g_variant_new("(ss)", USER_INTERFACE, "Display"), "(v)", error);
    if (!display) {
        why_not = "no login session found (" + by_pid_failure + "; " + message_of(error) + ")";
        return {};
    }
    Variant inner(g_variant_get_child_value(display.get(), 0));
    Variant boxed(g_variant_get_variant(inner.get()));
    if (!g_variant_is_of_type(boxed.get(), G_VARIANT_TYPE("(so)"))) {
        why_not = "no login session found (the user's Display is not a session)";
        return {};
    }
    const gchar* id = nullptr;
    const gchar* path = nullptr;
    g_variant_get(boxed.get(), "(&s&o)", &id, &path);
    if (*id == '\0' || std::string_view(path) == "/") {
        why_not =
            "no login session found (" + by_pid_failure + "; the user has no display session)";
        return {};
    }
    return path;
}

} // namespace

struct SessionWatch::Parts {
    SessionState state;
    std::mutex wakes_mutex;
    std::vector<int> wakes;

    std::unique_ptr<GMainContext, ContextUnref> context{g_main_context_new()};
    std::unique_ptr<GMainLoop, LoopUnref> loop{g_main_loop_new(context.get(), FALSE)};
    std::thread thread;
    // Made, used and dropped on the watch's thread only.
    Object<GDBusConnection> connection;
    Object<GDBusProxy> proxy;

    // The session's properties as the proxy holds them. Without Active (logind is gone for a
    // moment, its properties dropped until it is back) the last state stands.
    void follow() {
        Variant active(g_dbus_proxy_get_cached_property(proxy.get(), "Active"));
        if (!active || !g_variant_is_of_type(active.get(), G_VARIANT_TYPE_BOOLEAN)) return;
        Variant locked(g_dbus_proxy_get_cached_property(proxy.get(), "LockedHint"));
        const bool is_locked = locked &&
                               g_variant_is_of_type(locked.get(), G_VARIANT_TYPE_BOOLEAN) &&
                               g_variant_get_boolean(locked.get());
        if (!state.set_open(g_variant_get_boolean(active.get()) && !is_locked)) return;
        std::lock_guard lock(wakes_mutex);
        const std::uint64_t one = 1;
        for (int fd : wakes)
            (void)!::write(fd, &one, sizeof one);
    }

    static void on_properties_changed(GDBusProxy*, GVariant*, GStrv, gpointer data) {
        static_cast<Parts*>(data)->follow();
    }

    // On the watch's thread: finds the session and starts following it. Empty when it does.
    std::string connect(const std::string& bus_address) {
        GError* raw = nullptr;
        gchar* address = bus_address.empty()
                             ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw)
                             : g_strdup(bus_address.c_str());
        if (address == nullptr) return "no system bus (" + message_of(Error(raw)) + ")";
        connection.reset(g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &raw));
        g_free(address);
        if (!connection) return "no system bus (" + message_of(Error(raw)) + ")";

        std::string why_not;
        const std::string path = find_session(connection.get(), why_not);
        if (path.empty()) return why_not;
        proxy.reset(g_dbus_proxy_new_sync(
            connection.get(), G_DBUS_PROXY_FLAGS_GET_INVALIDATED_PROPERTIES, nullptr, LOGIN_SERVICE,
            path.c_str(), SESSION_INTERFACE, nullptr, &raw));
        if (!proxy) return "the login session cannot be followed (" + message_of(Error(raw)) + ")";
        Variant active(g_dbus_proxy_get_cached_property(proxy.get(), "Active"));
        if (!active) return "the login session " + path + " tells no state";
        g_signal_connect(proxy.get(), "g-properties-changed", G_CALLBACK(on_properties_changed),
                         this);
        follow();
        return {};
    }

    void run(const std::string& bus_address, std::promise<std::string> ready) {
        pthread_setname_np(pthread_self(), "session-watch");
        g_main_context_push_thread_default(context.get());
        std::string why_not = connect(bus_address);
        const bool following = why_not.empty();
        ready.set_value(std::move(why_not));
        if (following) g_main_loop_run(loop.get());
        if (proxy) g_signal_handlers_disconnect_by_data(proxy.get(), this);
        proxy.reset();
        connection.reset();
        // Whatever the dropped objects left queued in the context runs here, not later.
        while (g_main_context_iteration(context.get(), FALSE)) {
        }
        g_main_context_pop_thread_default(context.get());
    }
};

SessionWatch::SessionWatch(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

std::shared_ptr<SessionWatch> SessionWatch::start(const std::string& bus_address,
                                                  std::string& why_not) {
    auto parts = std::make_unique<Parts>();
    std::promise<std::string> ready;
    std::future<std::string> result = ready.get_future();
    Parts* raw = parts.get();
    try {
        parts->thread = std::thread([raw, bus_address, ready = std::move(ready)]() mutable {
            raw->run(bus_address, std::move(ready));
        });
    } catch (const std::system_error& error) {
        why_not = std::string("no thread to follow the login session (") + error.what() + ")";
        return nullptr;
    }
    why_not = result.get();
    if (!why_not.empty()) {
        parts->thread.join();
        return nullptr;
    }
    return std::shared_ptr<SessionWatch>(new SessionWatch(std::move(parts)));
}

SessionWatch::~SessionWatch() {
    // The quit is run by the watch's own context: a quit called from here could come before
    // the thread has entered its loop, which would then run for good and the join never end.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        parts_->loop.get(), nullptr);
    g_source_attach(quit, parts_->context.get());
    g_source_unref(quit);
    parts_->thread.join();
}

const SessionState& SessionWatch::state() const noexcept {
    return parts_->state;
}

void SessionWatch::add_wake(int eventfd) {
    std::lock_guard lock(parts_->wakes_mutex);
    parts_->wakes.push_back(eventfd);
}

void SessionWatch::remove_wake(int eventfd) noexcept {
    std::lock_guard lock(parts_->wakes_mutex);
    std::erase(parts_->wakes, eventfd);
}

std::shared_ptr<SessionWatch> watch_login_session() {
    std::string why_not;
    auto watch = SessionWatch::start({}, why_not);
    if (!watch)
        std::fprintf(stderr,
                     "keyboard listener: %s; keys are heard also while the screen is locked or "
                     "another user's session is in front\n",
                     why_not.c_str());
    return watch;
}

SessionWake::SessionWake(std::shared_ptr<SessionWatch> watch) : watch_(std::move(watch)) {
    if (!watch_) return;
    fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ >= 0) watch_->add_wake(fd_);
}

SessionWake::~SessionWake() {
    if (fd_ < 0) return;
    watch_->remove_wake(fd_);
    ::close(fd_);
}

const SessionState* SessionWake::state() const noexcept {
    return watch_ ? &watch_->state() : nullptr;
}

void SessionWake::drain() const noexcept {
    std::uint64_t count = 0;
    if (fd_ >= 0) (void)!::read(fd_, &count, sizeof count);
}

} // namespace quillet::session
