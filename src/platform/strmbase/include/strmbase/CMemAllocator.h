// The memory allocator: one aligned block holding every buffer with its prefix. The block stays
// until the properties change or the allocator goes, so a Commit after Decommit reuses it.
#pragma once

#include <platform/dshow.h>
#include <strmbase/CBaseAllocator.h>

#include <cstddef>

class CMemAllocator : public CBaseAllocator {
public:
    CMemAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    ~CMemAllocator() override;

    // The factory template's creation function.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    // Rounds each buffer (with its prefix) up to the alignment, which must be a power of two;
    // refuses sizes whose total does not fit in memory.
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

protected:
    void Free() override;
    HRESULT Alloc() override;
    // Deletes the samples and the block.
    void ReallyFree();

    LPBYTE m_pBuffer = nullptr;  // guarded by m_cs
    size_t m_blockAlign = 0;     // the alignment m_pBuffer was allocated with
};

// Creates a memory allocator object as the runtime's CLSID_MemoryAllocator class does (aggregation
// allowed with riid IID_IUnknown; CLASS_E_NOAGGREGATION otherwise).
HRESULT WINAPI CreateMemAllocatorInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv);

// Asks COM for CLSID_MemoryAllocator, as input pins do for their default allocator.
HRESULT WINAPI CreateMemoryAllocator(IMemAllocator** ppAllocator);
