#pragma once
// Runs the real program for the whole-program tests and the system benchmark: the built
// executable in a folder of its own (data folder, configuration folder, runtime folder,
// captured output), stopped by its PID when done; and the parts of the session the tests look
// at: the log, the panel's window on the X server, the null sink's monitor and XTest keys.

#include "tests/support/eventually.h"
#include "tests/support/spawn.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace tinklet::system_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline bool session_available() {
    return std::getenv("DISPLAY") && std::getenv("PULSE_SERVER") &&
           std::getenv("DBUS_SESSION_BUS_ADDRESS");
}

// The shared wait, with the time the whole program may take on a loaded machine (a full
// parallel test run) to start, show a window or stop.
template <class F> bool eventually(F done, std::chrono::milliseconds limit = 30s) {
    return ::test_support::eventually(std::move(done), limit, 20ms);
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class Folder {
  public:
    Folder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tinklet-system.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

inline std::filesystem::path built_program() {
    return std::filesystem::path(TINKLET_BINARY_DIR) / "app" / "tinklet";
}

struct Launch {
    std::filesystem::path executable = built_program();
    std::vector<std::string> arguments;
    // Variables set for the program (a value) or removed from its environment (none).
    std::map<std::string, std::optional<std::string>> environment;
};

// One run of the program. Its data folder (TINKLET_DATA_DIR), configuration folder (where the
// start-at-login entry goes) and runtime folder (the one-instance lock) live in `home`, so
// runs of different tests never meet; runs that share `home` are the same user.
class Program {
  public:
    Program(const std::filesystem::path& home, Launch launch) : home_(home) {
        std::filesystem::create_directories(runtime_dir());
        std::filesystem::permissions(runtime_dir(), std::filesystem::perms::owner_all);
        std::map<std::string, std::optional<std::string>> variables;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const auto equals = entry.find('=');
            if (equals != std::string::npos)
                variables[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        variables["TINKLET_DATA_DIR"] = data_dir().string();
        variables["XDG_CONFIG_HOME"] = config_dir().string();
        variables["XDG_RUNTIME_DIR"] = runtime_dir().string();
        for (const char* name : {"TINKLET_SELFTEST", "TINKLET_NO_AUTOSTART", "TINKLET_PIN"})
            variables.erase(name);
        for (auto& [name, value] : launch.environment)
            variables[name] = value;
        std::vector<std::string> env_texts;
        for (auto& [name, value] : variables)
            if (value) env_texts.push_back(name + "=" + *value);
        std::vector<char*> envp;
        for (auto& text : env_texts)
            envp.push_back(text.data());
        envp.push_back(nullptr);

        std::vector<std::string> args{launch.executable.string()};
        args.insert(args.end(), launch.arguments.begin(), launch.arguments.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string output = output_path().string();
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        started_ = Clock::now();
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() { stop(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    Clock::time_point started() const { return started_; }
    std::filesystem::path data_dir() const { return home_ / "data"; }
    std::filesystem::path config_dir() const { return home_ / "config"; }
    std::filesystem::path runtime_dir() const { return home_ / "runtime"; }
    std::filesystem::path output_path() const { return home_ / "output.txt"; }
    std::string output() const { return read_text(output_path()); }

    // The log's messages, without their times.
    std::vector<std::string> log_messages() const {
        std::vector<std::string> messages;
        std::istringstream in(read_text(data_dir() / "tinklet.log"));
        for (std::string line; std::getline(in, line);) {
            const auto space = line.find(' ');
            messages.push_back(space == std::string::npos ? line : line.substr(space + 1));
        }
        return messages;
    }
    // The first logged message that starts with `prefix`.
    std::optional<std::string> logged(std::string_view prefix) const {
        for (auto& m : log_messages())
            if (m.starts_with(prefix)) return m;
        return std::nullopt;
    }
    bool wait_for_log(std::string_view prefix, std::chrono::milliseconds limit = 30s) const {
        return eventually([&] { return logged(prefix).has_value(); }, limit);
    }

    bool running() {
        reap();
        return pid_ > 0 && !status_;
    }
    // The exit status once the process has ended within the limit (a signal counts as 128 +
    // its number).
    std::optional<int> wait_exit(std::chrono::milliseconds limit = 30s) {
        eventually([&] { return !running(); }, limit);
        return status_;
    }
    void stop() {
        if (!running()) return;
        ::kill(pid_, SIGTERM);
        if (!wait_exit(10s)) {
            ::kill(pid_, SIGKILL);
            wait_exit(10s);
        }
    }

  private:
    void reap() {
        if (pid_ <= 0 || status_) return;
        int raw = 0;
        if (::waitpid(pid_, &raw, WNOHANG) == pid_)
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }

    std::filesystem::path home_;
    pid_t pid_ = -1;
    Clock::time_point started_;
    std::optional<int> status_;
};

// The X server of the session: the program's top-level windows and injected keys.
// The server is shared with other tests, whose windows may be destroyed or unmapped between
// listing them and reading them: those errors make the request fail instead of ending the
// process, as Xlib's default handler would.
class XSession {
  public:
    XSession() : display_(XOpenDisplay(nullptr)) {
        previous_handler_ = XSetErrorHandler(&XSession::on_error);
        if (previous_handler_ != &XSession::on_error) previous() = previous_handler_;
    }
    ~XSession() {
        if (display_) XCloseDisplay(display_);
        XSetErrorHandler(previous_handler_);
    }
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;
    bool ok() const { return display_ != nullptr; }

    // The viewable top-level window of the process with that PID (the panel: the program has
    // no other window), or none.
    std::optional<Window> viewable_window_of(pid_t pid) {
        const Atom wm_pid = XInternAtom(display_, "_NET_WM_PID", True);
        if (wm_pid == None) return std::nullopt;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        std::optional<Window> found;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
            return std::nullopt;
        for (unsigned i = 0; i < count && !found; ++i) {
            if (window_pid(children[i], wm_pid) != pid) continue;
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display_, children[i], &attributes) &&
                attributes.map_state == IsViewable)
                found = children[i];
        }
        if (children) XFree(children);
        return found;
    }

    // True once the window shows more than one colour: something has been painted.
    bool painted(Window window) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, window, &attributes)) return false;
        XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image == nullptr) return false;
        const unsigned long first = XGetPixel(image, 0, 0);
        bool varied = false;
        for (int y = 0; y < image->height && !varied; y += 4)
            for (int x = 0; x < image->width && !varied; x += 4)
                varied = XGetPixel(image, x, y) != first;
        XDestroyImage(image);
        return varied;
    }

    // Presses or releases the key with that Linux input code.
    void key(unsigned linux_code, bool down) {
        XTestFakeKeyEvent(display_, linux_code + 8, down ? True : False, CurrentTime);
        XSync(display_, False);
    }

  private:
    using ErrorHandler = int (*)(Display*, XErrorEvent*);
    static ErrorHandler& previous() {
        static ErrorHandler handler = nullptr;
        return handler;
    }
    static int on_error(Display* display, XErrorEvent* error) {
        if (error->error_code == BadWindow || error->error_code == BadDrawable ||
            error->error_code == BadMatch)
            return 0;
        return previous() ? previous()(display, error) : 0;
    }

    pid_t window_pid(Window window, Atom wm_pid) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        pid_t pid = -1;
        if (XGetWindowProperty(display_, window, wm_pid, 0, 1, False, XA_CARDINAL, &type, &format,
                               &items, &after, &data) == Success &&
            data != nullptr && items == 1 && format == 32)
            pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        if (data) XFree(data);
        return pid;
    }

    Display* display_;
    ErrorHandler previous_handler_ = nullptr;
};

