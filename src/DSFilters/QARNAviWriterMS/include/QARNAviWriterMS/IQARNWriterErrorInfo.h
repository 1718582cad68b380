// Why writing failed, with a text that says what failed and where. The muxer filter answers it
// for applications that show the reason after EC_COMPLETE or EC_ERRORABORT carried a failure; a
// muxer writer answers it so that the filter can take the text over from the writer.
#pragma once

#include <platform/com.h>
#include <platform/unknwn.h>

// {19415435-CE0A-4FF2-99F1-7FDD13784AE6}
QARN_DEFINE_GUID(IID_IQARNWriterErrorInfo, 0x19415435, 0xCE0A, 0x4FF2, 0x99, 0xF1, 0x7F, 0xDD, 0x13, 0x78,
                 0x4A, 0xE6);

struct IQARNWriterErrorInfo : public IUnknown {
    // The last failure code and its text (a new BSTR, or null when there is no text).
    // S_OK when a failure is recorded, S_FALSE (code S_OK, null text) when none is. Either
    // pointer may be null. The filter clears its record when a run starts and keeps it after the
    // run ended; a writer keeps the text of its own last failure.
    STDMETHOD(GetLastRunError)(HRESULT* code, BSTR* text) PURE;
};
