#pragma once
// Where the program keeps what it writes (the data folder for the log, the settings folder for
// the settings file) and where it finds the resources it ships with.

#include "platform/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app {

struct DataFolders {
    std::filesystem::path data_dir;     // the log
    std::filesystem::path settings_dir; // "settings.json"
};

// The value of TINKLET_DATA_DIR when the variable is present, even when it is empty.
std::optional<std::string> data_dir_override();

// Both folders are the override when there is one; otherwise the desktop layer's per-user data
// and configuration folders, in that order, whose lookup errors end the resolution.
platform::Result<DataFolders>
resolve_folders(const std::optional<std::string>& override_dir,
                const platform::Result<std::filesystem::path>& data_folder,
                const platform::Result<std::filesystem::path>& config_folder);

// Creates the data folder with every missing parent: "could not create <path>: <cause>".
// An empty path names the current folder, which exists.
platform::Result<void> create_data_dir(const std::filesystem::path& data_dir);

// The path of a resource shipped with the program ("soundfont/GeneralUser-GS.sf2", "pieces"):
// in the resource folder when it exists there, otherwise in the source tree's resources
// folder, unchecked (the caller finds out when it reads the path).
std::filesystem::path resolve_resource(const platform::Result<std::filesystem::path>& resource_dir,
                                       std::string_view name);

// The source tree's resources folder, fixed when the program is built.
std::filesystem::path development_resources();

} // namespace app
