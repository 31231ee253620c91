#include "config/identity.h"

#include "config/security_policy.h"

#include <charconv>

namespace config {

namespace desktop = platform::desktop;

desktop::WindowDefinition main_window_definition() {
    desktop::WindowDefinition w;
    w.label = std::string(MAIN_WINDOW_LABEL);
    w.url = "index.html";
    w.create = true;
    w.title = std::string(PRODUCT_NAME);
    w.width = 388.0;
    w.height = 660.0;
    w.visible = false; // shown by the panel-window code
    w.decorations = false;
    w.transparent = true;
    w.shadow = true;
    w.always_on_top = true;
    w.skip_taskbar = true;
    w.resizable = false;
    w.maximizable = false;
    w.minimizable = false;
    w.closable = true; // a close request arrives as a window event and becomes hiding
    w.focus = true;
    w.focusable = true;
    w.center = false; // the panel-window code places it beside the tray icon
    w.accept_first_mouse = true;
    w.drag_drop_enabled = true;
    return w;
}

std::vector<std::string> bundle_icons() {
    return {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
            "icons/icon.ico"};
}

desktop::AppConfiguration app_configuration() {
    desktop::AppConfiguration c;
    c.product_name = std::string(PRODUCT_NAME);
    c.version = std::string(VERSION);
    c.identifier = std::string(IDENTIFIER);
    c.windows = {main_window_definition()};
    c.security = security_policy();
    c.frontend_dist = std::string(FRONTEND_DIST);
    c.bundle_icons = bundle_icons();
    return c;
}

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric part: digits only, no leading zero unless it is "0", fits 64 bits.
bool parse_number(std::string_view text, std::uint64_t& out) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    for (char c : text)
        if (!is_digit(c)) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

// Dot-separated non-empty identifiers; numeric ones of the pre-release part have no leading
// zero.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
    if (text.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty()) return false;
        bool all_digits = true;
        for (char c : part) {
            if (!is_identifier_char(c)) return false;
            all_digits = all_digits && is_digit(c);
        }
        if (numeric_rule && all_digits && part.size() > 1 && part[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

} // namespace

platform::Result<desktop::SemanticVersion> parse_semantic_version(std::string_view text) {
    const auto invalid = [&] {
        return platform::make_error("invalid version \"" + std::string(text) + "\"");
    };
    desktop::SemanticVersion v;
    std::string_view rest = text;
    if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        const std::string_view build = rest.substr(plus + 1);
        if (!valid_identifiers(build, false)) return invalid();
        v.build_metadata = std::string(build);
        rest = rest.substr(0, plus);
    }
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        const std::string_view pre = rest.substr(dash + 1);
        if (!valid_identifiers(pre, true)) return invalid();
        v.pre_release = std::string(pre);
        rest = rest.substr(0, dash);
    }
    const std::size_t dot1 = rest.find('.');
    if (dot1 == std::string_view::npos) return invalid();
    const std::size_t dot2 = rest.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos) return invalid();
    if (!parse_number(rest.substr(0, dot1), v.major) ||
        !parse_number(rest.substr(dot1 + 1, dot2 - dot1 - 1), v.minor) ||
        !parse_number(rest.substr(dot2 + 1), v.patch))
        return invalid();
    return v;
}

platform::Result<desktop::PackageDescription> package_description() {
    auto version = parse_semantic_version(VERSION);
    if (!version) return platform::make_error(version.error());
    desktop::PackageDescription p;
    p.name = std::string(PRODUCT_NAME);
    p.version = std::move(version.value());
    p.authors = "";
    p.description = std::string(PACKAGE_DESCRIPTION);
    p.package_name = std::string(PACKAGE_NAME);
    return p;
}

} // namespace config
