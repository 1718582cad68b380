// Enumerates a pin's preferred media types (CBasePin::GetMediaType). A change of the pin's type
// version makes it report VFW_E_ENUM_OUT_OF_SYNC until Reset.
#pragma once

#include <platform/dshow.h>
#include <strmbase/CBaseObject.h>

#include <atomic>

class CBasePin;

class CEnumMediaTypes final : public IEnumMediaTypes, public CBaseObject {
public:
    CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes);
    ~CEnumMediaTypes() override;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // Each type comes as a task-memory record that the caller frees with DeleteMediaType.
    STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cMediaTypes) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

private:
    bool AreWeOutOfSync() const;

    std::atomic<LONG> m_cRef{0};
    int m_Position = 0;
    CBasePin* const m_pPin;  // holds a reference
    LONG m_Version = 0;
};
