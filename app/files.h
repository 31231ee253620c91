#pragma once
// Whole-file reading and the replace-by-rename write that the settings store relies on.

#include "platform/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace app {

// The file's bytes; an error when it is missing, is a folder or cannot be read.
platform::Result<std::string> read_file(const std::filesystem::path& path);

// Writes `bytes` to `temporary` (created or truncated), flushes it to the disk and renames it
// over `path`, so `path` holds either its old content or all of the new, even after a crash or
// a power loss. On failure `path` is untouched and `temporary` may remain.
platform::Result<void> replace_file(const std::filesystem::path& path,
                                    const std::filesystem::path& temporary, std::string_view bytes);

} // namespace app
