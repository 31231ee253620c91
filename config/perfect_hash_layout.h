#pragma once
// Build-time construction of a perfect-hash map (used by the front-end packing tool): the key,
// the displacement pairs and the slot of every path, so that config::PerfectHashMap finds each
// path on its own slot.

#include "config/perfect_hash.h"

#include <optional>
#include <string>
#include <vector>

namespace config {

struct PerfectHashLayout {
    std::uint64_t key = 0;
    std::vector<Displacement> displacements; // (n + 1) / 2 pairs for n paths
    std::vector<std::size_t> slots;          // slots[i]: index of the path placed on slot i
};

// A collision-free layout for distinct paths, the same one on every run; nothing if none is
// found. No paths give an empty layout (no pairs, no slots).
std::optional<PerfectHashLayout> lay_out_perfect_hash(const std::vector<std::string>& paths);

} // namespace config
