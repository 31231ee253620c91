#pragma once
// Turns file contents into the shared, parsed objects the engine plays. Both read only the
// given bytes; neither touches the disk, logs or keeps state.

#include "platform/result.h"
#include "platform/synth/midi_file.h"
#include "platform/synth/soundfont.h"

#include <cstdint>
#include <span>

namespace core::engine {

using platform::synth::SharedMidiFile;
using platform::synth::SharedSoundFont;

// Error: "could not read SoundFont: " followed by the reader's text.
platform::Result<SharedSoundFont> load_soundfont(std::span<const std::uint8_t> data);
// Error: "could not read MIDI file: " followed by the reader's text.
platform::Result<SharedMidiFile> load_midi(std::span<const std::uint8_t> data);

} // namespace core::engine
