/*
 * Hands out filters from a list fixed at construction, with one cursor that Next, Skip and Reset
 * move under a lock. Filters that join or leave the graph later do not disturb an enumeration, and
 * Clone continues from the current cursor independently.
 */
#include "CEnumFilters.h"

#include <platform/result.h>

namespace qarn::posix::dshow {

CEnumFilters::CEnumFilters(std::vector<com_ptr<IBaseFilter>> filters, size_t position)
    : filters_(std::move(filters)), position_(position) {}

STDMETHODIMP CEnumFilters::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumFilters) {
        *ppv = static_cast<IEnumFilters*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP CEnumFilters::Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) {
    if (!ppFilter) return E_POINTER;
    // Without pcFetched a caller asking for several filters could not tell how many pointers were
    // filled in.
    if (cFilters != 1 && !pcFetched) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(lock_);
    ULONG fetched = 0;
    while (fetched < cFilters && position_ < filters_.size()) {
        (void)filters_[position_++].copy_to(&ppFilter[fetched]);
        ++fetched;
    }
    if (pcFetched) *pcFetched = fetched;
    // Asking for 3 with 2 left fills two entries and returns S_FALSE.
    return fetched == cFilters ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumFilters::Skip(ULONG cFilters) {
    std::lock_guard<std::mutex> lock(lock_);
    const size_t left = filters_.size() - position_;
    // Skipping too far leaves the cursor at the end, so position_ does not pass the list size.
    if (cFilters > left) {
        position_ = filters_.size();
        return S_FALSE;
    }
    position_ += cFilters;
    return S_OK;
}

STDMETHODIMP CEnumFilters::Reset() {
    std::lock_guard<std::mutex> lock(lock_);
    position_ = 0;
    return S_OK;
}

STDMETHODIMP CEnumFilters::Clone(IEnumFilters** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    try {
        std::lock_guard<std::mutex> lock(lock_);
        *ppEnum = new CEnumFilters(filters_, position_);
        return S_OK;
    }
    CATCH_RETURN()
}

}  // namespace qarn::posix::dshow
