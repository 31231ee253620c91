#include "config/siphash.h"

#include <bit>

namespace config {
namespace {

struct State {
    std::uint64_t v0, v1, v2, v3;

    void round() noexcept {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void rounds(int n) noexcept {
        for (int i = 0; i < n; ++i)
            round();
    }

    std::uint64_t word() const noexcept { return v0 ^ v1 ^ v2 ^ v3; }
};

std::uint64_t load_le(const std::uint8_t* p, std::size_t n) noexcept {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i)
        value |= std::uint64_t{p[i]} << (8 * i);
    return value;
}

// Initialises the state and absorbs the whole message, the final block carrying the length.
State absorb(int c_rounds, bool wide, std::uint64_t k0, std::uint64_t k1,
             std::span<const std::uint8_t> message) noexcept {
    State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
            k1 ^ 0x7465646279746573ULL};
    if (wide) s.v1 ^= 0xee;
    const std::size_t whole = message.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        const std::uint64_t m = load_le(message.data() + i, 8);
        s.v3 ^= m;
        s.rounds(c_rounds);
        s.v0 ^= m;
    }
    const std::uint64_t last = (std::uint64_t{message.size()} << 56) |
                               load_le(message.data() + whole, message.size() - whole);
    s.v3 ^= last;
    s.rounds(c_rounds);
    s.v0 ^= last;
    return s;
}

} // namespace

std::uint64_t siphash64(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                        std::span<const std::uint8_t> message) noexcept {
    State s = absorb(c_rounds, false, k0, k1, message);
    s.v2 ^= 0xff;
    s.rounds(d_rounds);
    return s.word();
}

Hash128 siphash128(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                   std::span<const std::uint8_t> message) noexcept {
    State s = absorb(c_rounds, true, k0, k1, message);
    s.v2 ^= 0xee;
    s.rounds(d_rounds);
    Hash128 out;
    out.h1 = s.word();
    s.v1 ^= 0xdd;
    s.rounds(d_rounds);
    out.h2 = s.word();
    return out;
}

} // namespace config
