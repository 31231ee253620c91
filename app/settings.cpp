#include "app/settings.h"

#include "app/files.h"
#include "platform/json/read.h"
#include "platform/json/write.h"

#include <array>
#include <cmath>
#include <system_error>

namespace app {
namespace {

namespace json = platform::json;
using core::backing::BackingStyle;
using core::instruments::Layout;

constexpr std::array<std::string_view, 10> KEYS{
    "enabled",       "instrument",    "layout",    "key_volume", "backing_volume",
    "follow_typing", "backing_style", "match_key", "welcomed",   "autostart_set"};

platform::Result<void> read_flag(bool& into, const json::Value& value) {
    auto b = json::read_bool(value);
    if (!b) return platform::make_error(b.error());
    into = *b;
    return {};
}

platform::Result<void> read_volume(float& into, const json::Value& value) {
    auto f = json::read_single(value);
    if (!f) return platform::make_error(f.error());
    into = *f;
    return {};
}

platform::Result<void> read_field(Settings& s, std::size_t field, const json::Value& value) {
    switch (field) {
    case 0:
        return read_flag(s.enabled, value);
    case 1: {
        auto text = json::read_string(value);
        if (!text) return platform::make_error(text.error());
        s.instrument = std::move(*text);
        return {};
    }
    case 2: {
        auto name = json::read_name(value);
        if (!name) return platform::make_error(name.error());
        const auto layout = core::instruments::layout_from_text(*name);
        if (!layout) return platform::make_error("unknown layout");
        s.layout = *layout;
        return {};
    }
    case 3:
        return read_volume(s.key_volume, value);
    case 4:
        return read_volume(s.backing_volume, value);
    case 5:
        return read_flag(s.follow_typing, value);
    case 6: {
        if (value.is_null()) {
            s.backing_style = BackingStyle::None;
            return {};
        }
        auto name = json::read_name(value);
        if (!name) return platform::make_error(name.error());
        const auto style = core::backing::style_from_text(*name);
        if (!style || *style == BackingStyle::None) return platform::make_error("unknown style");
        s.backing_style = *style;
        return {};
    }
    case 7:
        return read_flag(s.match_key, value);
    case 8:
        return read_flag(s.welcomed, value);
    default:
        return read_flag(s.autostart_set, value);
    }
}

} // namespace

float clamp_volume(float volume) noexcept {
    if (volume > MAX_VOLUME) return MAX_VOLUME;
    if (volume > MIN_VOLUME) return volume;
    return MIN_VOLUME; // also for -0.0, and for a NaN, which JSON cannot give
}

platform::Result<Settings> parse_settings(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return platform::make_error(doc.error());
    Settings settings;
    auto given = json::read_record(*doc, KEYS, [&](std::size_t field, const json::Value& value) {
        return read_field(settings, field, value);
    });
    if (!given) return platform::make_error(given.error());
    return settings;
}

Settings load_settings(const std::filesystem::path& path) {
    auto bytes = read_file(path);
    if (!bytes) return {};
    auto parsed = parse_settings(*bytes);
    if (!parsed) return {};
    Settings settings = std::move(*parsed);
    settings.key_volume = clamp_volume(settings.key_volume);
    settings.backing_volume = clamp_volume(settings.backing_volume);
    return settings;
}

std::string settings_text(const Settings& s) {
    std::string out;
    out.reserve(256);
    json::ObjectWriter w(out, json::ObjectWriter::Style::Indented);
    json::write_bool(w.key("enabled"), s.enabled);
    json::write_string(w.key("instrument"), s.instrument);
    json::write_string(w.key("layout"), core::instruments::layout_text(s.layout));
    json::write_single(w.key("key_volume"), s.key_volume);
    json::write_single(w.key("backing_volume"), s.backing_volume);
    json::write_bool(w.key("follow_typing"), s.follow_typing);
    if (s.backing_style == BackingStyle::None)
        json::write_null(w.key("backing_style"));
    else
        json::write_string(w.key("backing_style"), core::backing::style_text(s.backing_style));
    json::write_bool(w.key("match_key"), s.match_key);
    json::write_bool(w.key("welcomed"), s.welcomed);
    json::write_bool(w.key("autostart_set"), s.autostart_set);
    w.end();
    return out;
}

void save_settings(const Settings& settings, const std::filesystem::path& path) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    const std::string text = settings_text(settings);
    auto temporary = path;
    temporary.replace_extension("tmp");
    (void)replace_file(path, temporary, text);
}

void persist_settings(Guarded<Settings>& settings, const std::filesystem::path& path) {
    auto lock = settings.lock();
    save_settings(*lock, path);
}

} // namespace app
