#pragma once
// SipHash with c compression and d finalization rounds, in its 64-bit and 128-bit output forms.
// The embedded-file table finds a path with SipHash-1-3 (128-bit); the build tool that lays the
// table out and the running program must agree bit for bit, so both use this one definition.
// (No Debian library offers the 1-3 variant with 128-bit output; the function is 40 lines.)

#include <cstdint>
#include <span>

namespace config {

struct Hash128 {
    std::uint64_t h1 = 0; // first output word
    std::uint64_t h2 = 0; // second output word
    friend bool operator==(const Hash128&, const Hash128&) = default;
};

// The keys are the two 64-bit halves of the 128-bit SipHash key, read little-endian from its
// 16 bytes (the first eight bytes give k0).
std::uint64_t siphash64(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                        std::span<const std::uint8_t> message) noexcept;
Hash128 siphash128(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                   std::span<const std::uint8_t> message) noexcept;

inline Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1,
                             std::span<const std::uint8_t> message) noexcept {
    return siphash128(1, 3, k0, k1, message);
}

} // namespace config
