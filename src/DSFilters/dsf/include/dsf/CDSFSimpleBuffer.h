// A growable byte buffer with 32-byte aligned storage. Not thread-safe: its owner serialises use.
#pragma once

#include <platform/wintypes.h>

class CDSFSimpleBuffer {
public:
    CDSFSimpleBuffer() = default;
    CDSFSimpleBuffer(const CDSFSimpleBuffer&) = delete;
    CDSFSimpleBuffer& operator=(const CDSFSimpleBuffer&) = delete;
    virtual ~CDSFSimpleBuffer();

    // Drops any storage; then allocates size bytes (size 0: S_FALSE and no storage).
    HRESULT Allocate(LONG size);
    // Grows the storage to exactly size bytes when smaller (content kept); always empties it.
    HRESULT Reserve(LONG size);
    // Copies length bytes after the used ones, growing by exactly the missing amount.
    HRESULT Append(LONG length, const BYTE* source);
    // Removes count bytes from the front; S_FALSE when that leaves nothing or does nothing.
    HRESULT Consume(LONG count);
    // Zero-fills the whole storage and empties it.
    void Clear();

    BYTE* GetData() const { return m_data; }
    LONG GetCapacity() const { return m_capacity; }
    LONG GetUsed() const { return m_used; }

private:
    void Free();

    BYTE* m_data = nullptr;
    LONG m_capacity = 0;
    LONG m_used = 0;
};
