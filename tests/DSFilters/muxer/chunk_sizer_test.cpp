/*
 * Checks the arithmetic behind the audio cutting without any samples or buffers. Two chunk sizers
 * are stepped side by side, and their emitted totals are compared with an ideal total kept as
 * whole bytes plus a remainder over a fixed denominator. A second test covers the largest chunk
 * that is accepted.
 */
#include <gtest/gtest.h>
#include <muxer/EMChunkSizers.h>
#include <muxer/EMIdealTotal.h>

#include <cstdlib>

namespace {

constexpr LONGLONG kDen = EMIdealTotal::kDenominator;

// 10^8 chunks (about 38 days of NTSC video) with the arithmetic alone: the emitted total stays within
// one block (+0.3 bytes for the tolerance sizer) of the exact ideal at every chunk, and the ideal
// itself is exact at the end.
TEST(ChunkSizer, StaysWithinOneBlockOfTheExactIdealFor100MillionChunks) {
    struct Case {
        REFERENCE_TIME duration;
        DWORD bytesPerSecond;
        DWORD block;
    };
    for (const Case& c : {Case{333667, 192000, 4}, Case{417083, 176400, 4}}) {
        EMToleranceChunkSizer tolerance;
        EMRoundingChunkSizer rounding;
        ASSERT_TRUE(tolerance.Init(c.duration, c.bytesPerSecond, c.block));
        ASSERT_TRUE(rounding.Init(c.duration, c.bytesPerSecond, c.block));
        // Bounds are in 1/kDen of a byte, the unit of ExcessOver, so the comparison stays in
        // integers; 3000000 is the 0.3 byte tolerance.
        const LONGLONG toleranceBound = LONGLONG(c.block) * kDen + 3000000;
        const LONGLONG roundingBound = LONGLONG(c.block) * kDen;
        constexpr LONGLONG kChunks = 100000000;
        for (LONGLONG i = 0; i < kChunks; ++i) {
            const LONG a = tolerance.Next();
            const LONG b = rounding.Next();
            if (a % LONG(c.block) || b % LONG(c.block) ||
                std::llabs(tolerance.Ideal().ExcessOver(tolerance.Emitted())) > toleranceBound ||
                std::llabs(rounding.Ideal().ExcessOver(rounding.Emitted())) > roundingBound) {
                FAIL() << "chunk " << i << ": " << a << ", " << b;
            }
        }
        // The larger product is about 7.36 * 10^18, which still fits.
        const ULONGLONG exact = ULONGLONG(kChunks) * ULONGLONG(c.duration) * c.bytesPerSecond;  // < 2^63
        EXPECT_EQ(LONGLONG(exact / kDen), tolerance.Ideal().Whole());
        EXPECT_EQ(LONGLONG(exact % kDen), tolerance.Ideal().Remainder());
        EXPECT_EQ(tolerance.Ideal().Whole(), rounding.Ideal().Whole());
    }
}

TEST(ChunkSizer, RefusesChunksOf2GiBOrMore) {
    EMIdealTotal ideal;
    EXPECT_TRUE(ideal.Set(10000000LL * 11184, 192000));  // 2,147,328,000 bytes
    // 11185 seconds make 2,147,520,000 bytes, just past 2^31 (2,147,483,648).
    EXPECT_FALSE(ideal.Set(10000000LL * 11185, 192000));
    EXPECT_FALSE(ideal.Set(0x7FFFFFFFFFFFFFFFLL, 1));
    EXPECT_FALSE(ideal.Set(-1, 1));
    EMToleranceChunkSizer sizer;
    EXPECT_FALSE(sizer.Init(0x7FFFFFFFFFFFFFFFLL, 192000, 4));
    // A refused Init leaves the sizer usable for a valid one.
    EXPECT_TRUE(sizer.Init(333667, 192000, 4));
    EXPECT_EQ(6408u, sizer.Nominal());
}

}  // namespace
