/*
 * Checks the growth, consumption and clearing rules of a byte buffer through its return codes,
 * capacity, used count and contents. Each test builds its own buffer, so no state passes from one
 * to the next. The data are runs of consecutive byte values, so a lost, repeated or reordered byte
 * shows as a mismatch when the used part is copied out and compared.
 */
#include <dsf/CDSFSimpleBuffer.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace {

// Values count up from first, so Bytes(100, 0) followed by Bytes(10, 100) equals Bytes(110, 0).
// That is how the append tests check the order across two blocks.
std::vector<BYTE> Bytes(int count, int first) {
    std::vector<BYTE> v(static_cast<size_t>(count));
    std::iota(v.begin(), v.end(), static_cast<BYTE>(first));
    return v;
}

// Copies the used bytes only; spare capacity behind them is never compared.
std::vector<BYTE> Contents(const CDSFSimpleBuffer& b) {
    return std::vector<BYTE>(b.GetData(), b.GetData() + b.GetUsed());
}

bool Aligned32(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p) % 32 == 0;
}

TEST(CDSFSimpleBuffer, AllocateGivesAlignedStorageAndZeroSizeGivesNone) {
    CDSFSimpleBuffer b;
    EXPECT_EQ(S_OK, b.Allocate(100));
    EXPECT_EQ(100, b.GetCapacity());
    EXPECT_EQ(0, b.GetUsed());
    EXPECT_TRUE(Aligned32(b.GetData()));
    // A zero size is not an error: it drops the storage held so far and reports S_FALSE.
    EXPECT_EQ(S_FALSE, b.Allocate(0));
    EXPECT_EQ(nullptr, b.GetData());
    EXPECT_EQ(0, b.GetCapacity());
}

TEST(CDSFSimpleBuffer, AppendRefusesBadArguments) {
    CDSFSimpleBuffer b;
    const BYTE one = 1;
    EXPECT_EQ(E_POINTER, b.Append(1, nullptr));
    EXPECT_EQ(E_INVALIDARG, b.Append(-1, &one));
    EXPECT_EQ(S_FALSE, b.Append(0, &one));
    // None of the three calls above may allocate, not even the harmless one with length 0.
    EXPECT_EQ(nullptr, b.GetData());
}

TEST(CDSFSimpleBuffer, AppendWithoutStorageAllocatesExactly) {
    CDSFSimpleBuffer b;
    const auto data = Bytes(10, 0);
    ASSERT_EQ(S_OK, b.Append(10, data.data()));
    EXPECT_EQ(10, b.GetCapacity());
    EXPECT_EQ(data, Contents(b));
}

TEST(CDSFSimpleBuffer, AppendToFullBufferGrowsByExactlyTheMissingAmountKeepingOrder) {
    CDSFSimpleBuffer b;
    ASSERT_EQ(S_OK, b.Allocate(100));
    const auto first = Bytes(100, 0);
    const auto second = Bytes(10, 100);
    ASSERT_EQ(S_OK, b.Append(100, first.data()));
    // 0 used + 100 fits the capacity of 100 exactly, so nothing grows yet.
    EXPECT_EQ(100, b.GetCapacity());
    ASSERT_EQ(S_OK, b.Append(10, second.data()));
    EXPECT_EQ(110, b.GetCapacity());
    EXPECT_TRUE(Aligned32(b.GetData()));
    EXPECT_EQ(Bytes(110, 0), Contents(b));
}

TEST(CDSFSimpleBuffer, AppendIntoPartlyUsedBufferThatDoesNotFitGrowsByLength) {
    // The growth is capacity + length, not used + length: the rule keeps spare room.
    CDSFSimpleBuffer b;
    ASSERT_EQ(S_OK, b.Allocate(16));
    const auto a = Bytes(10, 0);
    const auto c = Bytes(10, 10);
    ASSERT_EQ(S_OK, b.Append(10, a.data()));
    ASSERT_EQ(S_OK, b.Append(10, c.data()));
    // 10 used + 10 new = 20 exceeds 16, so the capacity becomes 16 + 10 = 26, with 6 bytes to
    // spare.
    EXPECT_EQ(26, b.GetCapacity());
    EXPECT_EQ(Bytes(20, 0), Contents(b));
}

