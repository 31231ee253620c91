#include "config/command_grants.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using config::AccessAuthority;
using platform::desktop::CallOrigin;

std::vector<std::string> keys(std::string_view group, std::string_view commands) {
    std::vector<std::string> out;
    std::istringstream in{std::string(commands)};
    for (std::string c; in >> c;)
        out.push_back("plugin:" + std::string(group) + "|" + c);
    return out;
}

std::vector<std::string> expected_grants() {
    std::vector<std::string> all;
    const std::pair<std::string_view, std::string_view> groups[] = {
        {"app", "bundle_type desktop_version identifier name register_listener remove_listener "
                "supports_multiple_windows version"},
        {"event", "emit emit_to listen unlisten"},
        {"image", "from_bytes from_path new rgba size"},
        {"menu", "append create_default get insert is_checked is_enabled items new popup prepend "
                 "remove remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp "
                 "set_as_window_menu set_as_windows_menu_for_nsapp set_checked set_enabled "
                 "set_icon set_text text"},
        {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory "
                 "resolve_external_bin"},
        {"resources", "close"},
        {"tray", "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_templated "
                 "set_icon_with_as_template set_menu set_native_icon set_show_menu_on_left_click "
                 "set_show_menu_on_right_click set_temp_dir_path set_title set_tooltip "
                 "set_visible show_menu"},
        {"webview", "get_all_webviews internal_toggle_devtools webview_position webview_size"},
        {"window", "activity_name available_monitors current_monitor cursor_position "
                   "get_all_windows inner_position inner_size internal_toggle_maximize "
                   "is_always_on_top is_closable is_decorated is_enabled is_focused "
                   "is_fullscreen is_maximizable is_maximized is_minimizable is_minimized "
                   "is_resizable is_visible monitor_from_point outer_position outer_size "
                   "primary_monitor scale_factor scene_identifier theme title"},
    };
    for (const auto& [group, commands] : groups) {
        auto k = keys(group, commands);
        all.insert(all.end(), k.begin(), k.end());
    }
    return all;
}

TEST(CommandGrants, TheDefaultSetResolvesToThe97KeysInKeyOrder) {
    const auto granted = config::granted_command_keys();
    const std::vector<std::string> actual(granted.begin(), granted.end());
    EXPECT_EQ(actual.size(), 97u);
    EXPECT_EQ(actual, expected_grants());

    const AccessAuthority authority;
    std::vector<std::string> map_keys;
    for (const auto& [key, grants] : authority.allowed_commands()) {
        map_keys.push_back(key);
        ASSERT_EQ(grants.size(), 1u) << key;
        EXPECT_EQ(grants[0].command_key, key);
        EXPECT_EQ(grants[0].context, config::ExecutionContext::local);
        EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
        EXPECT_TRUE(grants[0].webviews.empty());
    }
    EXPECT_EQ(map_keys, expected_grants());
    EXPECT_TRUE(authority.denied_commands().empty());
    EXPECT_FALSE(authority.application_command_check());
}

TEST(CommandGrants, ElevenManifestsWith350SingleCommandPermissions) {
    const auto manifests = config::permission_manifests();
    const std::pair<std::string_view, std::size_t> expected[] = {
        {"autostart", 6},   {"core", 0},          {"core:app", 36},    {"core:event", 8},
        {"core:image", 10}, {"core:menu", 44},    {"core:path", 18},   {"core:resources", 2},
        {"core:tray", 32},  {"core:webview", 36}, {"core:window", 158}};
    ASSERT_EQ(manifests.size(), std::size(expected));
    std::size_t total = 0;
    for (const auto& [key, count] : expected) {
        const auto it = manifests.find(key);
        ASSERT_NE(it, manifests.end()) << key;
        EXPECT_EQ(it->second.permissions.size(), count) << key;
        ASSERT_TRUE(it->second.default_set) << key;
        EXPECT_EQ(it->second.default_set->identifier, "default");
        for (const auto& [id, p] : it->second.permissions) {
            EXPECT_EQ(p.identifier, id);
            EXPECT_EQ(p.allow.size() + p.deny.size(), 1u) << id;
            const bool allow = id.starts_with("allow-");
            EXPECT_TRUE(allow || id.starts_with("deny-")) << id;
            std::string name = allow ? p.allow[0] : p.deny[0];
            std::replace(name.begin(), name.end(), '_', '-');
            EXPECT_EQ(id, (allow ? "allow-" : "deny-") + name);
        }
        total += it->second.permissions.size();
    }
    EXPECT_EQ(total, 350u);
    EXPECT_EQ(manifests.at("autostart").default_set->permissions,
              (std::vector<std::string>{"allow-enable", "allow-disable", "allow-is-enabled"}));
    EXPECT_EQ(manifests.at("core").default_set->permissions.size(), 9u);
    EXPECT_TRUE(manifests.at("core:window").permissions.contains("allow-set-position"));
    EXPECT_TRUE(manifests.at("core:app").permissions.contains("deny-desktop-version"));
}

TEST(AccessAuthority, AllowsGrantedCommandsFromTheMainWindowsLocalPageOnly) {
    const AccessAuthority authority;
    const CallOrigin main{"main", true};
    const struct {
        std::string_view key;
        CallOrigin origin;
        bool allowed;
    } cases[] = {
        {"plugin:event|listen", main, true},
        {"plugin:event|unlisten", main, true},
        {"plugin:window|scale_factor", main, true},
        {"plugin:app|desktop_version", main, true},
        // the page changes its window only through the program's own commands
        {"plugin:window|show", main, false},
        {"plugin:window|hide", main, false},
        {"plugin:window|set_position", main, false},
        {"plugin:app|exit", main, false},
        // the start-at-login manifest exists, but nothing grants it
        {"plugin:autostart|enable", main, false},
        {"plugin:autostart|is_enabled", main, false},
        {"plugin:event|no_such_command", main, false},
        {"plugin:event|listen ", main, false},
        // another window, or a page not served from the embedded files
        {"plugin:event|listen", {"settings", true}, false},
        {"plugin:event|listen", {"Main", true}, false},
        {"plugin:event|listen", {"main", false}, false},
        // the program's own commands pass without a check
        {"get_state", main, true},
        {"set_autostart", {"other", false}, true},
    };
    for (const auto& c : cases) {
        const auto r = authority.check(c.key, c.origin);
        EXPECT_EQ(r.ok(), c.allowed) << c.key << " from " << c.origin.window_label;
        if (!r.ok()) {
            EXPECT_EQ(r.error(), "Command " + std::string(c.key) + " not allowed by ACL");
        }
    }
}

} // namespace
