// Memory for muxer samples, recycled. A sample is made on the streaming thread and freed on the
// worker's: through a general heap without thread caches, every such free contends with the next
// allocation for the heap's lock, and large blocks go back to the system to be faulted in again.
// Blocks of up to kLargestPooled bytes are kept in power-of-two classes instead.
//
// On Linux too, since the remuxer's demuxing thread hands most samples over itself: the pool's
// classes are then shared by that thread and the worker alone, and a block comes back warm where a
// thread-caching heap (qarn-avimux links jemalloc) takes it through its arena's locks (about 5 to 10 %
// of the CPU with many small packets). Not under the address sanitizer: recycled blocks would hide
// a use after free.
#pragma once

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QARN_SAMPLE_MEMORY_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QARN_SAMPLE_MEMORY_UNDER_ASAN)
#define QARN_POOL_SAMPLE_MEMORY 0
#else
#define QARN_POOL_SAMPLE_MEMORY 1
#endif

namespace em_sample_memory {

inline constexpr size_t kSmallestPooled = 256;
inline constexpr size_t kLargestPooled = 1024 * 1024;
// Blocks kept per class: what a full round of many inputs needs, and no more than kKeptBytesPerClass,
// so that memory stays bounded; a kept block was in use before, so the pool never holds more than
// the samples did at their peak.
inline constexpr size_t kKeptPerClass = 512;
inline constexpr size_t kKeptBytesPerClass = 4 * 1024 * 1024;

// At least size bytes, aligned for any object; null when out of memory.
void* Allocate(size_t size) noexcept;
// size: the value given to Allocate.
void Free(void* block, size_t size) noexcept;

}  // namespace em_sample_memory
