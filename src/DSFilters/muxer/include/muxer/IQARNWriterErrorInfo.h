// Why the muxer's last run failed, for applications that show it after EC_COMPLETE or
// EC_ERRORABORT carried a failure code.
#pragma once

#include <platform/com.h>
#include <platform/unknwn.h>

// {19415435-CE0A-4FF2-99F1-7FDD13784AE6}
QARN_DEFINE_GUID(IID_IQARNWriterErrorInfo, 0x19415435, 0xCE0A, 0x4FF2, 0x99, 0xF1, 0x7F, 0xDD, 0x13, 0x78, 0x4A,
                 0xE6);

struct IQARNWriterErrorInfo : public IUnknown {
    // The failure code the last run ended with and a text saying what failed (null when there is
    // no text). S_OK when the last run failed, S_FALSE (code S_OK, null text) when it did not or
    // none has run. Cleared when the next run starts. Either pointer may be null.
    STDMETHOD(GetLastRunError)(HRESULT* code, BSTR* text) PURE;
};
