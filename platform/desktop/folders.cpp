#include "platform/desktop/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace platform::desktop {

namespace {

namespace fs = std::filesystem;

Result<fs::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
        return fs::path(found->pw_dir);
    }
    return make_error("could not find the home folder");
}

Result<fs::path> xdg_dir(const char* variable, const char* fallback, std::string_view identifier) {
    if (const char* value = std::getenv(variable); value && *value == '/') {
        return fs::path(value) / identifier;
    }
    auto home = home_dir();
    if (!home) return make_error(home.error());
    return *home / fallback / identifier;
}

} // namespace

Result<fs::path> user_data_dir(std::string_view identifier) {
    return xdg_dir("XDG_DATA_HOME", ".local/share", identifier);
}

Result<fs::path> user_config_dir(std::string_view identifier) {
    return xdg_dir("XDG_CONFIG_HOME", ".config", identifier);
}

Result<fs::path> executable_dir() {
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) return make_error("could not find the executable: " + error.message());
    return exe.parent_path();
}

fs::path choose_resource_dir(const fs::path& executable_folder, const fs::path& fallback) {
    std::error_code error;
    if (fallback.empty() || !fs::is_directory(fallback, error)) return executable_folder;
    for (fs::directory_iterator it(fallback, error), end; !error && it != end;
         it.increment(error)) {
        if (fs::exists(executable_folder / it->path().filename(), error)) return executable_folder;
    }
    return fallback;
}

} // namespace platform::desktop
