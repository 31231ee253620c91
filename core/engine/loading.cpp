/*
 * Both loaders parse the bytes into a result, then either return the reader's error behind a
 * prefix or move the value to the heap under shared ownership.
 */
#include "core/engine/loading.h"

namespace core::engine {

platform::Result<SharedSoundFont> load_soundfont(std::span<const std::uint8_t> data) {
    auto font = platform::synth::SoundFont::read(data);
    if (!font) return platform::make_error("could not read SoundFont: " + font.error());
    // Const, so no holder can alter what the others share.
    return SharedSoundFont(std::make_shared<const platform::synth::SoundFont>(std::move(*font)));
}

platform::Result<SharedMidiFile> load_midi(std::span<const std::uint8_t> data) {
    auto midi = platform::synth::MidiFile::read(data);
    // Must precede the dereference below, which needs a parsed file.
    if (!midi) return platform::make_error("could not read MIDI file: " + midi.error());
    return SharedMidiFile(std::make_shared<const platform::synth::MidiFile>(std::move(*midi)));
}

} // namespace core::engine
