// Feeds arbitrary bytes to the SoundFont reader: it must answer with a SoundFont or an error
// text, never crash, hang or read outside the data.
#include "platform/synth/soundfont.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto font = platform::synth::SoundFont::read({data, size});
    if (font) {
        for (const auto& preset : font->presets())
            (void)font->has_preset(preset.bank, preset.program);
    } else if (font.error().empty()) {
        __builtin_trap();
    }
    return 0;
}
