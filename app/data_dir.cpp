#include "app/data_dir.h"

#include <cstdlib>
#include <system_error>

namespace app {

std::optional<std::string> data_dir_override() {
    if (const char* value = std::getenv("TINKLET_DATA_DIR")) return std::string(value);
    return std::nullopt;
}

platform::Result<DataFolders>
resolve_folders(const std::optional<std::string>& override_dir,
                const platform::Result<std::filesystem::path>& data_folder,
                const platform::Result<std::filesystem::path>& config_folder) {
    if (override_dir) return DataFolders{*override_dir, *override_dir};
    if (!data_folder) return platform::make_error(data_folder.error());
    if (!config_folder) return platform::make_error(config_folder.error());
    return DataFolders{*data_folder, *config_folder};
}

platform::Result<void> create_data_dir(const std::filesystem::path& data_dir) {
    if (data_dir.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec)
        return platform::make_error("could not create " + data_dir.string() + ": " + ec.message());
    return {};
}

std::filesystem::path resolve_resource(const platform::Result<std::filesystem::path>& resource_dir,
                                       std::string_view name) {
    if (resource_dir) {
        const std::filesystem::path candidate = *resource_dir / name;
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::status(candidate, ec))) return candidate;
    }
    return development_resources() / name;
}

std::filesystem::path development_resources() {
    return TINKLET_RESOURCE_FALLBACK;
}

} // namespace app
