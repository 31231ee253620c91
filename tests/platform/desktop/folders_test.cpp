/*
 * Checks where per-user data, config and resource folders are found, and how a store keeps shared
 * values by type. The user folder cases steer the lookup through environment variables, which are
 * put back when their scope ends. The resource cases build a small folder tree under the temporary
 * folder and remove it at the end. The store's test needs neither and works in memory.
 */
#include "platform/desktop/folders.h"
#include "platform/desktop/managed_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace platform::desktop {
namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable for one scope.
class ScopedEnv {
  public:
    // The old value is copied because a later setenv or unsetenv may invalidate what getenv
    // returned. Passing nullopt clears the variable, while an empty string sets it to empty, which
    // is a separate case. The name is kept as a bare pointer, so it must outlive the object, as a
    // string literal does.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(UserFolders, FollowTheXdgVariablesAndFallBackToHome) {
    struct Case {
        std::optional<std::string> data_home;
        std::optional<std::string> config_home;
        std::string data;
        std::string config;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "/home/u/.local/share/app.id", "/home/u/.config/app.id"},
        {"/x/data", "/x/config", "/x/data/app.id", "/x/config/app.id"},
        // Relative values are ignored, as the XDG rules say.
        {"rel/data", "", "/home/u/.local/share/app.id", "/home/u/.config/app.id"},
    };
    ScopedEnv home("HOME", "/home/u");
    for (const auto& c : cases) {
        // Declared inside the loop, so both variables are restored before the next case sets its
        // own.
        ScopedEnv data("XDG_DATA_HOME", c.data_home);
        ScopedEnv config("XDG_CONFIG_HOME", c.config_home);
        auto d = user_data_dir("app.id");
        auto k = user_config_dir("app.id");
        ASSERT_TRUE(d.ok() && k.ok());
        EXPECT_EQ(*d, fs::path(c.data));
        EXPECT_EQ(*k, fs::path(c.config));
    }
}

TEST(ResourceFolder, ExecutableFolderWhenItHoldsTheResourcesElseTheFallback) {
    fs::path root = fs::temp_directory_path() / ("tinklet-res-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    // A soundfont folder is enough to mark the resources as present: "installed" has no pieces
    // folder and is still chosen over the fallback.
    fs::create_directories(root / "installed" / "soundfont");
    fs::create_directories(root / "source" / "resources" / "soundfont");
    fs::create_directories(root / "source" / "resources" / "pieces");
    const fs::path fallback = root / "source" / "resources";

    EXPECT_EQ(choose_resource_dir(root / "bin", fallback), fallback);
    EXPECT_EQ(choose_resource_dir(root / "installed", fallback), root / "installed");
    // No source tree (an installed system): the executable's folder.
    EXPECT_EQ(choose_resource_dir(root / "bin", root / "missing"), root / "bin");
    EXPECT_EQ(choose_resource_dir(root / "bin", fs::path()), root / "bin");
    fs::remove_all(root);
}

TEST(ManagedState, OneValuePerTypeRegisteredOnce) {
    struct Counter {
        int value = 0;
    };
    ManagedState state;
    EXPECT_EQ(state.get<Counter>(), nullptr);
    auto first = std::make_shared<Counter>(Counter{1});
    EXPECT_TRUE(state.manage(first));
    // A second value of the same type is refused and the first stays, as the pointer comparison
    // below confirms.
    EXPECT_FALSE(state.manage(std::make_shared<Counter>(Counter{2})));
    EXPECT_EQ(state.get<Counter>(), first);
    EXPECT_EQ(state.get<int>(), nullptr);
}

} // namespace
} // namespace platform::desktop
