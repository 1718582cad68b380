// IQARNFilterAbout: who made a filter and what its module's version resource says.
#pragma once

#include <platform/unknwn.h>
#include <platform/wintypes.h>

// {4F8F4E9B-C703-44CA-881F-AFBD253D077A}
QARN_DEFINE_GUID(IID_IQARNFilterAbout, 0x4F8F4E9B, 0xC703, 0x44CA, 0x88, 0x1F, 0xAF, 0xBD, 0x25, 0x3D, 0x07,
                 0x7A);

struct IQARNFilterAbout : public IUnknown {
    // Each out may be null; the caller frees the BSTRs it receives.
    STDMETHOD(GetVendorInfo)(BSTR* vendorName, BSTR* vendorDescription, BSTR* vendorUrl) PURE;
    // The module's fixed file version and its "Comments" text (null when there is none); each out may
    // be null.
    STDMETHOD(GetFileVersion)(DWORD* major, DWORD* minor, DWORD* build, DWORD* revision, BSTR* comments) PURE;
    // Entry `index` of the version information; VFW_S_NO_MORE_ITEMS with two null texts past the end.
    STDMETHOD(GetInfoEntry)(DWORD index, BSTR* name, BSTR* value) PURE;
};
