// IPersistStream records of a settings section: the byte length of the text (with its NUL) as six
// decimal UTF-16 digits, then the UTF-16LE text and its NUL.
#pragma once

#include <dsf/CDSFSimpleBuffer.h>
#include <platform/com.h>
#include <platform/wintypes.h>

namespace qarn::filterbase {

inline constexpr ULONG kRecordLengthFieldBytes = 12;
// The six-digit length field cannot describe more.
inline constexpr ULONG kRecordTextBytesLimit = 999999;

// E_INVALIDARG for an empty text or one whose byte count needs more than six digits;
// E_OUTOFMEMORY when the record exceeds sizeMax; the write's code, or E_FAIL for a short write.
HRESULT WriteSettingsRecord(IStream* stream, BSTR text, CDSFSimpleBuffer& buffer, int sizeMax);

// S_OK with a new text; S_FALSE when the stream fails or ends inside the text; E_FAIL when it ends
// inside the length field; E_INVALIDARG for a length field that is not six digits or too large.
HRESULT ReadSettingsRecord(IStream* stream, BSTR* text, CDSFSimpleBuffer& buffer, int sizeMax);

}  // namespace qarn::filterbase
