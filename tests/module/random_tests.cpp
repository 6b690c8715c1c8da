// The module's 15-bit generator and RandomInRange.
#include <gtest/gtest.h>

#include <algorithm>

#include "Random.h"

namespace {

TEST(Random, KnownSequenceForSeedOne) {
    // state' = state * 214013 + 2531011 (mod 2^32), output bits 16..30.
    // Seed 1: state 2745024 -> 2745024 >> 16 = 41; the next four worked the
    // same way give the classic sequence 18467, 6334, 26500, 19169.
    karvo::SeedRandom(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169};
    for (int e : expected) EXPECT_EQ(karvo::NextRandom(), e);
}

TEST(Random, ReseedingRestartsTheSequence) {
    karvo::SeedRandom(1234567);
    const int first = karvo::NextRandom();
    const int second = karvo::NextRandom();
    karvo::SeedRandom(1234567);
    EXPECT_EQ(karvo::NextRandom(), first);
    EXPECT_EQ(karvo::NextRandom(), second);
}

TEST(Random, CoversExactlyZeroTo32767) {
    karvo::SeedRandom(99);
    int lo = 1 << 20, hi = -1;
    for (int k = 0; k < 1 << 20; ++k) {
        const int r = karvo::NextRandom();
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 32767);
}

TEST(Random, RangeMapsGeneratorValues) {
    // Seed 0: state 2531011 -> 2531011 >> 16 = 38, so -50 + 100 * 38 / 32767.
    karvo::SeedRandom(0);
    EXPECT_DOUBLE_EQ(RandomInRange(-50.0, 100.0), -50.0 + 3800.0 / 32767.0);
    // Every draw lies in [a, a + b].
    for (int k = 0; k < 10000; ++k) {
        const double v = RandomInRange(-50.0, 100.0);
        EXPECT_GE(v, -50.0);
        EXPECT_LE(v, 50.0);
    }
}

}  // namespace
