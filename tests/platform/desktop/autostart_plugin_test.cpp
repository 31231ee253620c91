// Start at login as the application reaches it: registered with the builder, found in the
// application's state, named after the package.
#include "platform/desktop/autostart_plugin.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace platform::desktop;
namespace fs = std::filesystem;

namespace {

// Checks the entry name rule by itself, then runs a real application whose setup function fetches
// the plugin's Autostart object by type and switches it on.
TEST(AutostartPlugin, EntryNameIsTheFileNameFormOfThePackageName) {
    // Letters become lower case, and spaces and slashes become hyphens, while dots, underscores
    // and hyphens stay: "My App 2" gives "my-app-2".
    const std::pair<const char*, const char*> cases[] = {
        {"Tinklet", "tinklet"}, {"My App 2", "my-app-2"}, {"a/b", "a-b"}, {"x.y_z-w", "x.y_z-w"}};
    for (auto [package, entry] : cases)
        EXPECT_EQ(autostart_entry_name(package), entry);
}

TEST(AutostartPlugin, ApplicationFindsItInItsState) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "the application needs an X display";
    gchar* dir = g_dir_make_tmp("autostart-plugin-XXXXXX", nullptr);
    fs::path config = dir;
    g_free(dir);
    // Set before the application is built, so the entry lands in the temporary directory and not
    // in the user's own login items.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    GeneratedContext context;
    context.config.identifier = "app.tinklet.plugintest";
    context.config.product_name = "Tinklet";
    context.package.name = "Tinklet";
    // Proves that the block inside setup ran; without it, expectations that were never reached
    // would count as passed.
    bool checked = false;
    auto app = Builder()
                   .plugin(autostart_plugin({"--autostart"}))
                   .setup([&](const AppHandle& handle) -> platform::Result<void> {
                       auto autostart = handle.state<Autostart>();
                       EXPECT_NE(autostart, nullptr);
                       if (autostart) {
                           EXPECT_EQ(autostart->entry_path(),
                                     (config / "autostart" / "tinklet.desktop").string());
                           EXPECT_TRUE(autostart->enable().ok());
                           EXPECT_TRUE(*autostart->is_enabled());
                           auto text = autostart->entry_text();
                           // The newlines on both sides pin the whole line, so a longer name would
                           // not match.
                           EXPECT_NE(text->find("\nName=Tinklet\n"), std::string::npos);
                           EXPECT_NE(text->find(" --autostart\n"), std::string::npos);
                           checked = true;
                       }
                       // Requested from within setup, so the run ends by itself with code 0.
                       handle.exit(0);
                       return {};
                   })
                   .build(std::move(context));
    ASSERT_TRUE(app.ok()) << app.error();
    EXPECT_EQ(app->run([](const AppHandle&, const RunEvent&) {}), 0);
    EXPECT_TRUE(checked);
    fs::remove_all(config);
}

} // namespace
