// Reference counting and QueryInterface for COM objects that may be aggregated by an outer object.
#pragma once

#include <platform/unknwn.h>
#include <strmbase/CBaseObject.h>
#include <strmbase/INonDelegatingUnknown.h>

#include <atomic>

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    // outer is the controlling unknown when aggregated, else null (the object is its own owner).
    CUnknown(LPCTSTR name, LPUNKNOWN outer);
    CUnknown(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr);
    ~CUnknown() override = default;

    // Answers IID_IUnknown with the non-delegating unknown; derived classes add their interfaces.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    // Deletes the object when the count reaches zero.
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // The unknown that the public IUnknown methods forward to: the outer object, or this one.
    LPUNKNOWN GetOwner() const { return m_pUnknown; }

protected:
    std::atomic<LONG> m_cRef{0};

private:
    // The non-delegating unknown as a real IUnknown, which an outer object holds and calls.
    class InnerUnknown final : public IUnknown {
    public:
        explicit InnerUnknown(CUnknown* owner) : m_owner(owner) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
            return m_owner->NonDelegatingQueryInterface(riid, ppv);
        }
        STDMETHODIMP_(ULONG) AddRef() override { return m_owner->NonDelegatingAddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return m_owner->NonDelegatingRelease(); }

    private:
        CUnknown* const m_owner;
    };

    InnerUnknown m_inner{this};
    LPUNKNOWN const m_pUnknown;
};

// Hands out pUnk through ppv with a new reference.
STDAPI GetInterface(LPUNKNOWN pUnk, void** ppv);

// The public IUnknown methods of a class derived from CUnknown: they forward to the owner.
#define DECLARE_IUNKNOWN                                            \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { \
        return GetOwner()->QueryInterface(riid, ppv);               \
    }                                                               \
    STDMETHODIMP_(ULONG) AddRef() override {                        \
        return GetOwner()->AddRef();                                \
    }                                                               \
    STDMETHODIMP_(ULONG) Release() override {                       \
        return GetOwner()->Release();                               \
    }
