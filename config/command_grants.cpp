/*
 * Turns one named permission set into the list of framework commands a page may call, and decides
 * at run time whether a given call is covered. The constant manifest tables are expanded, stripped
 * of repeats and sorted during compilation, so a reference that names nothing, or a denial, in the
 * granted set stops the build. The resulting keys fill AccessAuthority's allowed map, each with a
 * grant limited to local pages in the main window, and check() compares a call's origin with those
 * grants. permission_manifests() builds a run-time copy of the same tables, which check() does not
 * consult.
 */
#include "config/command_grants.h"

#include "config/identity.h"

#include <algorithm>
#include <array>

namespace config {

namespace {

using Names = std::span<const std::string_view>;

// One command group's manifest: its commands (each has an "allow-" and a "deny-" permission)
// and its default permission set.
struct ManifestTable {
    // Matched whole by manifest_named(), so "core" does not find "core:app".
    std::string_view key;   // "core:app"
    // This, not the manifest key, goes into command keys: "core:app" yields "plugin:app|version".
    // It is empty for "core", which has no commands and so never forms a key.
    std::string_view group; // "app": the keys are "plugin:app|<command>"
    Names commands;
    // Entries may be permissions of this manifest or qualified names that lead into another one.
    Names default_set;
};

// --- the command groups -------------------------------------------------------------------
// clang-format off

constexpr std::string_view AUTOSTART_COMMANDS[] = {"enable", "disable", "is_enabled"};
// Permissions are spelled with "-" where the commands have "_". A misspelt entry stops the build
// only if the granted set reaches it.
constexpr std::string_view AUTOSTART_DEFAULT[] = {"allow-enable", "allow-disable",
                                                  "allow-is-enabled"};

// Holds only references to other groups' default sets, so each part before the last colon must be
// a key in MANIFESTS. A name added here widens every set that includes "core:default".
constexpr std::string_view CORE_DEFAULT[] = {
    "core:path:default", "core:event:default", "core:window:default", "core:webview:default",
    "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
    "core:tray:default"};

// Being listed here gives a command its allow and deny permissions but does not grant it; for
// that, a set reached from the granted one must name its allow permission.
constexpr std::string_view APP_COMMANDS[] = {
    "bundle_type", "identifier", "name", "register_listener", "remove_listener",
    "supports_multiple_windows", "desktop_version", "version",
    // not in the default set
    "app_hide", "app_show", "default_window_icon", "exit", "fetch_data_store_identifiers",
    "fetch_profile_identifiers", "remove_data_store", "remove_profile", "set_app_theme",
    "set_dock_visibility"};
constexpr std::string_view APP_DEFAULT[] = {
    "allow-version", "allow-name", "allow-desktop-version", "allow-identifier",
    "allow-bundle-type", "allow-supports-multiple-windows", "allow-register-listener",
    "allow-remove-listener"};

constexpr std::string_view EVENT_COMMANDS[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view EVENT_DEFAULT[] = {"allow-listen", "allow-unlisten", "allow-emit",
                                              "allow-emit-to"};

constexpr std::string_view IMAGE_COMMANDS[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view IMAGE_DEFAULT[] = {"allow-new", "allow-from-bytes", "allow-from-path",
                                              "allow-rgba", "allow-size"};

// Names may recur between groups: "new" is also an image and a tray command. They stay apart
// because add() compares the manifest too, and the key text contains the group.
constexpr std::string_view MENU_COMMANDS[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
    "set_checked", "set_enabled", "set_icon", "set_text", "text"};
constexpr std::string_view MENU_DEFAULT[] = {
    "allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove",
    "allow-remove-at", "allow-items", "allow-get", "allow-popup", "allow-create-default",
    "allow-set-as-app-menu", "allow-set-as-window-menu", "allow-text", "allow-set-text",
    "allow-is-enabled", "allow-set-enabled", "allow-set-accelerator",
    "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
    "allow-is-checked", "allow-set-checked", "allow-set-icon"};

constexpr std::string_view PATH_COMMANDS[] = {
    "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
    "resolve_directory", "resolve_external_bin"};
constexpr std::string_view PATH_DEFAULT[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute",
    "allow-resolve-external-bin"};

constexpr std::string_view RESOURCES_COMMANDS[] = {"close"};
constexpr std::string_view RESOURCES_DEFAULT[] = {"allow-close"};

constexpr std::string_view TRAY_COMMANDS[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
    "set_icon_templated", "set_icon_with_as_template", "set_menu", "set_native_icon",
    "set_show_menu_on_left_click", "set_show_menu_on_right_click", "set_temp_dir_path",
    "set_title", "set_tooltip", "set_visible", "show_menu"};
constexpr std::string_view TRAY_DEFAULT[] = {
    "allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon",
    "allow-set-icon-as-template", "allow-set-icon-templated", "allow-set-icon-with-as-template",
    "allow-set-menu", "allow-set-native-icon", "allow-set-show-menu-on-left-click",
    "allow-set-show-menu-on-right-click", "allow-set-temp-dir-path", "allow-set-title",
    "allow-set-tooltip", "allow-set-visible", "allow-show-menu"};

constexpr std::string_view WEBVIEW_COMMANDS[] = {
    "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size",
    // not in the default set
    "clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
    "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
    "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
    "webview_hide", "webview_show"};
constexpr std::string_view WEBVIEW_DEFAULT[] = {"allow-get-all-webviews",
                                                "allow-webview-position", "allow-webview-size",
                                                "allow-internal-toggle-devtools"};

constexpr std::string_view WINDOW_COMMANDS[] = {
    "activity_name", "available_monitors", "current_monitor", "cursor_position",
    "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
    "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
    "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
    "primary_monitor", "scale_factor", "scene_identifier", "theme", "title",
    // not in the default set: the page may query its window but not change it
    "center", "close", "create", "destroy", "hide", "maximize", "minimize",
    "request_user_attention", "set_always_on_bottom", "set_always_on_top",
    "set_background_color", "set_badge_count", "set_badge_label", "set_closable",
    "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
    "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus",
    "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor", "set_icon",
    "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
    "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable",
    "set_shadow", "set_simple_fullscreen", "set_size", "set_size_constraints",
    "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
    "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
    "toggle_maximize", "unmaximize", "unminimize"};
// An entry such as "allow-close" added here would let the page close its window wherever the
// granted set includes "core:window:default".
constexpr std::string_view WINDOW_DEFAULT[] = {
    "allow-get-all-windows", "allow-scale-factor", "allow-inner-position",
    "allow-outer-position", "allow-inner-size", "allow-outer-size", "allow-is-fullscreen",
    "allow-is-minimized", "allow-is-maximized", "allow-is-focused", "allow-is-decorated",
    "allow-is-resizable", "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable",
    "allow-is-visible", "allow-is-enabled", "allow-title", "allow-current-monitor",
    "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position", "allow-theme", "allow-is-always-on-top",
    "allow-internal-toggle-maximize", "allow-activity-name", "allow-scene-identifier"};

// Keys must be unique, since the lookup takes the first match. Groups that have commands must
// differ as well, or two manifests could produce the same key text. Resolved entries point into
// this array.
constexpr ManifestTable MANIFESTS[] = {
    {"autostart", "autostart", AUTOSTART_COMMANDS, AUTOSTART_DEFAULT},
    {"core", "", {}, CORE_DEFAULT},
    {"core:app", "app", APP_COMMANDS, APP_DEFAULT},
    {"core:event", "event", EVENT_COMMANDS, EVENT_DEFAULT},
    {"core:image", "image", IMAGE_COMMANDS, IMAGE_DEFAULT},
    {"core:menu", "menu", MENU_COMMANDS, MENU_DEFAULT},
    {"core:path", "path", PATH_COMMANDS, PATH_DEFAULT},
    {"core:resources", "resources", RESOURCES_COMMANDS, RESOURCES_DEFAULT},
    {"core:tray", "tray", TRAY_COMMANDS, TRAY_DEFAULT},
    {"core:webview", "webview", WEBVIEW_COMMANDS, WEBVIEW_DEFAULT},
    {"core:window", "window", WINDOW_COMMANDS, WINDOW_DEFAULT},
};

// clang-format on

constexpr std::string_view ALLOW_PREFIX = "allow-";
constexpr std::string_view DENY_PREFIX = "deny-";

// --- resolution, at compile time ----------------------------------------------------------

// "allow-scale-factor" names command "scale_factor": the command with "_" written as "-".
constexpr bool names_command(std::string_view suffix, std::string_view command) {
    // Swapping "_" for "-" keeps the length, so unequal lengths cannot match; the check also keeps
    // command[i] in range below.
    if (suffix.size() != command.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (suffix[i] != (command[i] == '_' ? '-' : command[i])) return false;
    return true;
}

// Gives null for an unknown key, which both callers record as a failed resolution.
constexpr const ManifestTable* manifest_named(std::string_view key) {
    for (const ManifestTable& m : MANIFESTS)
        if (m.key == key) return &m;
    return nullptr;
}

// One permission after expansion. The defaults fill the unused slots of Resolution::items, where
// the manifest is null, so loops must stop at count.
struct Resolved {
    const ManifestTable* manifest = nullptr;
    std::string_view command;
    bool deny = false;
};

// The number of commands in all manifests. It is enough for a set that only allows, because add()
// drops repeats. Resolution runs at compile time, so a write past the end would stop the build.
constexpr std::size_t MAX_RESOLVED = [] {
    std::size_t n = 0;
    for (const ManifestTable& m : MANIFESTS)
        n += m.commands.size();
    return n;
}();

// Gathers what expand() finds. Once set, failed is not cleared, and the rest of a default set is
// still expanded after a failure, so the items are a full answer only while failed is false.
struct Resolution {
    std::array<Resolved, MAX_RESOLVED> items{};
    std::size_t count = 0;
    bool failed = false; // a reference that names nothing, or a cycle

    // Manifests are compared by address, which works because each pointer leads into MANIFESTS.
    // Allowing and denying the same command count as two different entries.
    constexpr void add(const ManifestTable& m, std::string_view command, bool deny) {
        for (std::size_t i = 0; i < count; ++i)
            if (items[i].manifest == &m && items[i].command == command && items[i].deny == deny)
                return; // a command reached twice gets one grant
        items[count++] = {&m, command, deny};
    }

    // A permission or set identifier, local to `m` or "<manifest key>:<identifier>".
    constexpr void expand(const ManifestTable& m, std::string_view identifier, int depth) {
        // Stops sets that refer to each other in a circle. Proper nesting stays well below the
        // limit: from "core:default", "default" is at depth 0, "core:app:default" at 1, its
        // "default" at 2 and "allow-version" at 3.
        if (depth > 8) {
            failed = true;
            return;
        }
        // Splits at the last colon because manifest keys contain colons themselves:
        // "core:app:default" gives "core:app" and "default", while the first colon would give
        // "core" and "app:default".
        if (const std::size_t colon = identifier.rfind(':'); colon != std::string_view::npos) {
            const ManifestTable* other = manifest_named(identifier.substr(0, colon));
            if (!other) {
                failed = true;
                return;
            }
            expand(*other, identifier.substr(colon + 1), depth + 1);
            return;
        }
        // Each member goes through expand() again, since it may be a qualified name. An empty set
        // adds nothing and is no failure.
        if (identifier == "default") {
            for (std::string_view p : m.default_set)
                expand(m, p, depth + 1);
            return;
        }
        // For example, "deny-is-enabled" sets deny and leaves "is-enabled", which then matches the
        // command "is_enabled".
        const bool deny = identifier.starts_with(DENY_PREFIX);
        const std::string_view suffix =
            identifier.substr(deny ? DENY_PREFIX.size() : ALLOW_PREFIX.size());
        if (!deny && !identifier.starts_with(ALLOW_PREFIX)) {
            failed = true;
            return;
        }
        // Running out of commands counts as a failure, so a misspelt permission is not silently
        // dropped.
        for (std::string_view c : m.commands)
            if (names_command(suffix, c)) {
                add(m, c, deny);
                return;
            }
        failed = true;
    }
};

// Byte order of "plugin:" + group + "|" + command, without building the texts.
constexpr bool key_less(const Resolved& a, const Resolved& b) {
    // Gives character i of the key after the shared prefix. For group "app" and command "name", 0
    // to 2 give "app", 3 gives the bar, 4 to 7 give "name" and 8 gives -1. The casts keep
    // characters from being negative, so -1 sorts below them all.
    const auto at = [](const Resolved& r, std::size_t i) -> int {
        const std::size_t g = r.manifest->group.size();
        if (i < g) return static_cast<unsigned char>(r.manifest->group[i]);
        if (i == g) return '|';
        if (i - g - 1 < r.command.size()) return static_cast<unsigned char>(r.command[i - g - 1]);
        return -1; // past the end
    };
    // Ends at the first difference, or when both keys run out together; equal keys then give
    // false, as std::sort requires. "set_icon" comes before "set_icon_as_template" because -1 is
    // less than "_".
    for (std::size_t i = 0;; ++i) {
        const int x = at(a, i), y = at(b, i);
        if (x != y) return x < y;
        if (x < 0) return false;
    }
}

// Splits the set's name at the last colon, as expand() does, and starts the expansion at depth 0.
constexpr Resolution resolve_grants() {
    Resolution r;
    const std::size_t colon = GRANTED_PERMISSION_SET.rfind(':');
    const ManifestTable* m = manifest_named(GRANTED_PERMISSION_SET.substr(0, colon));
    if (!m) {
        r.failed = true;
        return r;
    }
    r.expand(*m, GRANTED_PERMISSION_SET.substr(colon + 1), 0);
    // Sorts only the filled slots: the others have a null manifest, which key_less() would
    // dereference.
    std::sort(r.items.begin(), r.items.begin() + static_cast<std::ptrdiff_t>(r.count), key_less);
    return r;
}

// Being constexpr forces the whole expansion to run in the compiler, which lets the assertions and
// array sizes below depend on it.
constexpr Resolution RESOLVED = resolve_grants();
static_assert(!RESOLVED.failed, "every permission of the granted set names a command");

// The keys as texts, built at compile time in fixed-size buffers.
constexpr std::size_t KEY_CAPACITY = 64;
// The count has to be a constant because it sizes the arrays of key texts.
constexpr std::size_t count_allowed() {
    std::size_t n = 0;
    for (std::size_t i = 0; i < RESOLVED.count; ++i)
        n += RESOLVED.items[i].deny ? 0 : 1;
    return n;
}
constexpr std::size_t ALLOWED_COUNT = count_allowed();
// A denied command would go to the denied-commands map; the granted set denies nothing.
static_assert(ALLOWED_COUNT == RESOLVED.count, "the granted set denies no command");

// One fixed row for each key, with its length kept beside it because nothing marks the end within
// the row. A key longer than KEY_CAPACITY would write out of range during constant evaluation and
// so stop the build.
struct KeyTexts {
    std::array<std::array<char, KEY_CAPACITY>, ALLOWED_COUNT> text{};
    std::array<std::size_t, ALLOWED_COUNT> size{};
};

constexpr KeyTexts make_key_texts() {
    KeyTexts k;
    // Counts the keys written, while i counts resolved items; a skipped denial would make the two
    // differ.
    std::size_t n = 0;
    for (std::size_t i = 0; i < RESOLVED.count; ++i) {
        const Resolved& r = RESOLVED.items[i];
        if (r.deny) continue;
        std::size_t len = 0;
        const auto put = [&](std::string_view s) {
            for (char c : s)
                k.text[n][len++] = c;
        };
        // The pieces must follow the order that key_less() assumes, or the finished keys would not
        // be sorted. "plugin:app|version" comes to 7 + 3 + 1 + 7 = 18 characters.
        put(FRAMEWORK_COMMAND_PREFIX);
        put(r.manifest->group);
        put("|");
        put(r.command);
        k.size[n++] = len;
    }
    return k;
}

// Needs static storage, because the views in GRANTED_KEYS point into these buffers.
constexpr KeyTexts KEY_TEXTS = make_key_texts();

constexpr std::array<std::string_view, ALLOWED_COUNT> make_keys() {
    std::array<std::string_view, ALLOWED_COUNT> keys{};
    for (std::size_t i = 0; i < ALLOWED_COUNT; ++i)
        keys[i] = std::string_view(KEY_TEXTS.text[i].data(), KEY_TEXTS.size[i]);
    return keys;
}

// Keeps the sorted order of RESOLVED.
constexpr std::array<std::string_view, ALLOWED_COUNT> GRANTED_KEYS = make_keys();

// Run-time counterpart of names_command(): both must map "_" to "-" alike, or the manifests would
// list identifiers that the resolution does not accept.
std::string kebab(std::string_view command) {
    std::string out(command);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// Names the main window alone, so a call from a window with another label fails grant_matches().
CommandGrant grant_for(std::string_view key) {
    CommandGrant g;
    g.command_key = std::string(key);
    g.context = ExecutionContext::local;
    g.windows = {std::string(MAIN_WINDOW_LABEL)};
    return g;
}

// Both tests must pass. A grant whose context is not local puts no condition on the page, and a
// grant with no windows matches nothing.
bool grant_matches(const CommandGrant& grant, const platform::desktop::CallOrigin& origin) {
    if (grant.context == ExecutionContext::local && !origin.local_page) return false;
    return std::find(grant.windows.begin(), grant.windows.end(), origin.window_label) !=
           grant.windows.end();
}

} // namespace

// The span refers to static data, so callers may keep it for the life of the program.
std::span<const std::string_view> granted_command_keys() noexcept {
    return GRANTED_KEYS;
}

// Covers every manifest, whether or not the granted set reaches it.
std::map<std::string, PermissionManifest, std::less<>> permission_manifests() {
    std::map<std::string, PermissionManifest, std::less<>> manifests;
    for (const ManifestTable& t : MANIFESTS) {
        PermissionManifest m;
        m.key = std::string(t.key);
        // Each command gives two permissions: "is_enabled" becomes "allow-is-enabled", with the
        // command in the first list, and "deny-is-enabled", with it in the second.
        for (std::string_view c : t.commands) {
            Permission allow{std::string(ALLOW_PREFIX) + kebab(c), {std::string(c)}, {}};
            Permission deny{std::string(DENY_PREFIX) + kebab(c), {}, {std::string(c)}};
            m.permissions.emplace(allow.identifier, allow);
            m.permissions.emplace(deny.identifier, deny);
        }
        m.default_set = PermissionSet{"default", {t.default_set.begin(), t.default_set.end()}};
        // The map's key is copied before m is moved from, because a pair builds its first member
        // first.
        manifests.emplace(m.key, std::move(m));
    }
    return manifests;
}

// Gives each key a list of one grant. No denials are entered here, which agrees with the assertion
// that the granted set has none.
AccessAuthority::AccessAuthority() : manifests_(permission_manifests()) {
    for (std::string_view key : GRANTED_KEYS)
        allowed_[std::string(key)] = {grant_for(key)};
}

platform::Result<void> AccessAuthority::check(std::string_view key,
                                              const platform::desktop::CallOrigin& origin) const {
    // A key without the framework prefix passes at once while application_command_check() is
    // false; otherwise it needs a grant like any other.
    if (!key.starts_with(FRAMEWORK_COMMAND_PREFIX) && !application_command_check()) return {};
    // A denial outweighs any grant. Unknown keys, and known keys called from another window or a
    // page that is not local, also end at the error below.
    if (!denied_.contains(key)) {
        if (auto it = allowed_.find(key); it != allowed_.end())
            for (const CommandGrant& grant : it->second)
                if (grant_matches(grant, origin)) return {};
    }
    return platform::make_error("Command " + std::string(key) + " not allowed by ACL");
}

} // namespace config
