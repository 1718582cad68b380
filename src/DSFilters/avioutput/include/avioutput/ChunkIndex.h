// Append-only list of index entries in blocks of 2048, so that recording a chunk never moves
// the entries recorded before it. Read out once, into one contiguous array.
#pragma once

#include <avioutput/ChunkIndexEntry.h>

#include <cstddef>
#include <memory>
#include <vector>

class ChunkIndex {
public:
    static constexpr size_t kBlockEntries = 2048;

    ChunkIndex() noexcept = default;
    ChunkIndex(const ChunkIndex&) = delete;
    ChunkIndex& operator=(const ChunkIndex&) = delete;
    ~ChunkIndex();

    // False only when a new block cannot be allocated.
    bool add(LONGLONG offset, DWORD chunkId, DWORD size, bool keyFrame) noexcept;
    // Forgets the most recent entry (a chunk whose write failed); no-op when empty.
    void removeLast() noexcept;

    size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }

    // Calls fn(const ChunkIndexEntry&) for every entry in append order.
    template <typename Fn>
    void forEach(Fn&& fn) const {
        for (const Block* b = first_.get(); b; b = b->next.get())
            for (size_t i = 0; i < b->count; ++i) fn(b->entries[i]);
    }

    // Copies every entry, in order, into one array and frees the blocks (std::bad_alloc when the
    // array cannot be allocated; the index is then unchanged).
    std::vector<ChunkIndexEntry> takeAll();

private:
    struct Block {
        std::unique_ptr<Block> next;
        size_t count = 0;
        ChunkIndexEntry entries[kBlockEntries];
    };
    void clear() noexcept;

    std::unique_ptr<Block> first_;
    Block* last_ = nullptr;
    size_t count_ = 0;
};
