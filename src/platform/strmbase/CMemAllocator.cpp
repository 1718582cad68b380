/*
 * Serves media samples from one aligned memory block cut into equal strides, one sample to a
 * stride. SetProperties settles the sizes while the allocator is decommitted, and Alloc then
 * builds the block and fills the free list. A decommit keeps both, so that a later commit with
 * unchanged properties can reuse them; ReallyFree gives them up on a rebuild or in the destructor.
 */
#include <strmbase/CAutoLock.h>
#include <strmbase/CMediaSample.h>
#include <strmbase/CMemAllocator.h>
#include <strmbase/StrmbaseMacros.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
constexpr LONGLONG kMaxBlock = 0x7FFFFFFF;  // one block of at most 2 GiB - 1

// Subtracting one flips the lowest set bit and those below it: 8 & 7 is 0, while 12 & 11 leaves 8.
bool IsPowerOfTwo(LONG v) {
    return v > 0 && (v & (v - 1)) == 0;
}

// Buffer plus prefix, rounded up to the alignment; -1 when it does not fit a LONG.
LONGLONG AlignedStride(LONG size, LONG prefix, LONG align) {
    // The sum is made in 64 bits because two large LONGs could overflow. Size 1000, prefix 4 and
    // alignment 16 give 1004, rounded up to a stride of 1008.
    const LONGLONG raw = static_cast<LONGLONG>(size) + prefix;
    const LONGLONG stride = (raw + align - 1) / align * align;
    return stride > kMaxBlock ? -1 : stride;
}
}  // namespace

CMemAllocator::CMemAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseAllocator(pName, pUnk, phr, TRUE, TRUE) {}

CMemAllocator::~CMemAllocator() {
    ReallyFree();
}

CUnknown* WINAPI CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    HRESULT hr = S_OK;
    auto* allocator = new (std::nothrow) CMemAllocator(WSTR("CMemAllocator"), pUnk, &hr);
    if (!allocator) {
        if (phr) *phr = E_OUTOFMEMORY;
        return nullptr;
    }
    if (FAILED(hr)) {
        delete allocator;
        if (phr) *phr = hr;
        return nullptr;
    }
    return allocator;
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
    CheckPointer(pRequest, E_POINTER);
    CheckPointer(pActual, E_POINTER);
    CAutoLock lock(&m_cs);
    if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
    // Each existing sample must be back on the free list, because a rebuild deletes only those it
    // finds there.
    if (m_lAllocated != m_lFree.GetCount()) return VFW_E_BUFFERS_OUTSTANDING;
    if (!IsPowerOfTwo(pRequest->cbAlign)) return VFW_E_BADALIGN;
    if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) return E_INVALIDARG;

    const LONGLONG stride = AlignedStride(pRequest->cbBuffer, pRequest->cbPrefix, pRequest->cbAlign);
    if (stride < 0 || (pRequest->cBuffers > 0 && stride * pRequest->cBuffers > kMaxBlock))
        return E_OUTOFMEMORY;

    ALLOCATOR_PROPERTIES actual = *pRequest;
    // The padding from rounding is offered as usable buffer: with stride 1008 and prefix 4, a
    // request for 1000 bytes becomes 1004. Alloc computes the same stride again from these values.
    actual.cbBuffer = static_cast<LONG>(stride - pRequest->cbPrefix);
    RETURN_IF_FAILED(CBaseAllocator::SetProperties(&actual, pActual));
    return S_OK;
}

HRESULT CMemAllocator::Alloc() {
    CAutoLock lock(&m_cs);
    const HRESULT hr = CBaseAllocator::Alloc();
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE && m_pBuffer) return S_OK;  // same properties: the block is still there

    ReallyFree();
    const LONGLONG stride = AlignedStride(m_lSize, m_lPrefix, m_lAlignment);
    if (stride < 0) return E_OUTOFMEMORY;
    const size_t total = static_cast<size_t>(stride) * static_cast<size_t>(m_lCount);
    // The block starts aligned; each buffer starts m_lPrefix bytes into its stride.
    const size_t align = static_cast<size_t>(m_lAlignment) < alignof(std::max_align_t)
                             ? alignof(std::max_align_t)
                             : static_cast<size_t>(m_lAlignment);
    m_pBuffer = static_cast<LPBYTE>(::operator new(total, std::align_val_t(align), std::nothrow));
    if (!m_pBuffer) return E_OUTOFMEMORY;
    // Aligned operator delete must be given the same alignment as the matching new, so ReallyFree
    // needs this value.
    m_blockAlign = align;
    for (LONG i = 0; i < m_lCount; ++i) {
        HRESULT hrSample = S_OK;
        // With stride 1008 and prefix 4, the data of sample 2 starts at offset 2020.
        auto* sample = new (std::nothrow) CMediaSample(WSTR("Default memory media sample"), this, &hrSample,
                                                       m_pBuffer + i * stride + m_lPrefix, m_lSize);
        if (!sample || FAILED(hrSample)) {
            // This sample is not on the free list yet, so ReallyFree would miss it.
            delete sample;
            ReallyFree();
            return E_OUTOFMEMORY;
        }
        m_lFree.Add(sample);
        ++m_lAllocated;
    }
    m_bChanged = FALSE;
    return S_OK;
}

// Deliberately empty: the block and its samples outlive the decommit for reuse by Alloc.
void CMemAllocator::Free() {}

void CMemAllocator::ReallyFree() {
    while (CMediaSample* sample = m_lFree.RemoveHead()) delete sample;
    m_lAllocated = 0;
    if (m_pBuffer) {
        ::operator delete(m_pBuffer, std::align_val_t(m_blockAlign));
        m_pBuffer = nullptr;
    }
}

HRESULT WINAPI CreateMemAllocatorInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    *ppv = nullptr;
    if (pUnkOuter && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    CUnknown* object = CMemAllocator::CreateInstance(pUnkOuter, &hr);
    if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    // The temporary reference keeps the object alive during the query. The non-delegating calls
    // count on the object itself, not on an outer one.
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
}

HRESULT WINAPI CreateMemoryAllocator(IMemAllocator** ppAllocator) {
    CheckPointer(ppAllocator, E_POINTER);
    *ppAllocator = nullptr;
    return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                            reinterpret_cast<void**>(ppAllocator));
}
