#pragma once
// What the listener takes from the process's surroundings, read once at start-up before the
// program's threads start and handed to every `start`: which event source, the X display, the
// input-device folder, and the watch on the user's login session. Nothing here changes after
// it is made, so every start sees the same.

#include "quillet/key_source.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quillet {

namespace session {
class SessionWatch;
}

struct ListenerEnvironment {
    // The event source; nothing when TINKLET_KEY_SOURCE names neither, and every start then
    // fails with InstallFailed.
    std::optional<KeySource> source = KeySource::Evdev;
    // The X display the X11 source connects to; empty when DISPLAY is unset (no display).
    std::string display{};
    std::filesystem::path input_folder = INPUT_DIR;
    // The user's login session; none without logind, and keys are then always heard.
    std::shared_ptr<session::SessionWatch> session{};
};

// Reads TINKLET_KEY_SOURCE, WAYLAND_DISPLAY, XDG_SESSION_TYPE, DISPLAY and the test-only input
// folder. An unknown TINKLET_KEY_SOURCE is said here, once, on standard error. Leaves the
// session watch to the caller (session::watch_login_session on Linux).
ListenerEnvironment read_listener_environment();

} // namespace quillet
