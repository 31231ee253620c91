// Prints how long the desktop layer takes from the program's start to the setup callback and
// to the first page loaded, and the memory of the program and of WebKit's processes once the
// page has loaded. Run it inside the private session:
//   scripts/testenv build/bench/platform/desktop/desktop_startup_bench
// Without arguments it starts itself five times (each start is a fresh process) and prints
// every run and the medians.

#include "tests/platform/desktop/test_frontend.h"
#include "tests/support/child_processes.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using namespace platform::desktop;
using Clock = std::chrono::steady_clock;

// Resident and proportional set sizes of a process, in KiB.
struct Memory {
    // Rss counts a page shared with other processes in full, while Pss divides it among the
    // processes that map it, so only Pss can be added up over several processes.
    long rss_kib = 0;
    long pss_kib = 0;
};

// Takes a PID in decimal or "self", since the text becomes a directory name under /proc. If the
// file can't be read, the loop never runs and both figures stay 0.
Memory memory_of(const std::string& pid) {
    Memory m;
    std::ifstream in("/proc/" + pid + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        long value = 0;
        if (!(fields >> key >> value)) continue; // the header line
        if (key == "Rss:") m.rss_kib = value;
        if (key == "Pss:") m.pss_kib = value;
    }
    return m;
}

std::string read_first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

struct Child {
    std::string name;
    Memory memory;
};

// The processes that WebKit started for this program (direct children).
std::vector<Child> children() {
    std::vector<Child> found;
    for (pid_t pid : ::test_support::child_processes(getpid())) {
        const std::string id = std::to_string(pid);
        // A child that ends between the listing and these reads gives an empty name and zero sizes
        // instead of an error.
        found.push_back({read_first_line("/proc/" + id + "/comm"), memory_of(id)});
    }
    return found;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Runs the app once in this process and returns its exit code. The clock starts on entry, so the
// loading of the executable before main is not in the figures.
int measure_once() {
    const auto start = Clock::now();
    // The default value, the clock's epoch, stands for "not reached"; the check after the run
    // relies on it for at_loaded.
    Clock::time_point at_setup{}, at_loaded{};
    auto app = Builder()
                   .setup([&](const AppHandle&) -> platform::Result<void> {
                       at_setup = Clock::now();
                       return {};
                   })
                   .invoke_handler([&](const Invocation& call, const AppHandle& handle) {
                       if (call.name != "loaded") return false;
                       // The time is taken before the reply and the exit request, so neither
                       // counts towards the load time.
                       at_loaded = Clock::now();
                       call.reply.resolve("null");
                       handle.exit(0);
                       return true;
                   })
                   .build(platform::desktop::test_support::test_context("loaded"));
    if (!app) {
        std::fprintf(stderr, "could not start: %s\n", app.error().c_str());
        return 1;
    }
    Memory program{};
    std::vector<Child> webkit;
    int code = app->run([&](const AppHandle&, const RunEvent& event) {
        if (event.kind != RunEventKind::Exit) return;
        program = memory_of("self");
        webkit = children();
    });
    if (code != 0 || at_loaded == Clock::time_point{}) return 1;
    // The parent process reads the two times back with sscanf, so the start of this line must keep
    // matching the pattern in main.
    std::printf("setup %.1f ms  loaded %.1f ms  program rss %ld KiB pss %ld KiB",
                ms(at_setup - start), ms(at_loaded - start), program.rss_kib, program.pss_kib);
    for (const auto& c : webkit)
        std::printf("  %s rss %ld KiB pss %ld KiB", c.name.c_str(), c.memory.rss_kib,
                    c.memory.pss_kib);
    std::printf("\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs an X display: run it under scripts/testenv\n");
        return 1;
    }
    if (argc > 1 && std::strcmp(argv[1], "--once") == 0) return measure_once();

    std::vector<double> setup, loaded;
    for (int run = 0; run < 5; ++run) {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) return 1;
        pid_t child = fork();
        if (child == 0) {
            dup2(pipe_fds[1], STDOUT_FILENO);
            close(pipe_fds[0]);
            execl("/proc/self/exe", argv[0], "--once", static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit leaves the stdio buffer copied by fork unflushed,
            // so earlier runs' lines are not printed twice.
            _exit(127);
        }
        // The parent's copy of the write end has to go, or the read loop below would never see end
        // of file.
        close(pipe_fds[1]);
        std::string out;
        char buffer[4096];
        ssize_t n;
        // Draining the pipe before waitpid keeps a child with much output from blocking on a full
        // pipe while the parent waits for it.
        while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, std::size_t(n));
        close(pipe_fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        std::printf("run %d: %s", run + 1, out.c_str());
        double s = 0, l = 0;
        // A run without both times is left out of the medians.
        if (std::sscanf(out.c_str(), "setup %lf ms  loaded %lf ms", &s, &l) == 2) {
            setup.push_back(s);
            loaded.push_back(l);
        }
    }
    if (setup.empty()) return 1;
    std::sort(setup.begin(), setup.end());
    std::sort(loaded.begin(), loaded.end());
    // With five runs the index is 2, the third smallest; with four it is also 2, the upper of the
    // middle pair. Each list is sorted by itself, so the two medians can come from different runs.
    std::printf("median: setup %.1f ms, first page loaded %.1f ms (%zu runs)\n",
                setup[setup.size() / 2], loaded[loaded.size() / 2], setup.size());
    return 0;
}
