// The reference count of a COM object that implements Interfaces... and is not aggregated.
#pragma once

#include <platform/unknwn.h>

#include <atomic>

namespace qarn {

// The object starts with one reference, its creator's, and deletes itself when the last one goes.
// AddRef and Release may run on any thread. The class still answers QueryInterface itself.
template <typename... Interfaces>
class RefCounted : public Interfaces... {
public:
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    STDMETHODIMP_(ULONG) AddRef() final { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

    STDMETHODIMP_(ULONG) Release() final {
        // acq_rel: every thread's writes before its Release happen before the destructor runs.
        const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            // A destructor may hand out and drop references to the object (filters query the graph
            // while it removes them); a count off zero keeps that from deleting it twice.
            refs_.store(1, std::memory_order_relaxed);
            delete this;
        }
        return left;
    }

protected:
    RefCounted() = default;
    virtual ~RefCounted() = default;

private:
    std::atomic<ULONG> refs_{1};
};

}  // namespace qarn
