#pragma once
// A login manager whose state the test flips: a private bus (a dbus-daemon started with a
// small permissive configuration on a Unix socket in a temporary folder, stopped by its PID)
// and on it a fake org.freedesktop.login1 serving what the listener's session watch asks:
// Manager.GetSessionByPID, the Display property of user/self, and one session whose Active
// and LockedHint the test sets, announced with PropertiesChanged.

#include <memory>
#include <string>

namespace test_support {

struct FakeLoginOptions {
    bool serve = true;   // false: the bus runs, but no login manager is on it
    bool by_pid = true;  // false: GetSessionByPID fails with NoSessionForPID
    bool display = true; // false: the user has no Display session
};

class FakeLoginManager {
  public:
    // Nothing, with the reason in `why_not`, when no dbus-daemon can be started here.
    static std::unique_ptr<FakeLoginManager> start(FakeLoginOptions options, std::string& why_not);
    ~FakeLoginManager(); // stops the service and the bus
    FakeLoginManager(const FakeLoginManager&) = delete;
    FakeLoginManager& operator=(const FakeLoginManager&) = delete;

    // The bus's address, as DBUS_SYSTEM_BUS_ADDRESS would give it.
    const std::string& address() const;

    // Change the session's property and announce it (only when it changes).
    void set_active(bool active);
    void set_locked(bool locked);

    // How often the session was asked for by PID, and the user's Display read.
    int pid_lookups() const;
    int display_reads() const;

    struct Parts;

  private:
    explicit FakeLoginManager(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

} // namespace test_support
