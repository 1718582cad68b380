// Enumerates a filter's pins. A change of the filter's pin version makes it report
// VFW_E_ENUM_OUT_OF_SYNC until Reset.
#pragma once

#include <platform/dshow.h>
#include <strmbase/CBaseObject.h>

#include <atomic>

class CBaseFilter;

class CEnumPins final : public IEnumPins, public CBaseObject {
public:
    // Starts at the first pin, or copies the position of pEnumPins.
    CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins);
    ~CEnumPins() override;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cPins) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** ppEnum) override;

private:
    bool AreWeOutOfSync() const;

    std::atomic<LONG> m_cRef{0};
    int m_Position = 0;
    int m_PinCount = 0;
    CBaseFilter* const m_pFilter;  // holds a reference
    LONG m_Version = 0;
};
