// Key to sound on the default PulseAudio sink: the time from the key reaching the engine to
// the first non-silent frame leaving the program's data callback, plus the stream latency
// the server reports at that moment. Prints median and 95th percentile over many presses.
// Then 15 s of steady typing, with the latency the sink was configured to while the stream
// ran (as `pactl list sinks` shows it) and the sound server's CPU share over that stretch.
//   key_to_sound [presses]      (run inside scripts/testenv, or on a desktop)
#include "core/audio/output.h"
#include "core/engine/loading.h"
#include "core/engine/shared_engine.h"
#include "platform/audio/pulse_host.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Forwards to the real engine and notes when rendered sound first passes a threshold.
class TimingLink final : public core::audio::EngineLink {
  public:
    explicit TimingLink(core::engine::SharedEnginePtr engine) : engine_(std::move(engine)) {}

    void render(std::span<float> left, std::span<float> right) override {
        engine_->with([&](core::engine::Engine& e) { e.render(left, right); });
        float peak = 0.0f;
        for (std::size_t i = 0; i < left.size(); ++i)
            peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        const auto now = Clock::now().time_since_epoch().count();
        if (peak > THRESHOLD) {
            last_loud_.store(now);
            if (armed_.exchange(false)) heard_.store(now);
        }
    }
    bool is_silent() override {
        return engine_->with([](core::engine::Engine& e) { return e.is_silent(); });
    }
    void set_sample_rate(std::uint32_t rate) override {
        engine_->with([&](core::engine::Engine& e) { e.set_sample_rate(rate); });
    }
    void cut_typed_notes() override {
        engine_->with([](core::engine::Engine& e) { e.cut_typed_notes(); });
    }

    void arm() {
        heard_.store(0);
        armed_.store(true);
    }
    std::int64_t heard() const { return heard_.load(); }
    std::int64_t last_loud() const { return last_loud_.load(); }

    static constexpr float THRESHOLD = 1e-4f;

