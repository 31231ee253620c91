#include "config/perfect_hash_layout.h"

#include <algorithm>
#include <span>

namespace config {

namespace {

std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Hash-and-displace: group the paths by g, place the largest groups first, and for each group
// search the displacement pair that puts all of its paths on free, distinct slots. A key that
// gives no placement is replaced by the next one of a fixed sequence.
} // namespace

std::optional<PerfectHashLayout> lay_out_perfect_hash(const std::vector<std::string>& paths) {
    PerfectHashLayout layout;
    const std::size_t n = paths.size();
    if (n == 0) return layout;
    const std::size_t pair_count = (n + 1) / 2;
    std::uint64_t seed = 0x74696e6b6c6574ULL;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        layout.key = splitmix64(seed);
        std::vector<PathHashes> hashes;
        for (const auto& p : paths)
            hashes.push_back(path_hashes(layout.key, p));
        std::vector<std::vector<std::size_t>> buckets(pair_count);
        for (std::size_t i = 0; i < n; ++i)
            buckets[hashes[i].g % pair_count].push_back(i);
        std::vector<std::size_t> order(pair_count);
        for (std::size_t b = 0; b < pair_count; ++b)
            order[b] = b;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return buckets[a].size() > buckets[b].size();
        });
        layout.displacements.assign(pair_count, Displacement{});
        std::vector<std::optional<std::size_t>> slots(n);
        bool placed_all = true;
        for (std::size_t b : order) {
            bool placed = buckets[b].empty();
            for (std::uint32_t d1 = 0; !placed && d1 < n; ++d1) {
                for (std::uint32_t d2 = 0; !placed && d2 < n; ++d2) {
                    std::vector<std::size_t> taken;
                    bool fits = true;
                    for (std::size_t i : buckets[b]) {
                        const Displacement d{d1, d2};
                        const std::size_t s =
                            slot_of(hashes[i], std::span<const Displacement>(&d, 1), n);
                        if (slots[s] || std::find(taken.begin(), taken.end(), s) != taken.end()) {
                            fits = false;
                            break;
                        }
                        taken.push_back(s);
                    }
                    if (!fits) continue;
                    for (std::size_t k = 0; k < taken.size(); ++k)
                        slots[taken[k]] = buckets[b][k];
                    layout.displacements[b] = {d1, d2};
                    placed = true;
                }
            }
            if (!placed) {
                placed_all = false;
                break;
            }
        }
        if (!placed_all) continue;
        layout.slots.clear();
        for (auto& s : slots)
            layout.slots.push_back(*s);
        return layout;
    }
    return std::nullopt;
}

} // namespace config
