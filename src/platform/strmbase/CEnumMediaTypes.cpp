/*
 * Lists a pin's media types by calling GetMediaType with a rising position until it no longer
 * returns S_OK. The enumerator holds a reference on the pin and remembers the pin's type version;
 * once the version changes, Next, Skip and Clone refuse to work until Reset takes the new one.
 */
#include <strmbase/CBasePin.h>
#include <strmbase/CEnumMediaTypes.h>
#include <strmbase/CMediaType.h>
#include <strmbase/MediaTypeFunctions.h>
#include <strmbase/StrmbaseMacros.h>

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes)
    : CBaseObject(nullptr), m_pPin(pPin) {
    m_pPin->AddRef();
    if (pEnumMediaTypes) {
        // A clone takes over the version along with the position, so it goes out of sync at the
        // same change as its source.
        m_Position = pEnumMediaTypes->m_Position;
        m_Version = pEnumMediaTypes->m_Version;
    } else {
        m_Version = m_pPin->GetMediaTypeVersion();
    }
}

CEnumMediaTypes::~CEnumMediaTypes() {
    m_pPin->Release();
}

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IEnumMediaTypes) || IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IEnumMediaTypes*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() {
    return static_cast<ULONG>(m_cRef.fetch_add(1) + 1);
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::Release() {
    const LONG count = m_cRef.fetch_sub(1) - 1;
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

bool CEnumMediaTypes::AreWeOutOfSync() const {
    return m_pPin->GetMediaTypeVersion() != m_Version;
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) {
    CheckPointer(ppMediaTypes, E_POINTER);
    // A caller that passes no counter may ask for one type at most, because it could not learn how
    // many slots of a larger batch were filled.
    if (pcFetched)
        *pcFetched = 0;
    else if (cMediaTypes > 1)
        return E_INVALIDARG;
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;

    ULONG fetched = 0;
    while (fetched < cMediaTypes) {
        CMediaType type;
        if (m_pPin->GetMediaType(m_Position, &type) != S_OK) break;
        AM_MEDIA_TYPE* copy = CreateMediaType(&type);
        if (!copy) {
            // Hand back nothing rather than part of a batch the caller cannot tell apart.
            for (ULONG i = 0; i < fetched; ++i) {
                DeleteMediaType(ppMediaTypes[i]);
                ppMediaTypes[i] = nullptr;
            }
            // The position returns to where the call began: started at 2 with two types fetched,
            // it stands at 4 and goes back to 2, so a retry loses nothing.
            m_Position -= static_cast<int>(fetched);
            return E_OUTOFMEMORY;
        }
        // The record in the slot belongs to the caller, who frees it with DeleteMediaType.
        ppMediaTypes[fetched++] = copy;
        ++m_Position;
    }
    if (pcFetched) *pcFetched = fetched;
    // Asking for 5 when 3 are left fills three slots and returns S_FALSE.
    return fetched == cMediaTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    // Without this exit, a skip of 0 at the start would ask the pin for position -1.
    if (cMediaTypes == 0) return S_OK;
    // The sum is made in 64 bits because a ULONG count can exceed the range of int; the result is
    // then capped at the largest int.
    const LONGLONG target = static_cast<LONGLONG>(m_Position) + cMediaTypes;
    m_Position = target > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(target);
    // The skip succeeded when the last skipped position holds a type.
    CMediaType type;
    // With 3 types, skipping 3 from the start checks position 2 and succeeds, while skipping 4
    // checks position 3 and gives S_FALSE. The position stays past the end.
    return m_pPin->GetMediaType(m_Position - 1, &type) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
    m_Position = 0;
    m_Version = m_pPin->GetMediaTypeVersion();
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
    CheckPointer(ppEnum, E_POINTER);
    *ppEnum = nullptr;
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    try {
        auto* e = new CEnumMediaTypes(m_pPin, this);
        e->AddRef();
        *ppEnum = e;
        return S_OK;
    }
    CATCH_RETURN()
}
