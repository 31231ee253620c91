#include "config/siphash.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<std::uint8_t> counting(std::size_t n) {
    std::vector<std::uint8_t> m(n);
    for (std::size_t i = 0; i < n; ++i)
        m[i] = static_cast<std::uint8_t>(i);
    return m;
}

// The reference test key: bytes 00 01 .. 0f.
constexpr std::uint64_t K0 = 0x0706050403020100ULL;
constexpr std::uint64_t K1 = 0x0f0e0d0c0b0a0908ULL;

// The round function and the 64-bit finalisation, against the reference SipHash-2-4 vectors
// (messages 00 01 .. n-1 under the reference key; n = 15 is the paper's worked example).
TEST(SipHash, MatchesTheReference24Vectors) {
    const struct {
        std::size_t length;
        std::uint64_t hash;
    } cases[] = {{0, 0x726fdb47dd0e0e31ULL},
                 {1, 0x74f839c593dc67fdULL},
                 {2, 0x0d6c8009d9a94f5aULL},
                 {3, 0x85676696d7fb7e2dULL},
                 {15, 0xa129ca6149be45e5ULL}};
    for (const auto& c : cases)
        EXPECT_EQ(config::siphash64(2, 4, K0, K1, counting(c.length)), c.hash) << c.length;
}

// The 128-bit output form, against the reference SipHash-2-4-128 vectors (the 16 output
// bytes read as two little-endian words).
TEST(SipHash, MatchesTheReference128BitVectors) {
    const struct {
        std::size_t length;
        config::Hash128 hash;
    } cases[] = {{0, {0xe6a825ba047f81a3ULL, 0x930255c71472f66dULL}},
                 {1, {0x44af996bd8c187daULL, 0x45fc229b11597634ULL}}};
    for (const auto& c : cases)
        EXPECT_EQ(config::siphash128(2, 4, K0, K1, counting(c.length)), c.hash) << c.length;
}

// One compression and three finalisation rounds, against CPython's string hash (SipHash-1-3,
// 64-bit, both keys zero when PYTHONHASHSEED=0), across the block boundaries.
TEST(SipHash, MatchesSipHash13AsCPythonComputesIt) {
    const struct {
        std::size_t length;
        std::uint64_t hash;
    } cases[] = {{1, 0x68a914128e01e473ULL},  {7, 0x2f098ab0c751325aULL},
                 {8, 0xead411e67ebe2eeaULL},  {15, 0xf30eb725bb91c9eaULL},
                 {16, 0x8972188433a5c5b7ULL}, {63, 0x385d3e39e5f37359ULL}};
    for (const auto& c : cases)
        EXPECT_EQ(config::siphash64(1, 3, 0, 0, counting(c.length)), c.hash) << c.length;
}

TEST(SipHash, TheLookupHashIsTheOneThreeVariantWith128Bits) {
    const auto m = counting(20);
    EXPECT_EQ(config::siphash13_128(0, K1, m), config::siphash128(1, 3, 0, K1, m));
    EXPECT_NE(config::siphash13_128(0, K1, m), config::siphash128(2, 4, 0, K1, m));
}

} // namespace
