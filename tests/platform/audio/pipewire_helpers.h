#pragma once
// PipeWire's PulseAudio server for a test of its own: pipewire, wireplumber and pipewire-pulse
// run as plain processes with a private runtime folder, home and session bus (wireplumber
// does not stay without one), with null sinks loaded through pactl. Every process is started
// by PID and stopped by PID; the test session's PulseAudio server stays untouched.

#include "tests/platform/audio/pulse_helpers.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tinklet_test {

class PrivatePipeWire {
  public:
    // True when the three programs are installed (scripts/setup installs them).
    static bool installed() {
        for (const char* program : {"pipewire", "wireplumber", "pipewire-pulse"})
            if (run({"sh", "-c", std::string("command -v ") + program}, {}) != 0) return false;
        return true;
    }

    // The null sinks (name, rate); the first is made the default.
    explicit PrivatePipeWire(const std::vector<std::pair<std::string, std::uint32_t>>& sinks) {
        char pattern[] = "/tmp/tinklet-pipewire.XXXXXX";
        dir_ = mkdtemp(pattern);
        std::filesystem::create_directories(dir_ + "/home");
        std::filesystem::create_directories(dir_ + "/runtime");
        chmod((dir_ + "/runtime").c_str(), 0700);
        const std::string bus = "unix:path=" + dir_ + "/bus";
        pids_.push_back(
            spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus}, {}));
        for (int i = 0; i < 100 && !std::filesystem::exists(dir_ + "/bus"); ++i)
            std::this_thread::sleep_for(50ms);
        const std::vector<std::string> env = {"HOME=" + dir_ + "/home",
                                              "XDG_RUNTIME_DIR=" + dir_ + "/runtime",
                                              "DBUS_SESSION_BUS_ADDRESS=" + bus,
                                              "PULSE_SERVER",
                                              "PIPEWIRE_RUNTIME_DIR",
                                              "DISPLAY"};
        pids_.push_back(spawn({"pipewire"}, env));
        for (int i = 0; i < 100 && !std::filesystem::exists(dir_ + "/runtime/pipewire-0"); ++i)
            std::this_thread::sleep_for(50ms);
        pids_.push_back(spawn({"wireplumber"}, env));
        pids_.push_back(spawn({"pipewire-pulse"}, env));
        for (int i = 0; i < 100 && pactl({"info"}) != 0; ++i)
            std::this_thread::sleep_for(100ms);
        for (const auto& [name, rate] : sinks)
            add_sink(name, rate);
        if (sinks.empty()) return;
        // The default is the session manager's choice, made once it runs: set it until the
        // server reports it.
        const std::string wanted = "Default Sink: " + sinks.front().first + "\n";
        ready_ = eventually(
            [&] {
                pactl({"set-default-sink", sinks.front().first});
                return pactl_output({"info"}).find(wanted) != std::string::npos;
            },
            20s, 200ms);
    }
    ~PrivatePipeWire() {
        for (auto pid = pids_.rbegin(); pid != pids_.rend(); ++pid)
            stop(*pid);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    PrivatePipeWire(const PrivatePipeWire&) = delete;
    PrivatePipeWire& operator=(const PrivatePipeWire&) = delete;

    // The server answers and reports the first sink as its default.
    bool ready() const { return ready_; }
    // Its address for PULSE_SERVER.
    std::string server() const { return "unix:" + dir_ + "/runtime/pulse/native"; }

    int add_sink(const std::string& name, std::uint32_t rate) const {
        return pactl({"load-module", "module-null-sink", "sink_name=" + name,
                      "rate=" + std::to_string(rate),
                      "sink_properties=device.description=" + name + "_description"});
    }

    int pactl(const std::vector<std::string>& args) const { return pactl_on(server(), args); }

    std::string pactl_output(const std::vector<std::string>& args) const {
        return pactl_output_on(server(), args);
    }

  private:
    std::string dir_;
    std::vector<pid_t> pids_;
    bool ready_ = false;
};

} // namespace tinklet_test
