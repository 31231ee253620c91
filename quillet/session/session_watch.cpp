// The session watch. Everything GDBus does for it happens on the thread "session-watch", with
// that thread's own GMainContext pushed: the look-ups with blocking calls (cancelled when the
// watch is dropped), the retries as timeouts, and the signals it subscribes to. It follows the
// session with plain signal subscriptions rather than a GDBusProxy, so that it decides itself
// whose PropertiesChanged it believes: only that of the unique name that owns
// org.freedesktop.login1 at the time, and nobody's while the name has no owner. A change of
// Active or LockedHint updates the state word and writes every registered eventfd.

#include "quillet/session/session_watch.h"

#include <gio/gio.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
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
constexpr const char* BUS_SERVICE = "org.freedesktop.DBus";
constexpr const char* BUS_PATH = "/org/freedesktop/DBus";
// A call that gets no reply within this time counts as unanswered: the state stays unknown
// and the look-up is made again later.
constexpr int CALL_TIMEOUT_MS = 5000;
// The look-up after one that got no answer: first after a second, then further apart, never
// more than five seconds.
constexpr unsigned FIRST_RETRY_MS = 1000;
constexpr unsigned LAST_RETRY_MS = 5000;

constexpr const char* HEARD_ANYWAY =
    "; keys are heard also while the screen is locked or another user's session is in front";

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

std::string message_of(const GError* error) {
    return error != nullptr ? error->message : "no reason given";
}

// The D-Bus name of an error that came as a reply, or empty for one that did not (a timeout,
// a lost connection, a cancelled call).
std::string remote_name(const GError* error) {
    if (error == nullptr) return {};
    gchar* name = g_dbus_error_get_remote_error(error);
    std::string result = name != nullptr ? name : "";
    g_free(name);
    return result;
}

// login1 is not on the bus and cannot be started there.
bool login_manager_missing(const GError* error) {
    const std::string name = remote_name(error);
    return name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
           name == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

// logind's own answer that what was asked for does not exist, as opposed to no answer.
bool is_answer(const GError* error) {
    const std::string name = remote_name(error);
    return std::string_view(name).starts_with("org.freedesktop.login1.") ||
           name == "org.freedesktop.DBus.Error.UnknownObject" ||
           name == "org.freedesktop.DBus.Error.UnknownInterface" ||
           name == "org.freedesktop.DBus.Error.UnknownMethod" ||
           name == "org.freedesktop.DBus.Error.UnknownProperty" ||
           name == "org.freedesktop.DBus.Error.InvalidArgs";
}

// What a look-up came to: the session's object path, a definite absence, or no answer; the
// reason in `detail` for the last two.
struct Lookup {
    enum Outcome : unsigned char { Found, Absent, NoAnswer } outcome;
    std::string detail;
};

// A failed call's outcome.
Lookup failure(const GError* error) {
    if (login_manager_missing(error))
        return {Lookup::Absent, "no login manager on the system bus (" + message_of(error) + ")"};
    return {is_answer(error) ? Lookup::Absent : Lookup::NoAnswer, message_of(error)};
}

// A boolean member of a property dictionary.
std::optional<bool> boolean_in(GVariant* dictionary, const char* name) {
    Variant value(g_variant_lookup_value(dictionary, name, G_VARIANT_TYPE_BOOLEAN));
    if (!value) return std::nullopt;
    return g_variant_get_boolean(value.get()) != FALSE;
}

} // namespace

struct SessionWatch::Parts {
    SessionState state;
    std::mutex wakes_mutex;
    std::vector<int> wakes;
    std::string bus_address;
    WatchNotice notice;

    std::unique_ptr<GMainContext, ContextUnref> context{g_main_context_new()};
    std::unique_ptr<GMainLoop, LoopUnref> loop{g_main_loop_new(context.get(), FALSE)};
    // Cancelled when the watch is dropped: a call waiting for a silent logind ends at once.
    Object<GCancellable> stop{g_cancellable_new()};
    std::thread thread;

    // The rest is made, used and dropped on the watch's thread only.
    Object<GDBusConnection> connection;
    gulong closed_handler = 0;
    guint owner_subscription = 0;
    guint properties_subscription = 0;
    std::string owner;        // the unique name owning login1; empty while it has none
    std::string session_path; // the session followed; empty while none
    bool active = false;
    bool locked = false;
    bool followed_once = false; // from then on nothing opens for good
    bool finished = false;      // a definite absence: nothing more to follow
    bool silence_said = false;
    guint retry_source = 0;
    unsigned retry_delay_ms = FIRST_RETRY_MS;

