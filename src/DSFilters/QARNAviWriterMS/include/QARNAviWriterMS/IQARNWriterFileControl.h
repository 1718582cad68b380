// The muxer filter's control interface for file splitting.
#pragma once

#include <platform/com.h>
#include <platform/unknwn.h>

// {C8325861-3B95-4F72-B394-FC735CF60B91}
QARN_DEFINE_GUID(IID_IQARNWriterFileControl, 0xC8325861, 0x3B95, 0x4F72, 0xB3, 0x94, 0xFC, 0x73, 0x5C, 0xF6,
                 0x0B, 0x91);

struct IQARNWriterFileControl : public IUnknown {
    // Maximum size of one output file in bytes; 0, or a size too small to split at, disables
    // splitting. E_ACCESSDENIED unless the filter is stopped.
    STDMETHOD(SetSplitSize)(LONGLONG bytes) PURE;
    STDMETHOD(GetSplitSize)(LONGLONG* bytes) PURE;
    // Any pointer may be null. The name is the file being written (or the one named last), or null.
    STDMETHOD(GetCurrentFileInfo)(LONGLONG* value1, LONGLONG* value2, BSTR* currentName) PURE;
    STDMETHOD(SetSplitOption)(DWORD value, DWORD reserved) PURE;
};
