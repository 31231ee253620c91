// Renders a minute of each accompaniment style, and each catalogue piece, through the
// production synthesizer with the bundled SoundFont, as the engine does. Reports the render
// time and two loudness figures per run: "rms" (the RMS of the louder half of the 0.1 s blocks,
// so that rests and ring-outs do not count) and "heard" (rms times the gain the engine applies:
// the style's gain, or the catalogue's gain of the piece). The pieces' gains are chosen so that
// their "heard" figure matches the styles'.

#include "core/backing/backing.h"
#include "platform/synth/fluid_synthesizer.h"
#include "platform/synth/sequencer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using platform::synth::FluidSynthesizer;

constexpr std::uint32_t RATE = 44100;
constexpr std::size_t CHUNK = 64;
constexpr std::size_t BLOCK = RATE / 10;
// The median "heard" loudness of the eight styles on the bundled SoundFont, as this program
// measured it; a piece's "matching_gain" brings it there.
constexpr double STYLES_HEARD = 0.042;

std::string source_path(const std::string& relative) {
    return std::string(TINKLET_SOURCE_DIR) + "/" + relative;
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

platform::synth::SharedSoundFont bundled_soundfont() {
    static platform::synth::SharedSoundFont font = [] {
        auto bytes = read_bytes(source_path("resources/soundfont/GeneralUser-GS.sf2"));
        auto parsed = platform::synth::SoundFont::read(bytes);
        return parsed ? std::make_shared<const platform::synth::SoundFont>(std::move(*parsed))
                      : nullptr;
    }();
    return font;
}

// Loudness of the louder half of the 0.1 s blocks.
class Meter {
  public:
    void add(const float* left, const float* right, std::size_t frames) {
        for (std::size_t i = 0; i < frames; ++i) {
            energy_ += double(left[i]) * left[i] + double(right[i]) * right[i];
            if (++filled_ == BLOCK) {
                blocks_.push_back(energy_);
                energy_ = 0;
                filled_ = 0;
            }
        }
    }
    double rms() {
        std::sort(blocks_.begin(), blocks_.end());
        const auto loud =
            std::vector<double>(blocks_.begin() + long(blocks_.size() / 2), blocks_.end());
        double sum = 0;
        for (double e : loud)
            sum += e;
        return loud.empty() ? 0.0 : std::sqrt(sum / (double(loud.size()) * 2.0 * BLOCK));
    }

  private:
    std::vector<double> blocks_;
    double energy_ = 0;
    std::size_t filled_ = 0;
};

std::unique_ptr<FluidSynthesizer> make_synth(std::uint16_t polyphony) {
    auto font = bundled_soundfont();
    if (!font) return nullptr;
    auto synth = FluidSynthesizer::create(font, {RATE, polyphony});
    return synth ? std::move(*synth) : nullptr;
}

void BM_StyleLoudness(benchmark::State& state) {
    const auto style = static_cast<core::backing::BackingStyle>(state.range(0));
    state.SetLabel(std::string(core::backing::style_text(style)));
    double rms = 0;
    for (auto _ : state) {
        auto synth = make_synth(64);
        if (!synth) {
            state.SkipWithError("the bundled SoundFont is missing (scripts/setup places it)");
            return;
        }
        core::backing::Backing backing(style, RATE, *synth);
        Meter meter;
        float left[CHUNK], right[CHUNK];
        for (std::size_t done = 0; done < RATE * 60; done += CHUNK) {
            backing.advance(CHUNK, *synth);
            synth->render(left, right, CHUNK);
            meter.add(left, right, CHUNK);
        }
        rms = meter.rms();
    }
    state.counters["rms"] = rms;
    state.counters["heard"] = rms * core::backing::style_params(style).gain;
}
BENCHMARK(BM_StyleLoudness)->DenseRange(0, 7)->Iterations(1)->Unit(benchmark::kMillisecond);

struct Entry {
    std::string id, file;
    double gain;
};

// The catalogue's id, file and gain fields (the file is ours and flat, so a pattern serves).
std::vector<Entry> catalogue() {
    const auto bytes = read_bytes(source_path("resources/pieces/pieces.json"));
    const std::string text(bytes.begin(), bytes.end());
    const std::regex entry(
        R"re("id":\s*"([^"]+)"[^}]*?"file":\s*"([^"]+)"[^}]*?"gain":\s*([0-9.]+))re");
    std::vector<Entry> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry);
         it != std::sregex_iterator(); ++it) {
        out.push_back({(*it)[1], (*it)[2], std::stod((*it)[3])});
    }
    return out;
}

void BM_PieceLoudness(benchmark::State& state) {
    const auto entries = catalogue();
    if (std::size_t(state.range(0)) >= entries.size()) {
        state.SkipWithError("no such catalogue entry");
        return;
    }
    const Entry& entry = entries[std::size_t(state.range(0))];
    state.SetLabel(entry.id);
    double rms = 0;
    for (auto _ : state) {
        auto synth = make_synth(96);
        const auto bytes = read_bytes(source_path("resources/pieces/" + entry.file));
        auto midi = platform::synth::MidiFile::read(bytes);
        if (!synth || !midi) {
            state.SkipWithError("the SoundFont or the piece could not be read");
            return;
        }
        platform::synth::Sequencer sequencer(std::move(synth), RATE);
        sequencer.play(std::make_shared<const platform::synth::MidiFile>(std::move(*midi)));
        Meter meter;
        float left[CHUNK], right[CHUNK];
        while (!sequencer.has_ended()) {
            sequencer.render(left, right, CHUNK);
            meter.add(left, right, CHUNK);
        }
        rms = meter.rms();
    }
    state.counters["rms"] = rms;
    state.counters["heard"] = rms * entry.gain;
    state.counters["matching_gain"] = rms > 0 ? STYLES_HEARD / rms : 0.0;
}
BENCHMARK(BM_PieceLoudness)->DenseRange(0, 9)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
