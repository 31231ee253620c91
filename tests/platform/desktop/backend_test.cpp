// In a Wayland session that has an X server beside it (XWayland), the toolkit must take its X11
// backend: only there can the panel be placed beside the tray, kept above the other windows
// and kept off the task bar. Without an X server it still opens on Wayland. A real Wayland
// compositor (Weston, headless) makes the choice a real one; Xvfb stands for XWayland.

#include "tests/platform/desktop/page_harness.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace platform::desktop {
namespace {

using namespace std::chrono_literals;
using test_support::test_context;

// Weston on a socket of its own in XDG_RUNTIME_DIR, stopped by its PID. Ready once a client
// has connected to it and had a round trip answered; otherwise error() says what went wrong.
class HeadlessWeston {
  public:
    HeadlessWeston() {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime == nullptr) {
            error_ = "no XDG_RUNTIME_DIR for its socket";
            return;
        }
        socket_ = "tinklet-wayland-" + std::to_string(::getpid());
        std::string socket_arg = "--socket=" + socket_;
        std::string backend = "--backend=headless-backend.so";
        std::string shell = "--shell=kiosk-shell.so";
        std::string program = "weston";
        char* argv[] = {program.data(), backend.data(), shell.data(), socket_arg.data(), nullptr};
        if (::posix_spawnp(&pid_, "weston", nullptr, nullptr, argv, environ) != 0) {
            pid_ = -1;
            error_ = "weston cannot be started";
            return;
        }
        const auto socket_path = std::filesystem::path(runtime) / socket_;
        for (int i = 0; i < 250 && !std::filesystem::exists(socket_path); ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                error_ = "weston ended at start with status " +
                         std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                         " (its output is above)";
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
        wl_display* client = wl_display_connect(socket_.c_str());
        if (client == nullptr) {
            error_ = "no compositor answers on " + socket_path.string();
            return;
        }
        ready_ = wl_display_roundtrip(client) >= 0;
        if (!ready_) error_ = "the compositor on " + socket_path.string() + " does not answer";
        wl_display_disconnect(client);
    }
    ~HeadlessWeston() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    HeadlessWeston(const HeadlessWeston&) = delete;
    HeadlessWeston& operator=(const HeadlessWeston&) = delete;
    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }
    const std::string& socket() const { return socket_; }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string socket_;
    std::string error_;
};

// The name of the toolkit's display in a Wayland session, with or without the X server.
std::string backend_in_wayland_session(bool with_x_server) {
    HeadlessWeston weston;
    if (!weston.ready()) return "no Wayland compositor: " + weston.error();
    ::setenv("WAYLAND_DISPLAY", weston.socket().c_str(), 1);
    ::setenv("XDG_SESSION_TYPE", "wayland", 1);
    ::unsetenv("GDK_BACKEND");
    if (!with_x_server) ::unsetenv("DISPLAY");
    auto app = Builder().build(test_context("none"));
    if (!app.ok()) return "no display: " + app.error();
    GdkDisplay* display = gdk_display_get_default();
    if (GDK_IS_X11_DISPLAY(display)) return "x11";
    if (GDK_IS_WAYLAND_DISPLAY(display)) return "wayland";
    return G_OBJECT_TYPE_NAME(display);
}

// Weston installed; whether it comes up is the test's to find out (a compositor that does not
// is a failure, not a skip).
bool weston_installed() {
    gchar* path = g_find_program_in_path("weston");
    const bool found = path != nullptr;
    g_free(path);
    return found;
}

#define REQUIRE_WESTON()                                                                           \
    if (!weston_installed()) GTEST_SKIP() << "needs weston (headless) for a Wayland compositor"

TEST(Backend, InAWaylandSessionWithAnXServerTheWindowsOpenOnX11) {
    REQUIRE_DISPLAY();
    REQUIRE_WESTON();
    EXPECT_EQ(backend_in_wayland_session(true), "x11");
}

TEST(Backend, InAWaylandSessionWithoutAnXServerTheyOpenOnWayland) {
    REQUIRE_DISPLAY();
    REQUIRE_WESTON();
    EXPECT_EQ(backend_in_wayland_session(false), "wayland");
}

} // namespace
} // namespace platform::desktop
