#include "platform/desktop/single_instance.h"

#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace platform::desktop {

namespace {

// The hand-over: the working folder, the startup notification id and each argument, every one
// followed by a NUL byte, then the end of the stream. The first instance answers with one byte once
// it has it all.
constexpr char ACKNOWLEDGED = '\1';
constexpr size_t MAX_MESSAGE = 4 * 1024 * 1024;
constexpr int CONNECT_ATTEMPTS = 40;
constexpr auto CONNECT_INTERVAL = std::chrono::milliseconds(25);
constexpr auto HAND_OVER_LIMIT = std::chrono::seconds(10);
// The first instance's side: at most this many hand-overs in progress, each closed when it has
// not ended within the time given. A launch sends its few bytes at once, so only connections
// that never send are cut short; without a bound, such connections (of the same user) would
// each keep a descriptor for good.
constexpr std::size_t MAX_PEERS = 8;
constexpr guint PEER_LIMIT_SECONDS = 5;

std::string reason(int error) {
    return std::strerror(error);
}

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

bool valid_identifier(const std::string& identifier) {
    return !identifier.empty() && identifier != "." && identifier != ".." &&
           identifier.find('/') == std::string::npos && identifier.find('\0') == std::string::npos;
}

Result<std::string> private_tmp_folder(const std::string& identifier) {
    uid_t uid = geteuid();
    std::string folder = "/tmp/" + identifier + "-" + std::to_string(uid);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return make_error("could not create " + folder + ": " + reason(errno));
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0)
        return make_error("could not read " + folder + ": " + reason(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 077) != 0)
        return make_error("could not use " + folder + ": it is not a private folder of this user");
    return folder;
}

