/*
 * Keeps chunk records in a chain of fixed-size blocks, filled at the tail and copied out in order
 * by takeAll, which empties the chain.
 */
#include <avioutput/ChunkIndex.h>

#include <new>

ChunkIndex::~ChunkIndex() {
    clear();
}

void ChunkIndex::clear() noexcept {
    // Iteratively, so that a long chain does not recurse through unique_ptr destructors.
    std::unique_ptr<Block> b = std::move(first_);
    while (b) b = std::move(b->next);
    last_ = nullptr;
    count_ = 0;
}

bool ChunkIndex::add(LONGLONG offset, DWORD chunkId, DWORD size, bool keyFrame) noexcept {
    // Entry 2049 finds the tail block full and starts a second one.
    if (!last_ || last_->count == kBlockEntries) {
        std::unique_ptr<Block> block(new (std::nothrow) Block);
        if (!block) return false;
        Block* raw = block.get();
        if (last_) {
            last_->next = std::move(block);
        } else {
            first_ = std::move(block);
        }
        last_ = raw;
    }
    // The size keeps 31 bits: a 100-byte chunk that is no key frame is stored as 0x80000064.
    last_->entries[last_->count++] =
        ChunkIndexEntry{offset, chunkId, (size & 0x7FFFFFFFu) | (keyFrame ? 0u : 0x80000000u)};
    ++count_;
    return true;
}

void ChunkIndex::removeLast() noexcept {
    if (last_ && last_->count > 0) {
        // An emptied block stays linked and takes the next entry.
        --last_->count;
        --count_;
    }
}

std::vector<ChunkIndexEntry> ChunkIndex::takeAll() {
    std::vector<ChunkIndexEntry> all;
    all.reserve(count_);
    forEach([&](const ChunkIndexEntry& e) { all.push_back(e); });
    clear();
    return all;
}
