// Feeds arbitrary bytes to the MIDI file reader: it must answer with a file or an error text,
// never crash, hang or read outside the data; a file's messages are in time order.
#include "platform/synth/midi_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto file = platform::synth::MidiFile::read({data, size});
    if (file) {
        double last = 0;
        for (const auto& message : file->messages()) {
            if (message.time < last) __builtin_trap();
            last = message.time;
        }
    } else if (file.error().empty()) {
        __builtin_trap();
    }
    return 0;
}
