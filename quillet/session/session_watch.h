#pragma once
// The user's login session as logind tells it on the system bus. The watch finds this
// process's session as logind's own tools do (GetSessionByPID, and for a program that a
// desktop started in an app scope outside the session, or from a remote login, the user's
// Display session), keeping only a session on a seat that is not remote, then follows its
// Active and LockedHint properties on a connection and a thread ("session-watch") of its own.
// Listener threads read the result from one atomic word (SessionState) and are woken by an
// eventfd of their own (SessionWake) when it changes. Linux only.
//
// The state fails closed: until logind has answered, while it does not answer, while its name
// has no owner and after the bus connection was lost, keys are silent as on a locked screen,
// and the watch looks again in the background. Only a definite absence before any session was
// found (no system bus socket, no login manager on the bus, or logind answering that neither
// this process nor its user has a seated session) opens for good: keys are then heard whatever
// the session's state, as on a system without logind.

#include "quillet/session/session_state.h"

#include <functional>
#include <memory>
#include <string>

namespace quillet::session {

// One line for the user about what the watch can tell, given on the watch's thread.
using WatchNotice = std::function<void(const std::string&)>;

class SessionWatch {
  public:
    // Starts following this process's session on the bus at `bus_address` (empty: the system
    // bus, which DBUS_SYSTEM_BUS_ADDRESS may name). Returns at once, the state unknown (closed)
    // until the first answer. `notice` hears when keys go silent because logind does not
    // answer, when it answers again, and a definite absence. Nothing, with the reason in
    // `why_not`, only when no thread can be started.
    static std::shared_ptr<SessionWatch> start(const std::string& bus_address, WatchNotice notice,
                                               std::string& why_not);
    ~SessionWatch(); // stops the thread and closes the connection
    SessionWatch(const SessionWatch&) = delete;
    SessionWatch& operator=(const SessionWatch&) = delete;

    // Open while the session is active and unlocked.
    const SessionState& state() const noexcept;

    // Eventfds written once on every change of the state, until removed.
    void add_wake(int eventfd);
    void remove_wake(int eventfd) noexcept;

    struct Parts;

  private:
    explicit SessionWatch(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

// The watch for the program, on the system bus; its notices go to standard error. Nothing when
// no thread can be started (said there too), and the keys are then heard whatever the
// session's state.
std::shared_ptr<SessionWatch> watch_login_session();

// A listener thread's wake-up on session changes: an eventfd registered with the watch, for
// the thread's poll or epoll set. Without a watch there is nothing to wait for.
class SessionWake {
  public:
    explicit SessionWake(std::shared_ptr<SessionWatch> watch);
    ~SessionWake();
    SessionWake(const SessionWake&) = delete;
    SessionWake& operator=(const SessionWake&) = delete;

    // False when the eventfd could not be made.
    bool ok() const noexcept { return watch_ == nullptr || fd_ >= 0; }
    // The eventfd, or -1 without a watch.
    int fd() const noexcept { return fd_; }
    // The state to give the listener state; null without a watch.
    const SessionState* state() const noexcept;
    // Clears the eventfd after it woke the thread.
    void drain() const noexcept;

  private:
    std::shared_ptr<SessionWatch> watch_;
    int fd_ = -1;
};

} // namespace quillet::session
