// A failed Win32 call in the AVI file writer: the format expanded with its arguments, then expanded
// again with the system text of the error code (without its line end) as the only argument.
#pragma once

#include <avioutput/MyError.h>
#include <platform/wintypes.h>

class MyWin32Error : public MyError {
public:
    // format "%s: %%s" with "AVIOutput" gives "AVIOutput: <system text>".
    MyWin32Error(const char* format, DWORD errorCode, ...);

    // The Win32 code of the failed call, so that callers can turn it into an HRESULT.
    DWORD code() const noexcept { return m_code; }

private:
    DWORD m_code;
};
