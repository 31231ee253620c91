#pragma once
// The user's login session as logind tells it on the system bus. The watch finds this
// process's session as logind's own tools do (GetSessionByPID, and for a program that a
// desktop started in an app scope outside the session, the user's Display session), then
// follows its Active and LockedHint properties on a connection and a thread ("session-watch")
// of its own. Listener threads read the result from one atomic word (SessionState) and are
// woken by an eventfd of their own (SessionWake) when it changes. Linux only.

#include "quillet/session/session_state.h"

#include <memory>
#include <string>

namespace quillet::session {

class SessionWatch {
  public:
    // Connects to the bus at `bus_address` (empty: the system bus, which
    // DBUS_SYSTEM_BUS_ADDRESS may name) and follows this process's session. Nothing, with the
    // reason in `why_not`, when there is no bus, no logind on it or no session for us.
    static std::shared_ptr<SessionWatch> start(const std::string& bus_address,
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

// The watch for the program, on the system bus; says once on standard error when there is
// none, and the keys are then heard whatever the session's state.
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
