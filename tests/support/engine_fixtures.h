#pragma once
// Engines for tests: one over recording synthesizers (exact messages, render counts, no
// sound), and the shared tiny or bundled SoundFont for engines that really sound.

#include "core/engine/engine.h"
#include "core/engine/loading.h"
#include "tests/support/recording_synth.h"
#include "tests/support/test_soundfont.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tinklet::testing {

// Every synthesizer a factory built, by role, in build order (the engine's current one is the
// last of each list), with the settings it was asked for.
struct RecordingSynths {
    std::vector<RecordingSynth*> keys, backing, piece;
    std::vector<platform::synth::SynthSettings> settings;

    RecordingSynth& key() { return *keys.back(); }
    RecordingSynth& accompaniment() { return *backing.back(); }
    RecordingSynth& sequencer() { return *piece.back(); }

    // The factory keeps a pointer to this object, which must outlive the engine.
    core::engine::SynthFactory factory() {
        return [this](core::engine::SynthRole role, const platform::synth::SynthSettings& s) {
            auto synth = std::make_unique<RecordingSynth>();
            settings.push_back(s);
            switch (role) {
            case core::engine::SynthRole::Keys:
                keys.push_back(synth.get());
                break;
            case core::engine::SynthRole::Backing:
                backing.push_back(synth.get());
                break;
            case core::engine::SynthRole::Piece:
                piece.push_back(synth.get());
                break;
            }
            return synth;
        };
    }
};

// The tiny sine SoundFont, parsed once per call.
inline core::engine::SharedSoundFont test_soundfont(const std::vector<TestPreset>& presets = {
                                                        {0, 0}}) {
    auto font = core::engine::load_soundfont(make_test_soundfont(presets));
    if (!font) throw std::runtime_error(font.error());
    return *font;
}

inline std::string bundled_soundfont_path() {
    return std::string(TINKLET_SOURCE_DIR) + "/resources/soundfont/GeneralUser-GS.sf2";
}

inline std::vector<std::uint8_t> read_file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path + " (run scripts/setup)");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bundled SoundFont that scripts/setup places in resources/.
inline core::engine::SharedSoundFont bundled_soundfont() {
    auto font = core::engine::load_soundfont(read_file_bytes(bundled_soundfont_path()));
    if (!font) throw std::runtime_error(font.error());
    return *font;
}

} // namespace tinklet::testing