    bool stopping() const { return g_cancellable_is_cancelled(stop.get()) != FALSE; }

    void say(const std::string& line) const {
        if (notice) notice(line);
    }

    void publish(bool changed) {
        if (!changed) return;
        std::lock_guard lock(wakes_mutex);
        const std::uint64_t one = 1;
        for (int fd : wakes)
            (void)!::write(fd, &one, sizeof one);
    }

    Variant call(const std::string& destination, const std::string& path, const char* interface,
                 const char* method, GVariant* arguments, const char* reply_type, Error& error) {
        GError* raw = nullptr;
        Variant reply(g_dbus_connection_call_sync(
            connection.get(), destination.c_str(), path.c_str(), interface, method, arguments,
            G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, stop.get(), &raw));
        error.reset(raw);
        return reply;
    }

    // --- the state ---

    // The state can no longer be told: keys are silent, which is said once until logind
    // answers again.
    void lose(const std::string& why) {
        publish(state.set_unknown());
        if (silence_said) return;
        silence_said = true;
        say("keyboard listener: the login session cannot be told (" + why +
            "); keys are silent until the login manager answers");
    }

    void show_session() {
        publish(state.set_open(active && !locked));
        if (!silence_said) return;
        silence_said = false;
        say("keyboard listener: the login manager answers again; keys follow the login session");
    }

    // A definite absence before any session was found: keys are heard for good.
    void give_up(const std::string& why) {
        finished = true;
        cancel_retry();
        drop_connection();
        publish(state.set_open(true));
        say("keyboard listener: " + why + HEARD_ANYWAY);
    }

    // --- looking ---

    // One look: connects when there is no connection, finds the session, reads its state.
    void attempt() {
        if (finished || stopping()) return;
        if (!connection) {
            const Lookup reached = connect();
            if (stopping()) return;
            if (reached.outcome != Lookup::Found) return settle(reached);
        }
        const Lookup found = find_session();
        if (stopping()) return;
        if (found.outcome != Lookup::Found) return settle(found);
        follow(found.detail);
    }

    // What a look-up that found nothing leaves: open for good on a definite absence before any
    // session was followed; otherwise unknown, and another look later.
    void settle(const Lookup& lookup) {
        if (lookup.outcome == Lookup::Absent && !followed_once) return give_up(lookup.detail);
        retry_later(lookup.detail);
    }

    void retry_later(const std::string& why) {
        if (stopping() || finished) return;
        lose(why);
        if (retry_source != 0) return;
        GSource* source = g_timeout_source_new(retry_delay_ms);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Parts*>(data);
                self->retry_source = 0;
                self->attempt();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        retry_source = g_source_attach(source, context.get());
        g_source_unref(source);
        retry_delay_ms = std::min(retry_delay_ms * 2, LAST_RETRY_MS);
    }

    void cancel_retry() {
        if (retry_source == 0) return;
        if (GSource* source = g_main_context_find_source_by_id(context.get(), retry_source))
            g_source_destroy(source);
        retry_source = 0;
    }