  private:
    core::engine::SharedEnginePtr engine_;
    std::atomic<bool> armed_{false};
    std::atomic<std::int64_t> heard_{0};
    std::atomic<std::int64_t> last_loud_{0};
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// The sound server's process, found as the peer of a connection to its socket (PULSE_SERVER
// as unix:PATH, else the runtime folder's pulse/native). Nothing for a remote server.
std::optional<pid_t> server_pid() {
    std::string path;
    if (const char* server = std::getenv("PULSE_SERVER")) {
        path = server;
        if (path.rfind("unix:", 0) != 0) return std::nullopt;
        path.erase(0, 5);
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        path = std::string(runtime) + "/pulse/native";
    } else {
        return std::nullopt;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool found = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                       getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    close(fd);
    if (!found) return std::nullopt;
    return peer.pid;
}

// CPU seconds (user + system) a process has used so far.
std::optional<double> process_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto end_of_name = text.rfind(')');
    if (end_of_name == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(end_of_name + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The latency the server configured the sink to, in microseconds, from `pactl list sinks`.
std::optional<long> sink_configured_latency(const std::string& sink) {
    FILE* pipe = popen("LC_ALL=C pactl list sinks 2>/dev/null", "r");
    if (pipe == nullptr) return std::nullopt;
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        text.append(chunk, n);
    pclose(pipe);
    const auto at = text.find("Name: " + sink + "\n");
    if (at == std::string::npos) return std::nullopt;
    const auto configured = text.find("configured ", at);
    if (configured == std::string::npos || configured > text.find("\nSink #", at))
        return std::nullopt;
    return std::atol(text.c_str() + configured + 11);
}

} // namespace

int main(int argc, char** argv) {
    const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    std::ifstream file(std::string(TINKLET_SOURCE_DIR) + "/resources/soundfont/GeneralUser-GS.sf2",
                       std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    auto font = core::engine::load_soundfont(bytes);
    if (!font.ok()) {
        std::fprintf(stderr, "key_to_sound: %s (run scripts/setup)\n", font.error().c_str());
        return 1;
    }
    auto shared = std::make_shared<core::engine::SharedEngine>(core::engine::Engine(*font, 44100));
    auto link = std::make_shared<TimingLink>(shared);

    auto host = platform::audio::make_pulse_host();
    auto device = host->default_output_device();
    if (!device) {
        std::fprintf(stderr, "key_to_sound: no audio output device (is PULSE_SERVER set?)\n");
        return 1;
    }
    auto failed = std::make_shared<std::atomic<bool>>(false);
    auto callbacks = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto opened = core::audio::open_output(*device, link, failed, callbacks);
    if (!opened.ok() || !opened->stream->play().ok()) {
        std::fprintf(stderr, "key_to_sound: could not open the output\n");
        return 1;
    }
    std::this_thread::sleep_for(2500ms); // let the sink settle into the stream's latency

    std::vector<double> to_callback, latency, total;
    constexpr quillet::KeyCode KEY = 29;
    for (int i = 0; i < presses; ++i) {
        // Wait until the previous note has died away, then a little more so that presses
        // fall at different points of the buffer period.
        while (Clock::now().time_since_epoch().count() - link->last_loud() <
               std::chrono::duration_cast<Clock::duration>(150ms).count())
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(7 + (i * 13) % 29));
        link->arm();
        const auto pressed = Clock::now().time_since_epoch().count();
        shared->with([](core::engine::Engine& e) { (void)e.key_down(KEY); });
        const auto deadline = Clock::now() + 2s;
        while (link->heard() == 0 && Clock::now() < deadline)
            std::this_thread::yield();
        shared->with([](core::engine::Engine& e) { e.key_up(KEY); });
        if (link->heard() == 0) continue;
        const double ms = static_cast<double>(link->heard() - pressed) / 1e6;
        auto reported = opened->stream->latency();
        const double lat_ms = reported.ok() ? static_cast<double>(reported->count()) / 1e3 : 0.0;
        to_callback.push_back(ms);
        latency.push_back(lat_ms);
        total.push_back(ms + lat_ms);
    }
    if (total.empty()) {
        std::fprintf(stderr, "key_to_sound: no press was heard\n");
        return 1;
    }
    const auto config = device->default_output_config();
    std::printf("key to sound on %s (%u Hz, %u-frame buffer), %zu presses\n",
                device->id().ok() ? device->id()->c_str() : "?",
                config.ok() ? config->sample_rate : 0u, core::audio::FIXED_BUFFER_FRAMES,
                total.size());
    std::printf("  key to first sounding frame:  median %6.2f ms   p95 %6.2f ms\n",
                percentile(to_callback, 0.5), percentile(to_callback, 0.95));
    std::printf("  stream latency (server):      median %6.2f ms   p95 %6.2f ms\n",
                percentile(latency, 0.5), percentile(latency, 0.95));
    std::printf("  key to sound:                 median %6.2f ms   p95 %6.2f ms\n",
                percentile(total, 0.5), percentile(total, 0.95));
    std::fflush(stdout);

    // Steady typing: a key down and up every 150 ms, for 15 s, the stream playing throughout.
    const auto pid = server_pid();
    const auto cpu0 = pid ? process_cpu_seconds(*pid) : std::nullopt;
    const auto start = Clock::now();
    std::optional<long> configured;
    for (int i = 0; Clock::now() - start < 15s; ++i) {
        const quillet::KeyCode key = static_cast<quillet::KeyCode>(29 + i % 9);
        shared->with([&](core::engine::Engine& e) { (void)e.key_down(key); });
        std::this_thread::sleep_for(80ms);
        shared->with([&](core::engine::Engine& e) { e.key_up(key); });
        std::this_thread::sleep_for(70ms);
        if (i == 50 && device->id().ok()) configured = sink_configured_latency(*device->id());
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const auto cpu1 = pid ? process_cpu_seconds(*pid) : std::nullopt;
    if (configured)
        std::printf("  sink's configured latency:    %6.2f ms (while the stream plays)\n",
                    static_cast<double>(*configured) / 1e3);
    else
        std::printf("  sink's configured latency:    unknown (pactl gave none)\n");
    if (cpu0 && cpu1)
        std::printf("  sound server's CPU:           %6.1f %% of one core over %.1f s of typing\n",
                    100.0 * (*cpu1 - *cpu0) / wall, wall);
    else
        std::printf("  sound server's CPU:           unknown (no local server process)\n");
    return 0;
}
