#pragma once
// The one-instance guard: at most one instance of an application runs per user. The first
// instance holds a lock file (flock) and listens on a Unix socket, both in the user's runtime
// folder and named from the application identifier. A later launch hands its argument list and
// working folder over that socket and then ends; the first instance checks that the peer runs
// under its own user id and calls the guard's callback on its main context. It serves a few
// hand-overs at a time and closes one that has not ended within a few seconds, so connections
// that never send cannot use up its descriptors.
//
// Own code rather than GApplication's uniqueness: that one needs a session bus and silently
// stops being unique without one.

#include "platform/result.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GMainContext GMainContext;

namespace platform::desktop {

// What a later launch hands over.
struct SecondLaunch {
    std::vector<std::string> arguments; // the program path first
    std::string working_dir;
    // The launcher's startup notification id (DESKTOP_STARTUP_ID), empty when it gave none:
    // with it the running instance may take the focus for the launch and end its feedback.
    std::string startup_id;
};

// Called on the first instance's main context.
using SecondInstanceCallback = std::function<void(SecondLaunch launch)>;

struct InstancePaths {
    std::string folder;
    std::string lock_file;
    std::string socket;
};

// XDG_RUNTIME_DIR, else a private 0700 folder under /tmp named with the user id (created when
// missing, refused when it belongs to someone else or others can enter it).
Result<InstancePaths> instance_paths(const std::string& identifier);

class SingleInstance {
  public:
    struct Claim {
        // Set in the first instance; empty when another instance runs, and then the caller
        // ends the process with status 0 whether or not the hand-over succeeded.
        std::unique_ptr<SingleInstance> guard;
        bool handed_over = false;
    };

    // Takes the lock and listens, or hands `launch` to the running instance (connecting for
    // about one second, waiting at most 10 s for its answer); an empty working folder in it
    // stands for the current one. `context` is where the callback runs; null means the default
    // (main) context.
    static Result<Claim> claim(const std::string& identifier, SecondLaunch launch,
                               SecondInstanceCallback callback, GMainContext* context = nullptr);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    const InstancePaths& paths() const;

    struct State;

  private:
    explicit SingleInstance(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The second launch's side of the hand-over: success when the running instance confirmed it.
Result<void> hand_over_to_first_instance(const std::string& socket_path,
                                         const SecondLaunch& launch);
// The same without a startup notification id.
Result<void> hand_over_to_first_instance(const std::string& socket_path,
                                         std::vector<std::string> arguments,
                                         std::string working_dir);

} // namespace platform::desktop
