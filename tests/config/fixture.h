#pragma once

#include "config/asset_table.h"

#include <fstream>
#include <sstream>
#include <string>

namespace config::generated {
// The table generated from tests/config/fixture_ui.
const AssetTableData& fixture_assets() noexcept;
} // namespace config::generated

namespace config::testing {

inline std::string fixture_folder() {
    return TINKLET_SOURCE_DIR "/tests/config/fixture_ui";
}

inline std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace config::testing
