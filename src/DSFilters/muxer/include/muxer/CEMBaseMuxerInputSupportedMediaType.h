// One entry of an input pin's list of accepted media types.
#pragma once

#include <platform/dshow.h>

class CEMBaseMuxerInputSupportedMediaType {
public:
    // Matches by GUIDs only; GUID_NULL subtype or format type matches any value.
    CEMBaseMuxerInputSupportedMediaType(REFGUID majorType, REFGUID subType, REFGUID formatType);
    // Also compares format fields; check phr: E_OUTOFMEMORY when the copy fails.
    CEMBaseMuxerInputSupportedMediaType(const AM_MEDIA_TYPE& mediaType, HRESULT* phr);
    CEMBaseMuxerInputSupportedMediaType(const CEMBaseMuxerInputSupportedMediaType&) = delete;
    CEMBaseMuxerInputSupportedMediaType& operator=(const CEMBaseMuxerInputSupportedMediaType&) = delete;
    virtual ~CEMBaseMuxerInputSupportedMediaType();

    // S_OK when the proposed type matches; S_FALSE when not; E_POINTER when a compared format
    // block is missing or too small; E_NOTIMPL for video formats whose fields are not compared.
    virtual HRESULT Check(const AM_MEDIA_TYPE* proposed) const;

    bool ComparesFormat() const { return m_compareFormat; }
    const AM_MEDIA_TYPE& MediaType() const { return m_mediaType; }

private:
    bool m_compareFormat = false;
    AM_MEDIA_TYPE m_mediaType{};
};
