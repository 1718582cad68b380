// Memory for muxer samples, recycled. A sample is made on the streaming thread and freed on the
// worker's: through a general heap without thread caches, every such free contends with the next
// allocation for the heap's lock, and large blocks go back to the system to be faulted in again.
// Blocks of up to kLargestPooled bytes are kept in power-of-two classes instead.
//
// Only on Windows: on Linux the module's host brings a thread-caching allocator (qarn-avimux links
// jemalloc), against which the pool's shared classes only add a cache line that every streaming
// thread and the worker take in turn. Recycled blocks would also hide a use after free from the
// address sanitizer.
#pragma once

#include <cstddef>

#if defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
#define QARN_POOL_SAMPLE_MEMORY 1
#else
#define QARN_POOL_SAMPLE_MEMORY 0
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
