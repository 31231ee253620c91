// Figures of the whole program in a private session (run it through bench/system/run, which
// makes one with scripts/testenv): the time from exec to the tray item and to the panel's first
// paint, the time from an injected key to sound on the null sink's monitor, the memory, threads
// and CPU of the program and its web-view processes at rest (the panel never opened, and opened
// once and then hidden past the page's release time), and the time from a tray click to the
// panel's first paint with its page alive and with the page made anew. Prints the figures;
// asserts nothing. TINKLET_BENCH_PROGRAM names another build of the program to measure.
#include "app/panel_window.h"
#include "bench/system/key_trial.h"
#include "platform/desktop/page_out.h"
#include "tests/support/child_processes.h"
#include "tests/support/tray_host.h"
#include "tests/system/program.h"

#include <algorithm>
#include <cstdio>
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
    long anon_kib = 0; // anonymous pages: what PSS holds whatever other processes map
    long threads = 0;
    unsigned long long cpu_ticks = 0;
};

std::string field_line(const std::string& text, const std::string& key) {
    const auto at = text.find(key);
    if (at == std::string::npos) return "";
    return text.substr(at + key.size(), text.find('\n', at) - at - key.size());
}

// The process and everything it started (the web view's processes), from /proc.
std::vector<ProcessFigures> process_tree(pid_t root) {
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (pid_t child : test_support::child_processes(tree[i]))
            tree.push_back(child);

    std::vector<ProcessFigures> figures;
    for (pid_t pid : tree) {
        const std::string base = "/proc/" + std::to_string(pid);
        ProcessFigures f{pid, read_text(base + "/comm")};
        if (!f.name.empty() && f.name.back() == '\n') f.name.pop_back();
        const std::string status = read_text(base + "/status");
        f.rss_kib = std::atol(field_line(status, "VmRSS:").c_str());
        f.threads = std::atol(field_line(status, "Threads:").c_str());
        const std::string rollup = read_text(base + "/smaps_rollup");
        f.pss_kib = std::atol(field_line(rollup, "Pss:").c_str());
        f.anon_kib = std::atol(field_line(rollup, "Pss_Anon:").c_str());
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

// The build to measure: this tree's, or another one named by TINKLET_BENCH_PROGRAM.
std::filesystem::path measured_program() {
    const char* other = std::getenv("TINKLET_BENCH_PROGRAM");
    return other != nullptr && *other != '\0' ? std::filesystem::path(other) : built_program();
}

// The page's release time, shortened for the bench (the program's own is minutes).
constexpr auto SHORT_RELEASE = 3s;
// How long after a release the program pages WebKit's files out.
using platform::desktop::PAGE_OUT_DELAY;

Launch hidden_panel_launch(const Folder& home) {
    // Started at login after the welcome notice was dismissed: the panel stays hidden.
    write_text(home / "data" / "settings.json", R"({"welcomed": true, "autostart_set": true})");
    Launch launch;
    launch.executable = measured_program();
    launch.arguments = {"--autostart"};
    launch.environment["TINKLET_NO_AUTOSTART"] = "1";
    launch.environment[app::PAGE_RELEASE_VARIABLE] = std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(SHORT_RELEASE).count());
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
        launch.executable = measured_program();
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

// Memory and threads of every process of the tree now, then the CPU each uses over 60 s.
void rest_figures(const Program& program, const char* what) {
    const auto before = process_tree(program.pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(60s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto after = process_tree(program.pid());
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::printf("at rest, %s (memory and threads at the start of the %.0f s, CPU over them):\n",
                what, seconds);
    long rss = 0, pss = 0, own = 0, threads = 0;
    double total = 0;
    for (const auto& p : before) {
        double used = 0;
        for (const auto& a : after)
            if (a.pid == p.pid)
                used = static_cast<double>(a.cpu_ticks - std::min(p.cpu_ticks, a.cpu_ticks)) / tick;
        std::printf(
            "  %-16s pid %-7d RSS %6.1f MiB  PSS %6.1f MiB  anonymous %6.1f MiB  threads %3ld  "
            "CPU %.3f %% of one core\n",
            p.name.c_str(), p.pid, mib(p.rss_kib), mib(p.pss_kib), mib(p.anon_kib), p.threads,
            100.0 * used / seconds);
        rss += p.rss_kib;
        pss += p.pss_kib;
        own += p.anon_kib;
        threads += p.threads;
        total += used;
    }
    std::printf("  %-16s %-11s RSS %6.1f MiB  PSS %6.1f MiB  anonymous %6.1f MiB  threads %3ld  "
                "CPU %.3f %% of one core\n",
                "whole tree", "", mib(rss), mib(pss), mib(own), threads, 100.0 * total / seconds);
}

// Memory of every process of the tree now.
void memory_figures(const Program& program, const char* what) {
    long rss = 0, pss = 0;
    for (const auto& p : process_tree(program.pid())) {
        rss += p.rss_kib;
        pss += p.pss_kib;
    }
    std::printf("%s: whole tree RSS %.1f MiB, PSS %.1f MiB\n", what, mib(rss), mib(pss));
}

// Clicks the tray icon and waits for the panel's first paint: the milliseconds from the click,
// or none when it did not appear within 10 s.
std::optional<double> click_to_paint(XSession& x, TrayHost& tray, const Program& program) {
    const auto clicked = Clock::now();
    if (!tray.activate(program.pid(), 1800, 1060)) return std::nullopt;
    std::optional<Window> window;
    while (Clock::now() - clicked < 10s) {
        if (!window) window = x.viewable_window_of(program.pid());
        if (window && x.painted(*window)) return ms(Clock::now() - clicked);
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

bool click_to_hide(XSession& x, TrayHost& tray, const Program& program) {
    if (!tray.activate(program.pid(), 1800, 1060)) return false;
    return eventually([&] { return !x.viewable_window_of(program.pid()); }, 10s);
}

void print_times(const char* what, const std::vector<double>& v) {
    if (v.empty()) {
        std::printf("tray click to first paint, %s: never painted\n", what);
        return;
    }
    std::string all;
    for (double t : v)
        all += (all.empty() ? "" : ", ") + std::to_string(static_cast<int>(t + 0.5));
    std::printf("tray click to first paint, %s: median %.0f ms, max %.0f ms (%s ms)\n", what,
                median(v), *std::max_element(v.begin(), v.end()), all.c_str());
}

void footprint_figures(XSession& x, TrayHost& tray) {
    {
        Folder home;
        Program program(home.path(), hidden_panel_launch(home));
        if (!program.wait_for_log("keyboard listener installed")) {
            std::printf("rest: the program did not start\n%s", program.output().c_str());
            return;
        }
        std::this_thread::sleep_for(25s); // the stream has paused after its silence
        rest_figures(program, "the panel never opened");
    }
    {
        Folder home;
        Program program(home.path(), hidden_panel_launch(home));
        if (!program.wait_for_log("keyboard listener installed") ||
            !eventually([&] { return tray.has_item_of(program.pid()); })) {
            std::printf("rest: the program did not start\n%s", program.output().c_str());
            return;
        }
        std::vector<double> alive, anew;
        if (auto t = click_to_paint(x, tray, program)) anew.push_back(*t);
        for (int round = 0; round < 5; ++round) {
            std::this_thread::sleep_for(500ms);
            if (!click_to_hide(x, tray, program)) break;
            std::this_thread::sleep_for(1s);
            if (auto t = click_to_paint(x, tray, program)) alive.push_back(*t);
        }
        for (int round = 0; round < 3; ++round) {
            std::this_thread::sleep_for(500ms);
            if (!click_to_hide(x, tray, program)) break;
            std::this_thread::sleep_for(SHORT_RELEASE + 3s); // released, its processes gone
            if (auto t = click_to_paint(x, tray, program)) anew.push_back(*t);
        }
        print_times("page alive", alive);
        print_times("page made anew (the first show, then after each release)", anew);
        // WebKit's files are paged out 15 s after a release unless a page is alive then: the
        // releases above have all had their turn once the panel has stayed open that long.
        std::this_thread::sleep_for(PAGE_OUT_DELAY + 1s);
        click_to_hide(x, tray, program);
        std::this_thread::sleep_for(SHORT_RELEASE + 2s);
        memory_figures(program, "page released, WebKit's files not yet paged out");
        std::this_thread::sleep_for(PAGE_OUT_DELAY);
        rest_figures(program, "the panel opened, then hidden past the page's release time");
    }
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
    auto trial = [&](unsigned code) { return time_key_to_sound(x, recorder, code); };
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

int main(int argc, char** argv) {
    // "footprint" measures only the figures at rest and the tray clicks.
    const bool only_footprint = argc > 1 && std::string_view(argv[1]) == "footprint";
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
    if (!only_footprint) start_up_figures(x);
    TrayHost tray; // the tray stays for the rest, as on a desktop
    if (!only_footprint) latency_figures(x);
    footprint_figures(x, tray);
    return 0;
}
