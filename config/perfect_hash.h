#pragma once
// Exact-match lookup of a path in a perfect-hash map laid out at build time: a 64-bit key, a
// list of displacement pairs and the entries in their slots. The build tool and the program
// share these functions, so a path always lands where the tool put it.

#include <cstdint>
#include <span>
#include <string_view>

namespace config {

struct Displacement {
    std::uint32_t d1 = 0;
    std::uint32_t d2 = 0;
};

// The three numbers the lookup takes from SipHash-1-3 (128-bit, keys 0 and `key`) of the
// path's length (64-bit little-endian) followed by its bytes.
struct PathHashes {
    std::uint32_t g = 0;  // upper half of the first output word: chooses the displacement
    std::uint32_t f1 = 0; // lower half of the first word
    std::uint32_t f2 = 0; // lower half of the second word
};

PathHashes path_hashes(std::uint64_t key, std::string_view path) noexcept;

// The slot (d1 * f1 + d2 + f2, modulo 2^32, modulo entry_count) of the hashed path; needs at
// least one displacement pair and one entry.
inline std::size_t slot_of(const PathHashes& h, std::span<const Displacement> displacements,
                           std::size_t entry_count) noexcept {
    const Displacement& d = displacements[h.g % displacements.size()];
    const std::uint32_t mixed = d.d1 * h.f1 + d.d2 + h.f2;
    return mixed % entry_count;
}

// Entries have a `path` member.
template <class Entry> struct PerfectHashMap {
    std::uint64_t key = 0;
    std::span<const Displacement> displacements;
    std::span<const Entry> entries;

    const Entry* find(std::string_view path) const noexcept {
        if (displacements.empty() || entries.empty()) return nullptr;
        const Entry& e = entries[slot_of(path_hashes(key, path), displacements, entries.size())];
        return e.path == path ? &e : nullptr;
    }
};

} // namespace config
