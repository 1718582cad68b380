// QueryInterface for fakes: a list of the interfaces offered, each with its pointer; an entry with
// no pointer is not offered. The reference is taken through the interface handed out.
#pragma once

#include <platform/unknwn.h>

#include <initializer_list>

namespace testfakes {

struct Offered {
    template <typename Interface>
    Offered(const IID& iid_, Interface* p) : iid(iid_), itf(p), unknown(p) {}
    const IID& iid;
    void* itf;
    IUnknown* unknown;
};

inline HRESULT QueryFrom(REFIID riid, void** ppv, std::initializer_list<Offered> offered) {
    if (!ppv) return E_POINTER;
    for (const Offered& o : offered) {
        if (o.unknown && IsEqualIID(riid, o.iid)) {
            o.unknown->AddRef();
            *ppv = o.itf;
            return S_OK;
        }
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

}  // namespace testfakes
