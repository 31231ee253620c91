// Prints the FluidSynth figures the engine's settings rest on, measured on the bundled
// SoundFont: the memory the first and each further synthesizer costs (the sample cache shares
// the samples), whether rebuilding at another sample rate reloads them, and the peak level of
// a chord of three typed piano notes at the default key volume (it should stay below the
// soft-clip knee, 0.7).

#include "core/engine/engine.h"
#include "core/engine/loading.h"
#include "platform/synth/fluid_synthesizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Heap bytes in use (small blocks and mapped large blocks), in KiB: unlike the resident
// size, it drops as soon as a synthesizer is freed.
long resident_kib() {
    struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

int main(int argc, char** argv) {
    std::string path =
        argc > 1 ? argv[1]
                 : std::string(TINKLET_SOURCE_DIR) + "/resources/soundfont/GeneralUser-GS.sf2";
    long before = resident_kib();
    auto bytes = read_file(path);
    auto font = core::engine::load_soundfont(bytes);
    if (!font) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), font.error().c_str());
        return 1;
    }
    bytes.clear();
    bytes.shrink_to_fit();
    long parsed = resident_kib();
    std::printf("SoundFont %s: %zu presets, %zu instruments, %zu samples\n", path.c_str(),
                (*font)->presets().size(), (*font)->instrument_count(), (*font)->sample_count());
    std::printf("parsed SoundFont (its bytes are kept for FluidSynth): +%ld KiB\n",
                parsed - before);

    using platform::synth::FluidSynthesizer;
    std::vector<std::unique_ptr<FluidSynthesizer>> synths;
    long last = parsed;
    for (int i = 0; i < 3; ++i) {
        auto start = std::chrono::steady_clock::now();
        synths.push_back(FluidSynthesizer::create(*font, {44100, 96}).value());
        double ms = milliseconds_since(start);
        long now = resident_kib();
        std::printf("synthesizer %d on the same SoundFont: +%ld KiB, %.1f ms\n", i + 1, now - last,
                    ms);
        last = now;
    }
    {
        // The same bytes parsed again: another SoundFont object, so no sharing.
        auto copy = core::engine::load_soundfont((*font)->bytes());
        long start = resident_kib();
        auto started = std::chrono::steady_clock::now();
        auto other = FluidSynthesizer::create(*copy, {44100, 96}).value();
        double ms = milliseconds_since(started);
        std::printf("synthesizer on a second copy of the SoundFont (no sharing): +%ld KiB, "
                    "%.1f ms\n",
                    resident_kib() - start, ms);
    }
    last = resident_kib();
    {
        core::engine::Engine engine(*font, 44100);
        long now = resident_kib();
        std::printf("engine (three more synthesizers): +%ld KiB\n", now - last);
        last = now;
        synths.clear();
        last = resident_kib();
        auto start = std::chrono::steady_clock::now();
        engine.set_sample_rate(48000);
        double ms = milliseconds_since(start);
        now = resident_kib();
        std::printf("engine rebuilt at 48000 Hz (three synthesizers): %+ld KiB, %.1f ms\n",
                    now - last, ms);

        // Three typed notes (a C major chord on the home row) at the default key volume, on
        // the default piano and on a few other instruments for comparison.
        for (const char* id : {"piano", "grand_piano", "strings", "accordion", "church_organ"}) {
            engine.set_instrument(id);
            std::vector<float> left(256), right(256);
            for (int block = 0; block < 48000 * 8 / 256; ++block)
                engine.render(left, right);
            float peak = 0;
            for (quillet::KeyCode key :
                 {quillet::KeyCode(29), quillet::KeyCode(31), quillet::KeyCode(33)}) {
                engine.key_down(key);
            }
            for (int block = 0; block < 48000 * 2 / 256; ++block) {
                engine.render(left, right);
                peak = std::max(peak, engine.level());
            }
            for (quillet::KeyCode key :
                 {quillet::KeyCode(29), quillet::KeyCode(31), quillet::KeyCode(33)}) {
                engine.key_up(key);
            }
            std::printf("three-note chord on %-13s key volume 0.8, synth gain %.2f: peak %.3f\n",
                        id, platform::synth::SYNTH_GAIN, peak);
        }
    }
    return 0;
}
