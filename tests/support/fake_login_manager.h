#pragma once
// A login manager whose state the test flips: a private bus (a dbus-daemon started with a
// small permissive configuration on a Unix socket in a temporary folder, stopped by its PID)
// and on it a fake org.freedesktop.login1 serving what the listener's session watch asks:
// Manager.GetSessionByPID, the Display property of user/self, and two sessions: the user's
// seated desktop session, whose Active and LockedHint the test sets (announced with
// PropertiesChanged), and a remote one without a seat, as an ssh login gives.
//
// It also misbehaves on cue: it stops answering for a while, its bus ends and a new one starts
// on the same socket, its name loses its owner, and a stranger on the bus claims changes.

#include <memory>
#include <string>

namespace test_support {

// Which session GetSessionByPID names.
enum class PidSession : unsigned char {
    Desktop, // the seated desktop session
    Remote,  // the remote session without a seat (a program started over ssh)
    None,    // none: NoSessionForPID
};

struct FakeLoginOptions {
    bool serve = true; // false: the bus runs, but no login manager is on it
    PidSession pid_session = PidSession::Desktop;
    bool display = true; // false: the user has no Display session
};

class FakeLoginManager {
  public:
    // Nothing, with the reason in `why_not`, when no dbus-daemon can be started here.
    static std::unique_ptr<FakeLoginManager> start(FakeLoginOptions options, std::string& why_not);
    ~FakeLoginManager(); // stops the service and the bus
    FakeLoginManager(const FakeLoginManager&) = delete;
    FakeLoginManager& operator=(const FakeLoginManager&) = delete;

    // The bus's address, as DBUS_SYSTEM_BUS_ADDRESS would give it: a socket path without the
    // server's guid, as a real system bus's is, so that it names a new bus on the same socket.
    const std::string& address() const;

    // Change the desktop session's property and announce it (only when it changes).
    void set_active(bool active);
    void set_locked(bool locked);

    // What later look-ups answer.
    void set_pid_session(PidSession session);
    void set_display(bool display);

    // The service stops answering (its calls wait) until thawed, as a stopped process would.
    void freeze();
    void thaw();
    // The bus ends, and a new one starts on the same socket with the service on it again.
    // Nothing, with the reason, when the new one does not start.
    bool restart_bus(std::string& why_not);
    // The service gives up org.freedesktop.login1, and takes it again.
    void release_name();
    void take_name();
    // Another client on the bus, not the name's owner, announces a change of the desktop
    // session's property, to all and to each client directly.
    void announce_as_stranger(const char* property, bool value);

    // How often the session was asked for by PID (and with which pid last), and the user's
    // Display read.
    int pid_lookups() const;
    unsigned last_pid_asked() const;
    int display_reads() const;

    struct Parts;

  private:
    explicit FakeLoginManager(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

} // namespace test_support
