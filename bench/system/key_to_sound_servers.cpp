// Key to sound from outside on both sound servers, in one run: an XTest key to the first loud
// sample read from the null sink's monitor (parec, 10 ms), for the whole program (marimba, a
// sharp attack) and for a bare XI2 + libpulse client with the same buffer and the same
// minimum request and quantum (bench_bare_key_client), first on the session's PulseAudio
// server, then on a private PipeWire pulse server (pipewire, wireplumber, pipewire-pulse) with
// a 48 kHz null sink. Also on PipeWire: the bare client without its quantum, which the server
// raises to its own minimum. Prints median and 95th percentile of each, and the buffer as the
// server reports it: the sink's configured latency on PulseAudio, the stream's node.latency
// (its quantum) on PipeWire. Asserts nothing.
//   scripts/testenv build/bench/system/bench_key_to_sound_servers [keys]
#include "app/log.h"
#include "bench/system/key_trial.h"
#include "tests/platform/audio/pipewire_helpers.h"

#include <algorithm>
#include <cstdio>
#include <poll.h>

using namespace tinklet::system_test;

namespace {

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

// The stream buffer the server reports for the process's stream while it plays.
std::string reported_buffer(const std::string& server, const std::string& sink, pid_t pid) {
    const auto inputs = tinklet_test::parse_sink_inputs(
        tinklet_test::pactl_output_on(server, {"list", "sink-inputs"}));
    for (const auto& input : inputs) {
        const auto owner = input.properties.find("application.process.id");
        if (owner == input.properties.end() || owner->second != std::to_string(pid)) continue;
        const auto latency = input.properties.find("node.latency");
        if (latency != input.properties.end()) return "quantum " + latency->second;
        const long usec = tinklet_test::configured_latency_usec(
            tinklet_test::pactl_output_on(server, {"list", "sinks"}), sink);
        char text[64];
        std::snprintf(text, sizeof text, "sink configured %.2f ms",
                      static_cast<double>(usec) / 1e3);
        return text;
    }
    return "no stream listed";
}

// The bare client, started with its output on a pipe; stopped by its PID.
class BareClient {
  public:
    BareClient(const std::string& server, bool name_quantum) {
        std::vector<std::string> args{"env", "PULSE_SERVER=" + server, BARE_CLIENT};
        if (!name_quantum) args.push_back("--no-quantum");
        const auto spawned = ::test_support::spawn_reading_output(std::move(args));
        pid_ = spawned.pid;
        fd_ = spawned.output;
    }
    ~BareClient() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;

    // Waits for its "ready".
    bool ready() {
        pollfd p{fd_, POLLIN, 0};
        char line[16] = {};
        return ::poll(&p, 1, 10000) == 1 && ::read(fd_, line, sizeof line - 1) > 0 &&
               std::string_view(line).starts_with("ready");
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

struct Figures {
    std::string who;
    std::vector<double> ms;
    std::string buffer;
};

// Types keys one at a time while the subject's stream keeps running, and times each from the
// key to the first loud sample on the sink's monitor.
Figures measure(XSession& x, SinkRecorder& recorder, const std::string& who, int keys,
                const std::function<std::string()>& buffer) {
    Figures f{who, {}, ""};
    auto trial = [&](unsigned code) { return time_key_to_sound(x, recorder, code); };
    trial(30); // wakes a paused stream; not counted
    std::this_thread::sleep_for(1s);
    for (int i = 0; i < keys; ++i) {
        // Different points of the buffer period; never 5 s of silence, so the stream runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(250 + (i * 37) % 200));
        if (auto t = trial(i % 2 ? 30 : 38)) f.ms.push_back(*t);
        if (i == keys / 2) f.buffer = buffer();
    }
    return f;
}

void print(const Figures& f, int keys) {
    if (f.ms.empty()) {
        std::printf("  %-44s nothing heard\n", f.who.c_str());
        return;
    }
    std::printf("  %-44s median %6.2f ms   p95 %6.2f ms   (%zu of %d keys)   %s\n", f.who.c_str(),
                percentile(f.ms, 0.5), percentile(f.ms, 0.95), f.ms.size(), keys, f.buffer.c_str());
}

// The program and the bare clients on one server, each on its own.
void on_server(XSession& x, const std::string& server, const std::string& sink,
               bool also_bare_default, int keys) {
    SinkRecorder recorder(sink, server);
    if (!recorder.ok() || !recorder.wait_until_flowing()) {
        std::printf("  the sink's monitor could not be recorded\n");
        return;
    }
    std::vector<Figures> all;
    {
        Folder home;
        write_text(home / "data" / "settings.json",
                   R"({"welcomed": true, "autostart_set": true, "instrument": "marimba"})");
        Launch launch;
        launch.arguments = {"--autostart"}; // the panel stays hidden
        launch.environment["TINKLET_NO_AUTOSTART"] = "1";
        launch.environment["PULSE_SERVER"] = server;
        Program program(home.path(), launch);
        if (!program.wait_for_log(app::LOG_LISTENER_INSTALLED)) {
            std::printf("  the program did not start\n%s", program.output().c_str());
            return;
        }
        std::this_thread::sleep_for(1s);
        all.push_back(measure(x, recorder, "the program", keys,
                              [&] { return reported_buffer(server, sink, program.pid()); }));
    }
    for (bool name_quantum : {true, false}) {
        if (!name_quantum && !also_bare_default) continue;
        BareClient bare(server, name_quantum);
        if (!bare.ready()) {
            std::printf("  the bare client did not start\n");
            continue;
        }
        std::this_thread::sleep_for(1s);
        all.push_back(measure(x, recorder,
                              name_quantum ? "bare client, same buffer and quantum"
                                           : "bare client, no quantum named",
                              keys, [&] { return reported_buffer(server, sink, bare.pid()); }));
    }
    for (const auto& f : all)
        print(f, keys);
    if (all.size() >= 2 && !all[0].ms.empty() && !all[1].ms.empty())
        std::printf("  the program minus the bare client: median %+.2f ms\n",
                    percentile(all[0].ms, 0.5) - percentile(all[1].ms, 0.5));
}

} // namespace

int main(int argc, char** argv) {
    const int keys = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!session_available()) {
        std::printf("needs DISPLAY, PULSE_SERVER and a session bus: run inside scripts/testenv\n");
        return 1;
    }
    XSession x;
    if (!x.ok()) {
        std::printf("no X display\n");
        return 1;
    }
    std::printf("key to sound (XTest key to the first loud sample on the null sink's monitor, "
                "recording included)\n");
    const char* sink = std::getenv("TINKLET_TEST_SINK");
    std::printf("PulseAudio (the session's server, 48 kHz null sink):\n");
    on_server(x, std::getenv("PULSE_SERVER"), sink ? sink : "tinklet_a", false, keys);

    if (!tinklet_test::PrivatePipeWire::installed()) {
        std::printf("PipeWire: not installed (scripts/setup installs it)\n");
        return 1;
    }
    tinklet_test::PrivatePipeWire pipewire({{"speaker", 48000}});
    if (!pipewire.ready()) {
        std::printf("PipeWire: its pulse server did not come up\n");
        return 1;
    }
    const std::string info = tinklet_test::pactl_output_on(pipewire.server(), {"info"});
    const auto name = info.find("Server Name: ");
    std::printf("%s (a private server, 48 kHz null sink):\n",
                name == std::string::npos
                    ? "PipeWire"
                    : info.substr(name + 13, info.find('\n', name) - name - 13).c_str());
    on_server(x, pipewire.server(), "speaker", true, keys);
    return 0;
}
