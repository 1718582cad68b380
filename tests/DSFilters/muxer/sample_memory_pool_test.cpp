#include <gtest/gtest.h>
#include <muxer/EMSampleMemoryPool.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace em_sample_memory;

#if QARN_POOL_SAMPLE_MEMORY
TEST(SampleMemoryPool, FreedBlocksAreReusedForTheirSizeClassOnly) {
    // Freed from another thread, as the worker frees what a streaming thread made.
    std::vector<void*> made;
    for (int i = 0; i < 8; ++i) made.push_back(Allocate(3000));
    std::thread([&] {
        for (void* b : made) Free(b, 3000);
    }).join();
    const std::set<void*> freed(made.begin(), made.end());
    std::vector<void*> again;
    for (size_t i = 0; i < 8; ++i) again.push_back(Allocate(2049 + i));  // the same 4 KiB class
    for (void* b : again) EXPECT_TRUE(freed.count(b)) << "a block of the class is recycled";
    void* other = Allocate(1000);  // a smaller class has none of them
    EXPECT_FALSE(freed.count(other));
    Free(other, 1000);
    for (void* b : again) Free(b, 3000);
}
#endif

TEST(SampleMemoryPool, EverySizeHoldsItsBytes) {
    // Sizes around every class boundary and past the largest pooled one.
    std::vector<std::pair<void*, size_t>> blocks;
    for (size_t size = kSmallestPooled / 2; size <= 4 * kLargestPooled; size = size * 2) {
        for (size_t s : {size - 1, size, size + 1}) {
            void* b = Allocate(s);
            ASSERT_NE(nullptr, b);
            std::memset(b, int(s & 0xFF), s);
            blocks.emplace_back(b, s);
        }
    }
    for (auto [b, s] : blocks) {
        const auto* bytes = static_cast<const unsigned char*>(b);
        EXPECT_EQ(bytes[0], s & 0xFF);
        EXPECT_EQ(bytes[s - 1], s & 0xFF);
        Free(b, s);
    }
}

}  // namespace