// The buffer holds 0 to 19 before each case, so the first byte left equals the number of bytes
// removed.
struct ConsumeCase {
    const char* name;
    LONG count;
    HRESULT expected;
    LONG usedAfter;
    int firstByteAfter;  // -1: nothing left
};

class CDSFSimpleBufferConsume : public ::testing::TestWithParam<ConsumeCase> {};

TEST_P(CDSFSimpleBufferConsume, RemovesFromTheFront) {
    const ConsumeCase& c = GetParam();
    CDSFSimpleBuffer b;
    const auto data = Bytes(20, 0);
    ASSERT_EQ(S_OK, b.Append(20, data.data()));
    EXPECT_EQ(c.expected, b.Consume(c.count));
    EXPECT_EQ(c.usedAfter, b.GetUsed());
    // Consuming never shrinks the storage, whatever the outcome.
    EXPECT_EQ(20, b.GetCapacity());
    if (c.firstByteAfter >= 0) {
        EXPECT_EQ(Bytes(c.usedAfter, c.firstByteAfter), Contents(b));
    }
}

// Taking exactly what is used empties the buffer yet answers S_FALSE, while one byte more is
// refused and leaves all 20 in place.
INSTANTIATE_TEST_SUITE_P(Cases, CDSFSimpleBufferConsume,
                         ::testing::Values(ConsumeCase{"Part", 5, S_OK, 15, 5},
                                           ConsumeCase{"AllButOne", 19, S_OK, 1, 19},
                                           ConsumeCase{"Nothing", 0, S_FALSE, 20, 0},
                                           ConsumeCase{"ExactlyUsed", 20, S_FALSE, 0, -1},
                                           ConsumeCase{"MoreThanUsed", 21, E_INVALIDARG, 20, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(CDSFSimpleBuffer, ConsumeWithoutStorageDoesNothing) {
    CDSFSimpleBuffer b;
    EXPECT_EQ(S_FALSE, b.Consume(0));
    // With no storage, a count above the used size gives S_FALSE, not the E_INVALIDARG seen in the
    // MoreThanUsed case.
    EXPECT_EQ(S_FALSE, b.Consume(4));
    EXPECT_EQ(0, b.GetUsed());
}

TEST(CDSFSimpleBuffer, ReserveGrowsToExactlyTheSizeKeepsContentAndEmpties) {
    CDSFSimpleBuffer b;
    const auto data = Bytes(8, 40);
    ASSERT_EQ(S_OK, b.Append(8, data.data()));
    ASSERT_EQ(S_OK, b.Reserve(64));
    EXPECT_EQ(64, b.GetCapacity());
    EXPECT_EQ(0, b.GetUsed());
    EXPECT_TRUE(Aligned32(b.GetData()));
    // Reserve sets the used count to 0 but carries the old bytes over, so they are read through
    // the pointer; Contents would return nothing here.
    EXPECT_EQ(data, std::vector<BYTE>(b.GetData(), b.GetData() + 8));
    // A smaller reservation keeps the storage.
    BYTE* storage = b.GetData();
    ASSERT_EQ(S_OK, b.Reserve(16));
    EXPECT_EQ(storage, b.GetData());
    EXPECT_EQ(64, b.GetCapacity());
}

TEST(CDSFSimpleBuffer, ReserveWithoutStorageAllocates) {
    CDSFSimpleBuffer b;
    ASSERT_EQ(S_OK, b.Reserve(1 << 20));
    EXPECT_EQ(1 << 20, b.GetCapacity());
    EXPECT_NE(nullptr, b.GetData());
}

TEST(CDSFSimpleBuffer, ClearZeroFillsTheWholeStorage) {
    CDSFSimpleBuffer b;
    const auto data = Bytes(12, 1);
    ASSERT_EQ(S_OK, b.Append(12, data.data()));
    b.Clear();
    EXPECT_EQ(0, b.GetUsed());
    // The used count is 0 by now, so the 12 bytes are read directly. They started as 1 to 12, so
    // each zero comes from Clear.
    EXPECT_EQ(std::vector<BYTE>(12, 0), std::vector<BYTE>(b.GetData(), b.GetData() + 12));
}

}  // namespace