    Lookup connect() {
        GError* raw = nullptr;
        gchar* address = bus_address.empty()
                             ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, stop.get(), &raw)
                             : g_strdup(bus_address.c_str());
        if (address == nullptr) {
            const Error error(raw);
            return {Lookup::Absent, "no system bus (" + message_of(error.get()) + ")"};
        }
        connection.reset(g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, stop.get(), &raw));
        g_free(address);
        if (!connection) {
            const Error error(raw);
            // Only a socket that is not there is a bus that is not there; one that refuses or
            // fails may be a bus that is starting again.
            const bool missing = g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND);
            return {missing ? Lookup::Absent : Lookup::NoAnswer,
                    "no system bus (" + message_of(error.get()) + ")"};
        }
        g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
        closed_handler = g_signal_connect(connection.get(), "closed", G_CALLBACK(on_closed), this);
        // Subscribed before anything is asked of login1, so that no change of owner after the
        // first answer goes unseen.
        owner_subscription = g_dbus_connection_signal_subscribe(
            connection.get(), BUS_SERVICE, BUS_SERVICE, "NameOwnerChanged", BUS_PATH, LOGIN_SERVICE,
            G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, this, nullptr);
        return {Lookup::Found, {}};
    }

    void drop_connection() {
        if (!connection) return;
        unsubscribe_properties();
        if (owner_subscription != 0)
            g_dbus_connection_signal_unsubscribe(connection.get(), owner_subscription);
        owner_subscription = 0;
        if (closed_handler != 0) g_signal_handler_disconnect(connection.get(), closed_handler);
        closed_handler = 0;
        g_dbus_connection_close(connection.get(), nullptr, nullptr, nullptr);
        connection.reset();
        owner.clear();
        session_path.clear();
    }

    // A session logind names for us counts only when it is on a seat and not remote: a session
    // from an ssh login has no seat, is always active and never locked.
    Lookup seated(const std::string& path) {
        Error error;
        Variant all = call(LOGIN_SERVICE, path, PROPERTIES_INTERFACE, "GetAll",
                           g_variant_new("(s)", SESSION_INTERFACE), "(a{sv})", error);
        if (!all) return failure(error.get());
        Variant properties(g_variant_get_child_value(all.get(), 0));
        Variant seat(g_variant_lookup_value(properties.get(), "Seat", G_VARIANT_TYPE("(so)")));
        const gchar* seat_id = "";
        if (seat) g_variant_get(seat.get(), "(&s&o)", &seat_id, nullptr);
        if (*seat_id == '\0') return {Lookup::Absent, "the session " + path + " is on no seat"};
        if (boolean_in(properties.get(), "Remote").value_or(false))
            return {Lookup::Absent, "the session " + path + " is remote"};
        return {Lookup::Found, path};
    }

    // The session to follow: this process's own, else the user's Display session, whichever
    // is seated first.
    Lookup find_session() {
        Error error;
        // Pid 0: logind takes the caller's process from the bus, which is right in a PID
        // namespace too.
        Variant by_pid = call(LOGIN_SERVICE, MANAGER_PATH, MANAGER_INTERFACE, "GetSessionByPID",
                              g_variant_new("(u)", 0u), "(o)", error);
        Lookup own{Lookup::Absent, {}};
        if (by_pid) {
            const gchar* path = nullptr;
            g_variant_get(by_pid.get(), "(&o)", &path);
            own = seated(path);
        } else {
            own = failure(error.get());
        }
        if (own.outcome != Lookup::Absent || login_manager_missing(error.get())) return own;

        // Started by the desktop in an app scope of the user's service manager, or from a
        // remote login: the user's graphical session.
        const auto none = [&own](const std::string& why) {
            return Lookup{Lookup::Absent,
                          "no seated login session (" + own.detail + "; " + why + ")"};
        };
        Variant display = call(LOGIN_SERVICE, OWN_USER_PATH, PROPERTIES_INTERFACE, "Get",
                               g_variant_new("(ss)", USER_INTERFACE, "Display"), "(v)", error);
        if (!display) {
            const Lookup failed = failure(error.get());
            return failed.outcome == Lookup::Absent && !login_manager_missing(error.get())
                       ? none(failed.detail)
                       : failed;
        }
        Variant inner(g_variant_get_child_value(display.get(), 0));
        Variant boxed(g_variant_get_variant(inner.get()));
        if (!g_variant_is_of_type(boxed.get(), G_VARIANT_TYPE("(so)")))
            return none("the user's Display is not a session");
        const gchar* id = nullptr;
        const gchar* path = nullptr;
        g_variant_get(boxed.get(), "(&s&o)", &id, &path);
        if (*id == '\0' || std::string_view(path) == "/")
            return none("the user has no display session");
        Lookup shown = seated(path);
        if (shown.outcome == Lookup::Absent) return none(shown.detail);
        return shown;
    }

    // --- following ---

    void follow(const std::string& path) {
        Error error;
        Variant name = call(BUS_SERVICE, BUS_PATH, BUS_SERVICE, "GetNameOwner",
                            g_variant_new("(s)", LOGIN_SERVICE), "(s)", error);
        if (!name) {
            if (!stopping()) retry_later("org.freedesktop.login1 has no owner");
            return;
        }
        const gchar* unique = nullptr;
        g_variant_get(name.get(), "(&s)", &unique);
        owner = unique;
        session_path = path;
        read_session();
    }

    // Subscribes to the session's changes from the present owner and reads its state from it.
    void read_session() {
        unsubscribe_properties();
        properties_subscription = g_dbus_connection_signal_subscribe(
            connection.get(), owner.c_str(), PROPERTIES_INTERFACE, "PropertiesChanged",
            session_path.c_str(), SESSION_INTERFACE, G_DBUS_SIGNAL_FLAGS_NONE,
            on_properties_changed, this, nullptr);
        Error error;
        Variant all = call(owner, session_path, PROPERTIES_INTERFACE, "GetAll",
                           g_variant_new("(s)", SESSION_INTERFACE), "(a{sv})", error);
        if (stopping()) return;
        if (!all) {
            // A session that is gone is looked up again; anything else is asked again.
            if (is_answer(error.get())) {
                unsubscribe_properties();
                session_path.clear();
            }
            return retry_later(message_of(error.get()));
        }
        Variant properties(g_variant_get_child_value(all.get(), 0));
        const std::optional<bool> now_active = boolean_in(properties.get(), "Active");
        if (!now_active)
            return retry_later("the login session " + session_path + " tells no state");
        active = *now_active;
        locked = boolean_in(properties.get(), "LockedHint").value_or(false);
        followed_once = true;
        cancel_retry();
        retry_delay_ms = FIRST_RETRY_MS;
        show_session();
    }

    void unsubscribe_properties() {
        if (properties_subscription != 0 && connection)
            g_dbus_connection_signal_unsubscribe(connection.get(), properties_subscription);
        properties_subscription = 0;
    }

    static void on_properties_changed(GDBusConnection*, const gchar* sender, const gchar*,
                                      const gchar*, const gchar*, GVariant* parameters,
                                      gpointer data) {
        auto* self = static_cast<Parts*>(data);
        // Only the present owner of login1 speaks for logind, and nobody while it has none.
        if (self->owner.empty() || sender == nullptr || self->owner != sender) return;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
        Variant changed(g_variant_get_child_value(parameters, 1));
        if (const auto value = boolean_in(changed.get(), "Active")) self->active = *value;
        if (const auto value = boolean_in(changed.get(), "LockedHint")) self->locked = *value;
        Variant invalidated(g_variant_get_child_value(parameters, 2));
        const gchar** names = g_variant_get_strv(invalidated.get(), nullptr);
        bool reread = false;
        for (const gchar** name = names; *name != nullptr; ++name)
            reread = reread || std::string_view(*name) == "Active" ||
                     std::string_view(*name) == "LockedHint";
        g_free(names);
        if (reread) return self->read_session();
        self->show_session();
    }

    static void on_owner_changed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                 const gchar*, GVariant* parameters, gpointer data) {
        auto* self = static_cast<Parts*>(data);
        if (sender == nullptr || std::string_view(sender) != BUS_SERVICE) return;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
        const gchar* new_owner = nullptr;
        g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
        self->unsubscribe_properties();
        self->owner = new_owner;
        if (self->owner.empty()) {
            // logind is restarting, or gone: nothing it said stands until it is back.
            self->retry_later("org.freedesktop.login1 has no owner");
        } else if (self->session_path.empty()) {
            self->cancel_retry();
            self->attempt();
        } else {
            // A new logind tells the session's state anew, whatever it was before.
            self->read_session();
        }
    }

    static void on_closed(GDBusConnection*, gboolean, GError* error, gpointer data) {
        auto* self = static_cast<Parts*>(data);
        const std::string why = "the system bus connection was closed" +
                                (error != nullptr ? ": " + std::string(error->message) : "");
        self->drop_connection();
        self->retry_later(why);
    }

    void run() {
        pthread_setname_np(pthread_self(), "session-watch");
        g_main_context_push_thread_default(context.get());
        attempt();
        if (!finished) g_main_loop_run(loop.get());
        cancel_retry();
        drop_connection();
        // Whatever the dropped objects left queued in the context runs here, not later.
        while (g_main_context_iteration(context.get(), FALSE)) {
        }
        g_main_context_pop_thread_default(context.get());
    }
};

SessionWatch::SessionWatch(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

std::shared_ptr<SessionWatch> SessionWatch::start(const std::string& bus_address,
                                                  WatchNotice notice, std::string& why_not) {
    auto parts = std::make_unique<Parts>();
    parts->bus_address = bus_address;
    parts->notice = std::move(notice);
    Parts* raw = parts.get();
    try {
        parts->thread = std::thread([raw] { raw->run(); });
    } catch (const std::system_error& error) {
        why_not = std::string("no thread to follow the login session (") + error.what() + ")";
        return nullptr;
    }
    return std::shared_ptr<SessionWatch>(new SessionWatch(std::move(parts)));
}

SessionWatch::~SessionWatch() {
    g_cancellable_cancel(parts_->stop.get());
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
    auto watch = SessionWatch::start(
        {}, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }, why_not);
    if (!watch) std::fprintf(stderr, "keyboard listener: %s%s\n", why_not.c_str(), HEARD_ANYWAY);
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
