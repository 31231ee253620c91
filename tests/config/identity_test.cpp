#include "config/identity.h"
#include "config/security_policy.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using platform::desktop::SemanticVersion;

TEST(Identity, TheMainWindowIsAHiddenFramelessFixedPanel) {
    const auto w = config::main_window_definition();
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Tinklet");
    EXPECT_EQ(w.width, 388.0);
    EXPECT_EQ(w.height, 660.0);
    const struct {
        const char* key;
        bool actual;
        bool expected;
    } flags[] = {
        {"create", w.create, true},
        {"visible", w.visible, false},
        {"decorations", w.decorations, false},
        {"transparent", w.transparent, true},
        {"shadow", w.shadow, true},
        {"alwaysOnTop", w.always_on_top, true},
        {"skipTaskbar", w.skip_taskbar, true},
        {"resizable", w.resizable, false},
        {"maximizable", w.maximizable, false},
        {"minimizable", w.minimizable, false},
        {"closable", w.closable, true},
        {"focus", w.focus, true},
        {"focusable", w.focusable, true},
        {"center", w.center, false},
        {"acceptFirstMouse", w.accept_first_mouse, true},
        {"dragDropEnabled", w.drag_drop_enabled, true},
    };
    for (const auto& f : flags)
        EXPECT_EQ(f.actual, f.expected) << f.key;
}

TEST(Identity, TheConfigurationCarriesTheIdentityAndOneWindow) {
    const auto c = config::app_configuration();
    EXPECT_EQ(c.product_name, "Tinklet");
    EXPECT_EQ(c.version, "0.1.0");
    EXPECT_EQ(c.identifier, "app.tinklet.desktop");
    ASSERT_EQ(c.windows.size(), 1u);
    EXPECT_EQ(c.windows[0].label, "main");
    EXPECT_EQ(c.frontend_dist, "../ui");
    EXPECT_EQ(c.security.content_security_policy, config::CONTENT_SECURITY_POLICY);
    // The bundle icons name files of the icon folder, relative to config/.
    ASSERT_EQ(c.bundle_icons.size(), 5u);
    for (const auto& icon : c.bundle_icons)
        EXPECT_TRUE(std::filesystem::is_regular_file(TINKLET_SOURCE_DIR "/config/" + icon)) << icon;
}

TEST(Identity, ThePackageDescriptionHasTheParsedVersion) {
    const auto p = config::package_description();
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->name, "Tinklet");
    EXPECT_EQ(p->version, (SemanticVersion{0, 1, 0, "", ""}));
    EXPECT_EQ(p->authors, "");
    EXPECT_EQ(p->description, "Tinklet turns typing into music");
    EXPECT_EQ(p->package_name, "tinklet");
}

TEST(Identity, ParsesSemanticVersions) {
    const struct {
        const char* text;
        SemanticVersion version;
    } valid[] = {
        {"0.1.0", {0, 1, 0, "", ""}},
        {"10.20.30", {10, 20, 30, "", ""}},
        {"1.2.3-alpha.1", {1, 2, 3, "alpha.1", ""}},
        {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
        {"1.0.0-x-y.-z", {1, 0, 0, "x-y.-z", ""}},
        {"1.2.3+build.001", {1, 2, 3, "", "build.001"}},
        {"1.2.3-rc.1+exp.sha.5114f85", {1, 2, 3, "rc.1", "exp.sha.5114f85"}},
        {"18446744073709551615.0.0", {18446744073709551615ULL, 0, 0, "", ""}},
    };
    for (const auto& c : valid) {
        const auto v = config::parse_semantic_version(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(*v, c.version) << c.text;
    }
    for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1..3",
                             "a.b.c", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3-a$",
                             "1.2.3+a+b", "-1.2.3", " 1.2.3", "18446744073709551616.0.0"}) {
        const auto v = config::parse_semantic_version(text);
        EXPECT_FALSE(v) << '"' << text << '"';
        if (!v) {
            EXPECT_EQ(v.error(), "invalid version \"" + std::string(text) + "\"");
        }
    }
}

TEST(SecurityPolicy, IsTheFourDirectivesAndTheLayersDefaults) {
    const auto p = config::security_policy();
    EXPECT_EQ(p.content_security_policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "connect-src ipc: http://ipc.localhost");
    EXPECT_EQ(p.content_security_policy.find("script-src"), std::string::npos);
    EXPECT_FALSE(p.dev_content_security_policy);
    EXPECT_TRUE(p.allow_policy_changes);
    EXPECT_FALSE(p.freeze_prototype);
    EXPECT_FALSE(p.local_file_protocol);
    EXPECT_FALSE(p.isolation);
    EXPECT_EQ(config::MAIN_PAGE_URL, std::string(config::PAGE_ORIGIN) + "/index.html");
    EXPECT_TRUE(config::PAGE_ORIGIN.starts_with(std::string(config::CUSTOM_SCHEME) + "://"));
}

} // namespace
