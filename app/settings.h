#pragma once
// The settings store: the user's choices from one run to the next, in "settings.json" in the
// settings folder. The record is read once at start, lives behind its own mutex, and is
// written whole after every change and once more at exit.

#include "app/guarded.h"
#include "core/backing/style.h"
#include "core/instruments/layout.h"
#include "platform/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace app {

// Field order is the key order of the file and the element order of the array form.
struct Settings {
    bool enabled = true;
    std::string instrument = "piano"; // any text, kept as it was read
    core::instruments::Layout layout = core::instruments::Layout::Melodic;
    float key_volume = 0.8f;      // 0.0..1.5 after loading
    float backing_volume = 0.45f; // 0.0..1.5 after loading
    bool follow_typing = true;
    core::backing::BackingStyle backing_style = core::backing::BackingStyle::None;
    bool match_key = true;
    bool welcomed = false;
    bool autostart_set = false;

    friend bool operator==(const Settings&, const Settings&) = default;
};

inline constexpr float MIN_VOLUME = 0.0f;
inline constexpr float MAX_VOLUME = 1.5f;

// A volume as it is stored: below 0.0 gives 0.0, above 1.5 gives 1.5, an infinity like any
// large value. Negative zero gives 0.0 too, so that the file and the replies never say -0.0.
float clamp_volume(float volume) noexcept;

// The record in the file at `path`, volumes clamped. Never fails: any fault in reading or in
// the text gives the defaults, silently.
Settings load_settings(const std::filesystem::path& path);

// The record in a file's text, not yet clamped: an object or an array of up to ten values.
platform::Result<Settings> parse_settings(std::string_view text);

// The file's exact text: two-space indentation, keys in field order, no final line feed.
std::string settings_text(const Settings& settings);

// Writes the whole record: creates the folder, writes "settings.tmp" beside `path` and renames
// it over `path`. Every failure is silent and leaves the previous file whole.
void save_settings(const Settings& settings, const std::filesystem::path& path);

// Saves under the settings lock, held for the whole save so that saves never overlap.
// Called with no other lock held.
void persist_settings(Guarded<Settings>& settings, const std::filesystem::path& path);

} // namespace app
