#pragma once
// Helpers for tests against a real PulseAudio server: a private server of the test's own
// (for tests that change the default sink, unload sinks or stop the server, so the shared
// server of the test session stays untouched), pactl calls, and a parec recording of a
// sink's monitor. Every process is started here by PID and stopped by PID.

#include "tests/support/eventually.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tinklet_test {

using namespace std::chrono_literals;
using ::test_support::eventually;

// Starts a program with extra environment entries ("NAME=value" sets, a bare "NAME" removes)
// and its stdout to a file; returns its PID.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& stdout_path = "/dev/null") {
    // Everything the child needs is prepared before fork: the test process has threads.
    std::vector<std::string> entries;
    for (const auto& extra : env)
        if (extra.find('=') != std::string::npos) entries.push_back(extra);
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto& extra : env)
            overridden = overridden || extra.substr(0, extra.find('=')) == name;
        if (!overridden) entries.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_copy = argv;
    std::vector<char*> args;
    for (auto& a : arg_copy)
        args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int out = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_WRONLY);
    if (out >= 0) dup2(out, 1);
    if (null >= 0) dup2(null, 2);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
}

// pactl on the sound server at that address (in the C locale, whose listings the tests read):
// its exit status.
inline int pactl_on(const std::string& server, const std::vector<std::string>& args,
                    const std::string& stdout_path = "/dev/null") {
    std::vector<std::string> argv = {"pactl", "--server=" + server};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = spawn(argv, {"LC_ALL=C"}, stdout_path);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What pactl prints on the sound server at that address.
inline std::string pactl_output_on(const std::string& server,
                                   const std::vector<std::string>& args) {
    char pattern[] = "/tmp/tinklet-pactl.XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    pactl_on(server, args, pattern);
    std::ifstream in(pattern);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(pattern);
    return text;
}

// Stops a process started by spawn: SIGTERM, up to 5 s, then SIGKILL.
inline void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(100ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Runs a command to its end with the given environment; returns its exit status.
inline int run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    const pid_t pid = spawn(argv, env);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A sound server of the test's own, with the given null sinks (name, rate); the first is
// the default. server() is its address for PULSE_SERVER.
class PrivatePulse {
  public:
    explicit PrivatePulse(const std::vector<std::pair<std::string, std::uint32_t>>& sinks) {
        char pattern[] = "/tmp/tinklet-pulse.XXXXXX";
        dir_ = mkdtemp(pattern);
        std::filesystem::create_directories(dir_ + "/home");
        std::filesystem::create_directories(dir_ + "/runtime");
        std::filesystem::create_directories(dir_ + "/pulse");
        chmod((dir_ + "/runtime").c_str(), 0700);
        std::vector<std::string> argv = {"pulseaudio",        "-n",
                                         "--daemonize=no",    "--exit-idle-time=-1",
                                         "--use-pid-file=no", "--disable-shm=yes"};
        for (const auto& [name, rate] : sinks) {
            argv.push_back("-L");
            argv.push_back("module-null-sink sink_name=" + name + " rate=" + std::to_string(rate) +
                           " sink_properties=device.description=" + name + "_description");
        }
        argv.push_back("-L");
        argv.push_back("module-native-protocol-unix auth-anonymous=1 socket=" + dir_ +
                       "/pulse/native");
        // Without the session bus: a second server on the same bus would find the server's
        // bus name taken and quit.
        pid_ = spawn(argv, {"HOME=" + dir_ + "/home", "XDG_RUNTIME_DIR=" + dir_ + "/runtime",
                            "DBUS_SESSION_BUS_ADDRESS", "DISPLAY"});
        for (int i = 0; i < 100 && !ready(); ++i)
            std::this_thread::sleep_for(100ms);
        if (!sinks.empty()) pactl({"set-default-sink", sinks.front().first});
    }
    ~PrivatePulse() {
        resume();
        stop(pid_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    std::string server() const { return "unix:" + dir_ + "/pulse/native"; }
    pid_t pid() const { return pid_; }
    bool ready() const { return pactl({"info"}) == 0; }

    int pactl(const std::vector<std::string>& args) const { return pactl_on(server(), args); }

    // What a pactl command prints.
    std::string pactl_output(const std::vector<std::string>& args) const {
        return pactl_output_on(server(), args);
    }

    // Freezes and thaws the server, to show that nothing waits on it for ever.
    void freeze() {
        kill(pid_, SIGSTOP);
        frozen_ = true;
    }
    void resume() {
        if (frozen_) kill(pid_, SIGCONT);
        frozen_ = false;
    }
    void end() {
        resume();
        stop(pid_);
        pid_ = -1;
    }

  private:
    std::string dir_;
    pid_t pid_ = -1;
    bool frozen_ = false;
};

// Records a sink's monitor as 16-bit samples at the given rate into a file: stereo, or the
// channels of a comma-separated channel map (the sink's own, so that the server records
// each channel as it is). A null sink that nobody asks low latency of works in 2 s blocks,
// so the recording asks for 10 ms and the caller waits a little before it plays.
class MonitorRecording {
  public:
    MonitorRecording(const std::string& server, const std::string& sink, std::uint32_t rate,
                     const std::string& channel_map = {}) {
        char pattern[] = "/tmp/tinklet-parec.XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd >= 0) close(fd);
        path_ = pattern;
        std::vector<std::string> argv = {"parec", "--latency-msec=10", "--raw", "--format=s16le"};
        argv.push_back("--rate=" + std::to_string(rate));
        argv.push_back("--device=" + sink + ".monitor");
        if (channel_map.empty()) {
            argv.push_back("--channels=2");
        } else {
            channels_ = 1 + static_cast<std::size_t>(
                                std::count(channel_map.begin(), channel_map.end(), ','));
            argv.push_back("--channels=" + std::to_string(channels_));
            argv.push_back("--channel-map=" + channel_map);
        }
        pid_ = spawn(argv, {"PULSE_SERVER=" + server}, path_);
    }
    ~MonitorRecording() {
        stop(pid_);
        std::filesystem::remove(path_);
    }
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;

    // The largest absolute sample recorded so far.
    int peak() const {
        const auto peaks = channel_peaks();
        return *std::max_element(peaks.begin(), peaks.end());
    }

    // The largest absolute sample recorded so far in each channel.
    std::vector<int> channel_peaks() const {
        std::ifstream in(path_, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<int> peaks(channels_, 0);
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const auto v =
                static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                          (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
            int& peak = peaks[(i / 2) % channels_];
            peak = std::max(peak, std::abs(static_cast<int>(v)));
        }
        return peaks;
    }

    // Waits until the recording holds a sample louder than threshold.
    bool wait_for_sound(int threshold = 100, std::chrono::seconds timeout = 15s) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (peak() > threshold) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

  private:
    std::string path_;
    std::size_t channels_ = 2;
    pid_t pid_ = -1;
};

// One playback stream as `pactl list sink-inputs` shows it.
struct SinkInput {
    std::string sink; // the sink's index
    bool corked = false;
    std::map<std::string, std::string> properties; // values without their quotes
};

// Every playback stream in a `pactl list sink-inputs` listing.
inline std::vector<SinkInput> parse_sink_inputs(const std::string& listing) {
    std::vector<SinkInput> inputs;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Sink Input #")) {
            inputs.emplace_back();
            continue;
        }
        if (inputs.empty()) continue;
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        const std::string text = line.substr(start);
        SinkInput& input = inputs.back();
        if (text.starts_with("Sink: ")) input.sink = text.substr(6);
        if (text.starts_with("Corked: ")) input.corked = text == "Corked: yes";
        const auto equals = text.find(" = \"");
        if (equals != std::string::npos && text.back() == '"')
            input.properties[text.substr(0, equals)] =
                text.substr(equals + 4, text.size() - equals - 5);
    }
    return inputs;
}

// The latency a sink is configured to, in microseconds, from a `pactl list sinks` listing
// ("Latency: 0 usec, configured 2666 usec"), or -1.
inline long configured_latency_usec(const std::string& listing, const std::string& sink) {
    const auto at = listing.find("Name: " + sink + "\n");
    if (at == std::string::npos) return -1;
    const auto configured = listing.find("configured ", at);
    if (configured == std::string::npos || configured > listing.find("\nSink #", at)) return -1;
    return std::atol(listing.c_str() + configured + 11);
}

} // namespace tinklet_test
