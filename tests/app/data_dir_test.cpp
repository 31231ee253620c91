#include "app/data_dir.h"

#include "tests/app/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace app {
namespace {

using platform::make_error;
using std::filesystem::path;
using test_support::TempDir;
using test_support::write_bytes;

TEST(ResolveFolders, OverrideOrTheDesktopFolders) {
    const platform::Result<path> data = path("/home/u/.local/share/app.tinklet.desktop");
    const platform::Result<path> config = path("/home/u/.config/app.tinklet.desktop");
    const platform::Result<path> data_error = make_error("no data folder");
    const platform::Result<path> config_error = make_error("no config folder");
    struct Case {
        std::optional<std::string> override_dir;
        const platform::Result<path>& data;
        const platform::Result<path>& config;
        std::optional<DataFolders> folders; // none: the error below
        const char* error;
    };
    const Case cases[] = {
        {"/tmp/x y/ü", data_error, config_error, DataFolders{"/tmp/x y/ü", "/tmp/x y/ü"}, ""},
        {"", data, config, DataFolders{"", ""}, ""},
        {std::nullopt, data, config, DataFolders{*data, *config}, ""},
        {std::nullopt, data_error, config, std::nullopt, "no data folder"},
        {std::nullopt, data, config_error, std::nullopt, "no config folder"},
    };
    for (const auto& c : cases) {
        const auto r = resolve_folders(c.override_dir, c.data, c.config);
        ASSERT_EQ(r.ok(), c.folders.has_value());
        if (c.folders) {
            EXPECT_EQ(r->data_dir, c.folders->data_dir);
            EXPECT_EQ(r->settings_dir, c.folders->settings_dir);
        } else {
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(ResolveFolders, OverrideIsPresentEvenWhenEmpty) {
    ::setenv("TINKLET_DATA_DIR", "", 1);
    EXPECT_EQ(data_dir_override(), std::optional<std::string>(""));
    ::unsetenv("TINKLET_DATA_DIR");
    EXPECT_EQ(data_dir_override(), std::nullopt);
}

TEST(CreateDataDir, CreatesMissingParentsOrSaysWhy) {
    TempDir tmp;
    const path nested = tmp / "a/b/c";
    ASSERT_TRUE(create_data_dir(nested).ok());
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    EXPECT_TRUE(create_data_dir(nested).ok()) << "an existing folder is fine";
    EXPECT_TRUE(create_data_dir("").ok()) << "the current folder";

    write_bytes(tmp / "file", "x");
    const auto r = create_data_dir(tmp / "file/sub");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("could not create " + (tmp / "file/sub").string() + ": ", 0), 0u)
        << r.error();
    EXPECT_GT(r.error().size(), ("could not create " + (tmp / "file/sub").string() + ": ").size());
}

TEST(ResolveResource, BesideTheProgramOrTheSourceTree) {
    TempDir tmp;
    std::filesystem::create_directories(tmp / "pieces");
    std::filesystem::create_directories(tmp / "soundfont");
    write_bytes(tmp / "soundfont/GeneralUser-GS.sf2", "RIFF");
    const path fallback = path(TINKLET_SOURCE_DIR) / "resources";
    EXPECT_EQ(development_resources(), fallback);

    const platform::Result<path> here = tmp.path();
    const platform::Result<path> lookup_failed = make_error("no resource folder");
    EXPECT_EQ(resolve_resource(here, "pieces"), tmp / "pieces");
    EXPECT_EQ(resolve_resource(here, "soundfont/GeneralUser-GS.sf2"),
              tmp / "soundfont/GeneralUser-GS.sf2");
    EXPECT_EQ(resolve_resource(here, "missing"), fallback / "missing");
    EXPECT_EQ(resolve_resource(lookup_failed, "pieces"), fallback / "pieces");
}

} // namespace
} // namespace app
