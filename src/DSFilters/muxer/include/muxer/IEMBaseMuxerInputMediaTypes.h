// The list of media types an input accepts, filled by the filter while it is stopped.
// A plain abstract class: reached by cast from the pin.
#pragma once

#include <platform/dshow.h>

class IEMBaseMuxerInputMediaTypes {
public:
    // GUID_NULL as subtype or format type matches any value; formats are not compared.
    virtual HRESULT AddSupportedMediaType(GUID majorType, GUID subType, GUID formatType) = 0;
    // Also compares the format block's fields (see CEMBaseMuxerInputSupportedMediaType).
    virtual HRESULT AddSupportedMediaTypeEx(const AM_MEDIA_TYPE* mediaType) = 0;
    virtual HRESULT ClearSupportedMediaTypes() = 0;

protected:
    ~IEMBaseMuxerInputMediaTypes() = default;
};