// Records a null sink's monitor with parec (mono, 16 bit, 48 kHz) and notes when the first
// sample above the threshold arrives after each arm(). The sink is on the session's sound
// server, or on the one a server address names.
class SinkRecorder {
  public:
    static constexpr int RATE = 48000;

    explicit SinkRecorder(std::string sink, const std::string& server = {}) {
        std::vector<std::string> args{"parec",
                                      "--device=" + sink + ".monitor",
                                      "--raw",
                                      "--format=s16le",
                                      "--channels=1",
                                      "--rate=48000",
                                      "--latency-msec=10"};
        if (!server.empty()) args.push_back("--server=" + server);
        const auto parec = ::test_support::spawn_reading_output(std::move(args));
        if (parec.output < 0) return;
        pid_ = parec.pid;
        fd_ = parec.output;
        reader_ = std::thread([this] { read_loop(); });
    }
    ~SinkRecorder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    SinkRecorder(const SinkRecorder&) = delete;
    SinkRecorder& operator=(const SinkRecorder&) = delete;

    bool ok() const { return pid_ > 0; }
    std::uint64_t samples() const { return samples_.load(); }
    // The recorder has started delivering and gone quiet for a moment.
    bool wait_until_flowing() {
        return eventually([&] { return samples() > RATE; }, 20s);
    }
    // Starts looking for sound from now on.
    void arm(int threshold = 300) {
        std::lock_guard lock(mutex_);
        threshold_ = threshold;
        heard_at_.reset();
        peak_ = 0;
        armed_ = true;
    }
    std::optional<Clock::time_point> heard_at() {
        std::lock_guard lock(mutex_);
        return heard_at_;
    }
    int peak() {
        std::lock_guard lock(mutex_);
        return peak_;
    }

  private:
    void read_loop() {
        std::int16_t buffer[256];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return;
            const auto now = Clock::now();
            const auto count = static_cast<std::size_t>(n) / sizeof(std::int16_t);
            samples_ += count;
            std::lock_guard lock(mutex_);
            if (!armed_) continue;
            for (std::size_t i = 0; i < count; ++i) {
                const int v = std::abs(static_cast<int>(buffer[i]));
                if (v > peak_) peak_ = v;
                if (v > threshold_ && !heard_at_) heard_at_ = now;
            }
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::atomic<std::uint64_t> samples_{0};
    std::mutex mutex_;
    bool armed_ = false;
    int threshold_ = 300;
    int peak_ = 0;
    std::optional<Clock::time_point> heard_at_;
};

} // namespace tinklet::system_test
