#pragma once
// The table of the panel's front-end files (the ui/ folder), generated at build time.

#include "config/asset_table.h"

namespace config::generated {

// Regenerated whenever a file in ui/ changes; empty while ui/ has no files.
const AssetTableData& ui_assets() noexcept;

} // namespace config::generated