bool fill_address(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string encode(const SecondLaunch& launch) {
    std::string message;
    for (const auto* field : {&launch.working_dir, &launch.startup_id}) {
        message += *field;
        message += '\0';
    }
    for (const auto& argument : launch.arguments) {
        message += argument;
        message += '\0';
    }
    return message;
}

std::optional<SecondLaunch> decode(const std::string& message) {
    if (message.empty() || message.back() != '\0') return std::nullopt;
    std::vector<std::string> fields;
    size_t start = 0;
    while (start < message.size()) {
        size_t end = message.find('\0', start);
        fields.emplace_back(message, start, end - start);
        start = end + 1;
    }
    if (fields.size() < 2) return std::nullopt;
    SecondLaunch launch;
    launch.working_dir = std::move(fields[0]);
    launch.startup_id = std::move(fields[1]);
    launch.arguments.assign(std::make_move_iterator(fields.begin() + 2),
                            std::make_move_iterator(fields.end()));
    return launch;
}

std::string current_dir() {
    gchar* dir = g_get_current_dir();
    std::string result = dir;
    g_free(dir);
    return result;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{fd, events, 0};
        int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

} // namespace

Result<InstancePaths> instance_paths(const std::string& identifier) {
    if (!valid_identifier(identifier))
        return make_error("invalid application identifier for the one-instance guard: \"" +
                          identifier + "\"");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder;
    if (runtime != nullptr && runtime[0] == '/') {
        folder = runtime;
    } else {
        auto tmp = private_tmp_folder(identifier);
        if (!tmp) return make_error(tmp.error());
        folder = *tmp;
    }
    return InstancePaths{folder, folder + "/" + identifier + ".lock",
                         folder + "/" + identifier + ".sock"};
}

struct SingleInstance::State {
    struct Peer {
        State* owner = nullptr;
        Fd fd;
        std::string message;
        GSource* source = nullptr;
        GSource* timer = nullptr;
    };

    InstancePaths paths;
    Fd lock;
    Fd listener;
    SecondInstanceCallback callback;
    GMainContext* context = nullptr;
    GSource* listen_source = nullptr;
    std::list<Peer> peers;

    ~State() {
        for (auto& peer : peers) {
            destroy_source(peer.source);
            destroy_source(peer.timer);
        }
        destroy_source(listen_source);
        if (listener.get() >= 0) unlink(paths.socket.c_str());
    }

    static void destroy_source(GSource* source) {
        if (source == nullptr) return;
        g_source_destroy(source);
        g_source_unref(source);
    }

    void watch(int fd, GUnixFDSourceFunc func, void* data, GSource** slot) {
        *slot = g_unix_fd_source_new(fd, G_IO_IN);
        g_source_set_callback(*slot, reinterpret_cast<GSourceFunc>(reinterpret_cast<void*>(func)),
                              data, nullptr);
        g_source_attach(*slot, context);
    }

    static gboolean on_listener(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<State*>(data);
        for (;;) {
            Fd peer(accept4(self->listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (peer.get() < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) self->pause_listening();
                break;
            }
            // Only a launch by the same user may drive this instance.
            ucred credentials{};
            socklen_t size = sizeof credentials;
            if (getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
                credentials.uid != geteuid())
                continue;
            // At the bound the oldest hand-over gives way: it has waited longest, and the
            // backlog keeps draining, so a real launch behind idle connections is not stuck.
            if (self->peers.size() >= MAX_PEERS) self->finish(self->peers.begin());
            auto& entry = self->peers.emplace_back();
            entry.owner = self;
            entry.fd = std::move(peer);
            self->watch(entry.fd.get(), on_peer, self, &entry.source);
            entry.timer = g_timeout_source_new_seconds(PEER_LIMIT_SECONDS);
            g_source_set_callback(entry.timer, on_peer_late, &entry, nullptr);
            g_source_attach(entry.timer, self->context);
        }
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_peer_late(gpointer data) {
        auto* late = static_cast<Peer*>(data);
        auto& peers = late->owner->peers;
        for (auto it = peers.begin(); it != peers.end(); ++it) {
            if (&*it != late) continue;
            late->owner->finish(it);
            break;
        }
        return G_SOURCE_REMOVE;
    }

    // Out of descriptors or the like: the pending connection stays and would wake the loop
    // again at once, so listening rests for a second.
    void pause_listening() {
        destroy_source(listen_source);
        listen_source = g_timeout_source_new_seconds(1);
        g_source_set_callback(
            listen_source,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<State*>(data);
                g_source_unref(self->listen_source);
                self->watch(self->listener.get(), on_listener, self, &self->listen_source);
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(listen_source, context);
    }

    static gboolean on_peer(gint fd, GIOCondition, gpointer data) {
        auto* self = static_cast<State*>(data);
        auto it = self->peers.begin();
        while (it != self->peers.end() && it->fd.get() != fd)
            ++it;
        if (it == self->peers.end()) return G_SOURCE_REMOVE;
        char buffer[4096];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                it->message.append(buffer, static_cast<size_t>(n));
                if (it->message.size() > MAX_MESSAGE) break; // refused: too large
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
            if (n == 0) { // the whole message is in
                auto launch = decode(it->message);
                // A launch that gave up waiting has closed its end: that must not raise SIGPIPE
                // and end this instance.
                if (launch) (void)!send(fd, &ACKNOWLEDGED, 1, MSG_NOSIGNAL);
                self->finish(it);
                if (launch && self->callback) self->callback(std::move(*launch));
                return G_SOURCE_REMOVE;
            }
            break;
        }
        self->finish(it);
        return G_SOURCE_REMOVE;
    }

    void finish(std::list<Peer>::iterator it) {
        // Called from the peer's own sources too: destroying them there is allowed.
        destroy_source(it->source);
        destroy_source(it->timer);
        peers.erase(it);
    }
};

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}
SingleInstance::~SingleInstance() = default;

const InstancePaths& SingleInstance::paths() const {
    return state_->paths;
}

Result<SingleInstance::Claim> SingleInstance::claim(const std::string& identifier,
                                                    SecondLaunch launch,
                                                    SecondInstanceCallback callback,
                                                    GMainContext* context) {
    auto paths = instance_paths(identifier);
    if (!paths) return make_error(paths.error());
    sockaddr_un address{};
    if (!fill_address(paths->socket, address))
        return make_error("could not use " + paths->socket + ": the path is too long");

    Fd lock(open(paths->lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0)
        return make_error("could not open " + paths->lock_file + ": " + reason(errno));
    if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return make_error("could not lock " + paths->lock_file + ": " + reason(errno));
        Claim second;
        if (launch.working_dir.empty()) launch.working_dir = current_dir();
        second.handed_over = hand_over_to_first_instance(paths->socket, launch).ok();
        return second;
    }

    // Holding the lock, any socket file left at the path is a crashed instance's.
    if (unlink(paths->socket.c_str()) != 0 && errno != ENOENT)
        return make_error("could not replace " + paths->socket + ": " + reason(errno));
    Fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) return make_error("could not create a socket: " + reason(errno));
    if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return make_error("could not listen on " + paths->socket + ": " + reason(errno));
    if (listen(listener.get(), 8) != 0) {
        int failure = errno;
        unlink(paths->socket.c_str());
        return make_error("could not listen on " + paths->socket + ": " + reason(failure));
    }

    auto state = std::make_unique<State>();
    state->paths = std::move(*paths);
    state->lock = std::move(lock);
    state->listener = std::move(listener);
    state->callback = std::move(callback);
    state->context = context;
    state->watch(state->listener.get(), State::on_listener, state.get(), &state->listen_source);
    Claim first;
    first.guard.reset(new SingleInstance(std::move(state)));
    return first;
}

Result<void> hand_over_to_first_instance(const std::string& socket_path,
                                         const SecondLaunch& launch) {
    sockaddr_un address{};
    if (!fill_address(socket_path, address))
        return make_error("could not use " + socket_path + ": the path is too long");
    auto deadline = std::chrono::steady_clock::now() + HAND_OVER_LIMIT;

    // The first instance may still be starting: it holds the lock before it listens.
    Fd fd;
    int failure = 0;
    for (int attempt = 0; attempt < CONNECT_ATTEMPTS; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(CONNECT_INTERVAL);
        // Non-blocking: a full backlog of a hung instance fails at once instead of blocking.
        fd = Fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) return make_error("could not create a socket: " + reason(errno));
        if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            failure = 0;
            break;
        }
        failure = errno;
        fd.reset();
    }
    if (fd.get() < 0)
        return make_error("could not reach the running instance at " + socket_path + ": " +
                          reason(failure));

    std::string message = encode(launch);
    size_t sent = 0;
    while (sent < message.size()) {
        if (!wait_for(fd.get(), POLLOUT, deadline))
            return make_error("the running instance did not take the hand-over in time");
        ssize_t n = send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // The instance closed the connection without taking the message (a peer it does not
        // trust, a message too large): it may do so before the message is sent or after, and
        // the launch must hear the same either way.
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET))
            return make_error("the running instance refused the hand-over");
        if (n < 0)
            return make_error("could not hand over to the running instance: " + reason(errno));
        sent += static_cast<size_t>(n);
    }
    shutdown(fd.get(), SHUT_WR);
    for (;;) {
        if (!wait_for(fd.get(), POLLIN, deadline))
            return make_error("the running instance did not answer in time");
        char answer = 0;
        ssize_t n = read(fd.get(), &answer, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n == 1 && answer == ACKNOWLEDGED) return {};
        return make_error("the running instance refused the hand-over");
    }
}

Result<void> hand_over_to_first_instance(const std::string& socket_path,
                                         std::vector<std::string> arguments,
                                         std::string working_dir) {
    return hand_over_to_first_instance(
        socket_path, SecondLaunch{std::move(arguments), std::move(working_dir), ""});
}

} // namespace platform::desktop
