// Idle cost of the audio output: CPU time of the whole process over a stretch (30 s by
// default) after the stream has paused for silence, with the real engine and the PulseAudio
// host, exactly as the program starts them. Prints CPU time, its share of one core and the
// device buffers filled meanwhile (0 when nothing renders).
//   idle_cost [seconds]      (run inside scripts/testenv, or on a desktop)
#include "core/audio/audio_thread.h"
#include "core/engine/loading.h"
#include "core/engine/shared_engine.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto s = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

template <class F> bool wait_for(F done, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    std::ifstream file(std::string(TINKLET_SOURCE_DIR) + "/resources/soundfont/GeneralUser-GS.sf2",
                       std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    auto font = core::engine::load_soundfont(bytes);
    if (!font.ok()) {
        std::fprintf(stderr, "idle_cost: %s (run scripts/setup)\n", font.error().c_str());
        return 1;
    }
    auto shared = std::make_shared<core::engine::SharedEngine>(core::engine::Engine(*font, 44100));
    const auto handle = core::audio::start_audio(shared);
    if (!wait_for([&] { return !core::audio::audio_status(handle).device.empty(); }, 10s)) {
        std::fprintf(stderr, "idle_cost: no audio output device (is PULSE_SERVER set?)\n");
        return 1;
    }
    constexpr quillet::KeyCode KEY = 29;
    shared->with([](core::engine::Engine& e) { (void)e.key_down(KEY); });
    core::audio::wake_audio(handle);
    wait_for([&] { return core::audio::audio_status(handle).running; }, 5s);
    std::this_thread::sleep_for(300ms);
    shared->with([](core::engine::Engine& e) { e.key_up(KEY); });
    const auto released = std::chrono::steady_clock::now();
    if (!wait_for([&] { return handle.paused->load(); }, 60s)) {
        std::fprintf(stderr, "idle_cost: the stream did not pause\n");
        return 1;
    }
    const double to_pause =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - released).count();

    const double cpu0 = cpu_seconds();
    const auto callbacks0 = handle.callbacks->load();
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = cpu_seconds() - cpu0;
    std::printf("idle cost after the pause for silence (paused %.1f s after the key went up)\n",
                to_pause);
    std::printf("  wall %.1f s   cpu %.2f ms   %.4f %% of one core   device buffers %llu\n", wall,
                cpu * 1e3, 100.0 * cpu / wall,
                static_cast<unsigned long long>(handle.callbacks->load() - callbacks0));
    return 0;
}
