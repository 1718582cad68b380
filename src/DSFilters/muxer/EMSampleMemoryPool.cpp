/*
 * Recycles sample memory through free lists, one for each power-of-two size class. Allocate pops a
 * kept block or asks the heap, and Free pushes the block back until its class is full. Blocks
 * carry no header, so Free must get the size that Allocate got, or the block lands in the wrong
 * class. Sizes above the largest class go straight to the heap, as everything does when pooling is
 * compiled out.
 */
#include <muxer/EMSampleMemoryPool.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>

namespace em_sample_memory {
namespace {

constexpr int kClasses = 13;  // 256 B ... 1 MiB
static_assert((kSmallestPooled << (kClasses - 1)) == kLargestPooled);

// The lock is held for a few instructions, so a spin lock serves better than a sleeping one.
class SpinLock {
public:
    void lock() noexcept {
        while (flag_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() noexcept { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

// The link lies in the first bytes of the free block itself, so keeping a block needs no memory
// and cannot fail.
struct FreeBlock {
    FreeBlock* next;
};

// A cache line each: the streaming threads and the worker take neighbouring classes all the time.
struct alignas(64) SizeClass {
    SpinLock lock;
    FreeBlock* first = nullptr;
    size_t count = 0;
};

class Pool {
public:
    // Takes no lock, so no thread may still use the pool when statics are destroyed.
    ~Pool() {
        for (SizeClass& c : classes_) {
            while (FreeBlock* b = c.first) {
                c.first = b->next;
                ::operator delete(b);
            }
        }
    }
    SizeClass* ClassFor(size_t size, size_t* blockSize) noexcept {
        size_t bytes = kSmallestPooled;
        for (SizeClass& c : classes_) {
            // A size of 256 stays in the first class; 257 moves on to 512.
            if (size <= bytes) {
                *blockSize = bytes;
                return &c;
            }
            bytes *= 2;
        }
        return nullptr;
    }

private:
    SizeClass classes_[kClasses];
};

Pool& ThePool() {
    static Pool pool;
    return pool;
}

}  // namespace

void* Allocate(size_t size) noexcept {
#if !QARN_POOL_SAMPLE_MEMORY
    return ::operator new(size, std::nothrow);
#endif
    size_t blockSize = 0;
    SizeClass* c = ThePool().ClassFor(size, &blockSize);
    if (!c) return ::operator new(size, std::nothrow);
    {
        c->lock.lock();
        FreeBlock* b = c->first;
        if (b) {
            c->first = b->next;
            --c->count;
        }
        c->lock.unlock();
        if (b) return b;
    }
    // Asks for the full class size, not the requested one, because the block may later serve a
    // larger request of the same class.
    return ::operator new(blockSize, std::nothrow);
}

void Free(void* block, size_t size) noexcept {
    if (!block) return;
#if !QARN_POOL_SAMPLE_MEMORY
    ::operator delete(block);
    return;
#endif
    size_t blockSize = 0;
    SizeClass* c = ThePool().ClassFor(size, &blockSize);
    if (c) {
        c->lock.lock();
        // The byte budget lets large classes keep fewer blocks, but at least two unless
        // kKeptPerClass is lower.
        const bool keep =
            c->count < std::min(kKeptPerClass, std::max<size_t>(2, kKeptBytesPerClass / blockSize));
        if (keep) {
            auto* b = static_cast<FreeBlock*>(block);
            b->next = c->first;
            c->first = b;
            ++c->count;
        }
        c->lock.unlock();
        if (keep) return;
    }
    ::operator delete(block);
}

}  // namespace em_sample_memory
