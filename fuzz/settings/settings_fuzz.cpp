// Any bytes as a settings file: reading must never crash, hang or leak, and every record it
// accepts, once clamped as loading does, must read back the same from the text a save writes.

#include "app/settings.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = app::parse_settings(text);
    if (!parsed) return 0;
    app::Settings s = *parsed;
    s.key_volume = app::clamp_volume(s.key_volume);
    s.backing_volume = app::clamp_volume(s.backing_volume);
    const auto again = app::parse_settings(app::settings_text(s));
    if (!again || !(*again == s)) __builtin_trap();
    return 0;
}
