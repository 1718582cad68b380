// Enumerates a snapshot of the graph's filters.
#pragma once

#include <platform/comptr.h>
#include <platform/dshow.h>
#include <platform/ref_counted.h>

#include <mutex>
#include <vector>

namespace qarn::posix::dshow {

class CEnumFilters final : public RefCounted<IEnumFilters> {
public:
    // Clone uses position to start the copy where the original stands. It must not exceed the
    // number of filters, because Skip subtracts it from the size.
    explicit CEnumFilters(std::vector<com_ptr<IBaseFilter>> filters, size_t position = 0);
    CEnumFilters(const CEnumFilters&) = delete;
    CEnumFilters& operator=(const CEnumFilters&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cFilters) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumFilters** ppEnum) override;

private:
    // Private, so outside code cannot put an enumerator on the stack or delete it directly.
    ~CEnumFilters() = default;

    std::mutex lock_;
    // Keeps the filters alive as long as the enumerator exists, even after the graph removes them.
    const std::vector<com_ptr<IBaseFilter>> filters_;
    size_t position_;  // guarded by lock_
};

}  // namespace qarn::posix::dshow
