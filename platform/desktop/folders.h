#pragma once
// Per-user folders and the resource folder. The environment is read at every call, so a
// changed HOME or XDG variable takes effect at once.

#include "platform/result.h"

#include <filesystem>
#include <string_view>

namespace platform::desktop {

// XDG_DATA_HOME (when absolute) or ~/.local/share, joined with the identifier.
Result<std::filesystem::path> user_data_dir(std::string_view identifier);
// XDG_CONFIG_HOME (when absolute) or ~/.config, joined with the identifier.
Result<std::filesystem::path> user_config_dir(std::string_view identifier);

// The folder of the running executable.
Result<std::filesystem::path> executable_dir();

// `executable_folder` when it holds the resources (any top-level entry that the fallback folder
// has), else `fallback`. Without a usable fallback (none given, or not there, as on an
// installed system) the executable's folder.
std::filesystem::path choose_resource_dir(const std::filesystem::path& executable_folder,
                                          const std::filesystem::path& fallback);

} // namespace platform::desktop
