// Figures of the whole program in a private session (run it through bench/system/run, which
// makes one with scripts/testenv): the time from exec to the tray item and to the panel's first
// paint, the memory of the program and its web-view processes after 30 s idle, the CPU they use
// over 60 s idle with the panel hidden, and the time from an injected key to sound on the null
// sink's monitor. Prints the figures; asserts nothing.
#include "tests/support/tray_host.h"
#include "tests/system/program.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <unistd.h>

using namespace tinklet::system_test;
using tinklet::testing::TrayHost;

namespace {

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double mib(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct ProcessFigures {
    pid_t pid;
    std::string name;
    long rss_kib = 0;
    long pss_kib = 0;
    unsigned long long cpu_ticks = 0;
};

std::string field_line(const std::string& text, const std::string& key) {
    const auto at = text.find(key);
    if (at == std::string::npos) return "";
    return text.substr(at + key.size(), text.find('\n', at) - at - key.size());
}

// The process and everything it started (the web view's processes), from /proc.
std::vector<ProcessFigures> process_tree(pid_t root) {
    std::map<pid_t, pid_t> parents;
    if (DIR* dir = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(dir)) {
            const pid_t pid = std::atoi(entry->d_name);
            if (pid <= 0) continue;
            const std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
            parents[pid] = std::atoi(field_line(status, "PPid:").c_str());
        }
        ::closedir(dir);
    }
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (auto [pid, parent] : parents)
            if (parent == tree[i]) tree.push_back(pid);

    std::vector<ProcessFigures> figures;
    for (pid_t pid : tree) {
        const std::string base = "/proc/" + std::to_string(pid);
        ProcessFigures f{pid, read_text(base + "/comm")};
        if (!f.name.empty() && f.name.back() == '\n') f.name.pop_back();
        f.rss_kib = std::atol(field_line(read_text(base + "/status"), "VmRSS:").c_str());
        f.pss_kib = std::atol(field_line(read_text(base + "/smaps_rollup"), "Pss:").c_str());
        const std::string stat = read_text(base + "/stat");
        // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string skip;
        for (int i = 3; i < 14; ++i)
            rest >> skip;
        unsigned long long utime = 0, stime = 0;
        rest >> utime >> stime;
        f.cpu_ticks = utime + stime;
        figures.push_back(f);
    }
    return figures;
}

Launch hidden_panel_launch(const Folder& home) {
    // Started at login after the welcome notice was dismissed: the panel stays hidden.
    write_text(home / "data" / "settings.json", R"({"welcomed": true, "autostart_set": true})");
    Launch launch;
    launch.arguments = {"--autostart"};
    launch.environment["TINKLET_NO_AUTOSTART"] = "1";
    return launch;
}

void start_up_figures(XSession& x) {
    constexpr int RUNS = 3;
    std::vector<double> tray_ms, map_ms, paint_ms;
    for (int run = 0; run < RUNS; ++run) {
        TrayHost fresh; // a new watcher per run, so "registered" is this run's
        TrayHost* host = &fresh;
        Folder home;
        Launch launch;
        launch.environment["TINKLET_NO_AUTOSTART"] = "1";
        Program program(home.path(), launch);
        std::optional<Window> window;
        std::optional<Clock::time_point> mapped, painted;
        eventually(
            [&] {
                if (!window) window = x.viewable_window_of(program.pid());
                if (window && !mapped) mapped = Clock::now();
                if (window && !painted && x.painted(*window)) painted = Clock::now();
                return painted && host->registered_at(program.pid());
            },
            30s);
        const auto registered = host->registered_at(program.pid());
        std::printf("start-up run %d: tray item %.0f ms, panel mapped %.0f ms, first paint %.0f ms "
                    "(from exec)\n",
                    run + 1, registered ? ms(*registered - program.started()) : -1.0,
                    mapped ? ms(*mapped - program.started()) : -1.0,
                    painted ? ms(*painted - program.started()) : -1.0);
        if (registered) tray_ms.push_back(ms(*registered - program.started()));
        if (mapped) map_ms.push_back(ms(*mapped - program.started()));
        if (painted) paint_ms.push_back(ms(*painted - program.started()));
    }
    std::printf("start-up median of %d: exec to tray item %.0f ms; exec to panel first paint "
                "%.0f ms (the panel is shown 700 ms after start-up by design; mapped at %.0f ms)\n",
                RUNS, median(tray_ms), median(paint_ms), median(map_ms));
}

void idle_figures() {
    Folder home;
    Program program(home.path(), hidden_panel_launch(home));
    if (!program.wait_for_log("keyboard listener installed")) {
        std::printf("idle: the program did not start\n%s", program.output().c_str());
        return;
    }
    std::this_thread::sleep_for(30s);
    const auto before = process_tree(program.pid());
    long rss = 0, pss = 0;
    std::printf("memory after 30 s idle (panel hidden):\n");
    for (const auto& p : before) {
        std::printf("  %-22s pid %-7d RSS %7.1f MiB  PSS %7.1f MiB\n", p.name.c_str(), p.pid,
                    mib(p.rss_kib), mib(p.pss_kib));
        rss += p.rss_kib;
        pss += p.pss_kib;
    }
    std::printf("  total                  RSS %7.1f MiB  PSS %7.1f MiB\n", mib(rss), mib(pss));

    const auto start = Clock::now();
    std::this_thread::sleep_for(60s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto after = process_tree(program.pid());
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double total = 0;
    std::printf("CPU over %.0f s idle with the panel hidden:\n", seconds);
    for (const auto& p : after) {
        unsigned long long was = 0;
        for (const auto& b : before)
            if (b.pid == p.pid) was = b.cpu_ticks;
        const double used = static_cast<double>(p.cpu_ticks - std::min(was, p.cpu_ticks)) / tick;
        total += used;
        std::printf("  %-22s %.2f s CPU = %.3f %% of one core\n", p.name.c_str(), used,
                    100.0 * used / seconds);
    }
    std::printf("  total                  %.2f s CPU = %.3f %% of one core\n", total,
                100.0 * total / seconds);
}

void latency_figures(XSession& x) {
    const char* sink = std::getenv("TINKLET_TEST_SINK");
    SinkRecorder recorder(sink ? sink : "tinklet_a");
    if (!recorder.ok() || !recorder.wait_until_flowing()) {
        std::printf("latency: the sink's monitor could not be recorded\n");
        return;
    }
    Folder home;
    Program program(home.path(), hidden_panel_launch(home));
    if (!program.wait_for_log("keyboard listener installed")) {
        std::printf("latency: the program did not start\n");
        return;
    }
    std::this_thread::sleep_for(1s);
    // A (30) and L (38): two notes of the layout.
    auto trial = [&](unsigned code) -> std::optional<double> {
        recorder.arm(1000);
        const auto pressed = Clock::now();
        x.key(code, true);
        const bool heard = eventually([&] { return recorder.heard_at().has_value(); }, 5s);
        std::this_thread::sleep_for(150ms);
        x.key(code, false);
        if (!heard) return std::nullopt;
        return ms(*recorder.heard_at() - pressed);
    };
    std::vector<double> paused, running;
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(6500ms); // past 5 s of silence: the stream pauses
        if (auto t = trial(i % 2 ? 30 : 38)) paused.push_back(*t);
    }
    std::this_thread::sleep_for(2s);
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(1500ms); // the stream keeps running between these keys
        if (auto t = trial(i % 2 ? 30 : 38)) running.push_back(*t);
    }
    auto print = [](const char* what, const std::vector<double>& v) {
        if (v.empty()) {
            std::printf("key to sound, %s: nothing heard\n", what);
            return;
        }
        std::printf("key to sound, %s: median %.1f ms, min %.1f ms, max %.1f ms (%zu keys)\n", what,
                    median(v), *std::min_element(v.begin(), v.end()),
                    *std::max_element(v.begin(), v.end()), v.size());
    };
    std::printf("(XTest key to the first loud sample read from the null sink's monitor by parec "
                "with 10 ms latency: the whole path, recording included)\n");
    print("stream paused after silence", paused);
    print("stream running", running);
}

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // figures appear as they are measured
    if (!session_available()) {
        std::printf("needs DISPLAY, PULSE_SERVER and a session bus: run bench/system/run\n");
        return 0;
    }
    XSession x;
    if (!x.ok()) {
        std::printf("no X display\n");
        return 1;
    }
    start_up_figures(x);
    TrayHost tray; // the tray stays for the rest, as on a desktop
    latency_figures(x);
    idle_figures();
    return 0;
}
