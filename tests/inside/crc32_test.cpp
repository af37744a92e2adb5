// The CRC-32 that -k, quorl -ii and the members' checks compute: equal to
// zlib's for every length around the folding's steps (64-byte blocks,
// 16-byte tails), at every alignment, and whether a file is taken whole or
// in pieces.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "shared/crc32.h"

namespace {

std::uint32_t zlib_crc(const std::uint8_t* p, std::size_t n) {
    return static_cast<std::uint32_t>(crc32(0, p, static_cast<uInt>(n)));
}

TEST(Crc32, EqualsZlibForEveryLengthAndAlignment) {
    std::mt19937 rnd(1985);
    std::vector<std::uint8_t> bytes(4096 + 64);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rnd());
    for (std::size_t at = 0; at < 16; ++at)
        for (std::size_t n = 0; n <= 600; ++n)
            ASSERT_EQ(shared::crc32_add(0, bytes.data() + at, n), zlib_crc(bytes.data() + at, n)) << at << " " << n;
    EXPECT_EQ(shared::crc32_add(0, bytes.data(), 4096), zlib_crc(bytes.data(), 4096));
}

TEST(Crc32, PiecesGiveTheWhole) {
    std::mt19937 rnd(7);
    std::vector<std::uint8_t> bytes(100000);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rnd());
    std::uint32_t crc = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t n = std::min<std::size_t>(rnd() % 5000, bytes.size() - at);
        crc = shared::crc32_add(crc, bytes.data() + at, n);
        at += n;
    }
    EXPECT_EQ(crc, zlib_crc(bytes.data(), bytes.size()));
}

TEST(Crc32, KnownValues) {
    const std::uint8_t text[] = "123456789";
    EXPECT_EQ(shared::crc32_add(0, text, 9), 0xCBF43926u);
    EXPECT_EQ(shared::crc32_add(0, text, 0), 0u);
    std::vector<std::uint8_t> zeros(1000, 0);
    EXPECT_EQ(shared::crc32_add(0, zeros.data(), zeros.size()), zlib_crc(zeros.data(), zeros.size()));
}

}  // namespace
