// What the writer remembers of one data chunk, for the legacy and the OpenDML indexes.
#pragma once

#include <platform/wintypes.h>

struct ChunkIndexEntry {
    // Chunk header position minus (first 'movi' list header + 8): measured from the first
    // segment's 'movi' code, so the first chunk has offset 4.
    LONGLONG offset;
    DWORD chunkId;
    // Data size in bits 0-30; bit 31 set when the chunk is not a key frame.
    DWORD sizeWord;

    DWORD size() const noexcept { return sizeWord & 0x7FFFFFFFu; }
    bool isKeyFrame() const noexcept { return (sizeWord & 0x80000000u) == 0; }
};

static_assert(sizeof(ChunkIndexEntry) == 16);
