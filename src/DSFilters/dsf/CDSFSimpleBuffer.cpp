/*
 * Keeps a growable block of bytes whose used part starts at offset zero. Append adds at the end
 * and Consume takes from the front by moving the rest down, so positions a caller remembers inside
 * the storage do not survive either. Allocation uses the nothrow form, so exhausted memory comes
 * back as E_OUTOFMEMORY.
 */
#include <dsf/CDSFSimpleBuffer.h>
#include <platform/result.h>

#include <cstring>
#include <new>

namespace {
constexpr std::align_val_t kAlignment{32};

BYTE* AllocateAligned(LONG size) {
    return static_cast<BYTE*>(::operator new(static_cast<size_t>(size), kAlignment, std::nothrow));
}

// Must pass the same alignment as the allocation, because aligned operator new and delete have to
// be paired.
void FreeAligned(BYTE* p) {
    if (p) ::operator delete(p, kAlignment);
}
}  // namespace

CDSFSimpleBuffer::~CDSFSimpleBuffer() {
    Free();
}

void CDSFSimpleBuffer::Free() {
    FreeAligned(m_data);
    m_data = nullptr;
    m_capacity = 0;
    m_used = 0;
}

HRESULT CDSFSimpleBuffer::Allocate(LONG size) {
    Free();
    if (size == 0) return S_FALSE;
    if (size < 0) return E_INVALIDARG;
    m_data = AllocateAligned(size);
    if (!m_data) return E_OUTOFMEMORY;
    m_capacity = size;
    return S_OK;
}

HRESULT CDSFSimpleBuffer::Reserve(LONG size) {
    if (size < 0) return E_INVALIDARG;
    if (m_data == nullptr || m_capacity < size) {
        // At least one byte is requested, so Reserve(0) on a buffer without storage leaves a
        // non-null pointer with capacity 0.
        BYTE* grown = AllocateAligned(size > 0 ? size : 1);
        if (!grown) return E_OUTOFMEMORY;
        if (m_data) std::memcpy(grown, m_data, static_cast<size_t>(m_capacity));
        FreeAligned(m_data);
        m_data = grown;
        m_capacity = size;
    }
    m_used = 0;
    return S_OK;
}

HRESULT CDSFSimpleBuffer::Append(LONG length, const BYTE* source) {
    if (!source) return E_POINTER;
    if (length < 0) return E_INVALIDARG;
    if (length == 0) return S_FALSE;
    if (!m_data) RETURN_IF_FAILED(Allocate(length));
    const LONG room = m_capacity - m_used;
    if (room < 0) return E_FAIL;
    if (length <= room) {
        std::memcpy(m_data + m_used, source, static_cast<size_t>(length));
        m_used += length;
        return S_OK;
    }
    // Grow by exactly the missing amount; a size past 2 GiB cannot be held.
    if (m_capacity > 0x7FFFFFFF - length) return E_OUTOFMEMORY;
    // With capacity 100, 90 bytes used and 20 to append, the new capacity is 120 and 110 bytes are
    // used.
    const LONG grownCapacity = m_capacity + length;
    BYTE* grown = AllocateAligned(grownCapacity);
    // The old block is still in place here, so a failed allocation leaves the content as it was.
    if (!grown) return E_OUTOFMEMORY;
    std::memcpy(grown, m_data, static_cast<size_t>(m_used));
    std::memcpy(grown + m_used, source, static_cast<size_t>(length));
    FreeAligned(m_data);
    m_data = grown;
    m_capacity = grownCapacity;
    m_used += length;
    return S_OK;
}

HRESULT CDSFSimpleBuffer::Consume(LONG count) {
    // Taking exactly the used count just resets it: with 10 bytes used, Consume(10) returns
    // S_FALSE, while Consume(4) moves 6 bytes down and returns S_OK.
    if (!m_data || count == 0 || count == m_used) {
        if (count == m_used) m_used = 0;
        return S_FALSE;
    }
    if (count > m_used || count < 0) return E_INVALIDARG;
    std::memmove(m_data, m_data + count, static_cast<size_t>(m_used - count));
    m_used -= count;
    return S_OK;
}

void CDSFSimpleBuffer::Clear() {
    if (m_data) std::memset(m_data, 0, static_cast<size_t>(m_capacity));
    m_used = 0;
}
