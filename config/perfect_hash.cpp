#include "config/perfect_hash.h"

#include "config/siphash.h"

#include <array>
#include <cstring>
#include <vector>

namespace config {

PathHashes path_hashes(std::uint64_t key, std::string_view path) noexcept {
    // The message is the length prefix and the bytes; paths are short, so a stack buffer
    // serves almost always.
    std::array<std::uint8_t, 256> small;
    std::vector<std::uint8_t> large;
    const std::size_t size = 8 + path.size();
    std::uint8_t* message = small.data();
    if (size > small.size()) {
        large.resize(size);
        message = large.data();
    }
    const std::uint64_t length = path.size();
    for (int i = 0; i < 8; ++i)
        message[i] = static_cast<std::uint8_t>(length >> (8 * i));
    if (!path.empty()) std::memcpy(message + 8, path.data(), path.size());
    const Hash128 h = siphash13_128(0, key, {message, size});
    return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
            static_cast<std::uint32_t>(h.h2)};
}

} // namespace config
