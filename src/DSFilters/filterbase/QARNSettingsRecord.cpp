/*
 * Writes and reads one settings text as a stream record: a length field of six UTF-16 decimal
 * digits, followed by the UTF-16 text with its NUL. The length counts the bytes of the text and
 * its NUL, not the field itself. Both functions use a buffer supplied by the caller, whose
 * previous content is lost.
 */
#include <filterbase/QARNSettingsRecord.h>
#include <platform/result.h>
#include <platform/wtext.h>

#include <algorithm>
#include <cstring>

namespace qarn::filterbase {

namespace {
constexpr int kLengthDigits = 6;
}

HRESULT WriteSettingsRecord(IStream* stream, BSTR text, CDSFSimpleBuffer& buffer, int sizeMax) {
    if (!stream) return E_POINTER;
    const size_t chars = qarn::wlen(text);
    if (chars == 0) return E_INVALIDARG;
    // For "ab" this is 2 * 2 + 2 = 6 bytes, so the field reads "000006" and 12 + 6 = 18 bytes go
    // to the stream.
    const size_t textBytes = chars * sizeof(WCHAR) + sizeof(WCHAR);
    // A longer text would not survive the six-digit length field.
    if (textBytes > kRecordTextBytesLimit) return E_INVALIDARG;
    const size_t recordBytes = kRecordLengthFieldBytes + textBytes;
    if (sizeMax < 0 || recordBytes > static_cast<size_t>(sizeMax)) return E_OUTOFMEMORY;

    RETURN_IF_FAILED(buffer.Reserve(static_cast<LONG>(recordBytes)));
    buffer.Clear();
    WCHAR digits[kLengthDigits + 1] = {};
    qarn::wformat(digits, kLengthDigits + 1, WSTR("%06d"), static_cast<int>(textBytes));
    BYTE* data = buffer.GetData();
    std::memcpy(data, digits, kRecordLengthFieldBytes);
    std::memcpy(data + kRecordLengthFieldBytes, text, chars * sizeof(WCHAR));  // the NUL is zero-filled

    ULONG written = 0;
    const HRESULT hr = stream->Write(data, static_cast<ULONG>(recordBytes), &written);
    if (FAILED(hr)) return hr;
    // A stream may report success after taking only part of the data, which would leave a broken
    // record, so the count is checked too.
    return written == recordBytes ? S_OK : E_FAIL;
}

HRESULT ReadSettingsRecord(IStream* stream, BSTR* text, CDSFSimpleBuffer& buffer, int sizeMax) {
    if (!stream || !text) return E_POINTER;
    SysFreeString(*text);
    *text = nullptr;

    RETURN_IF_FAILED(buffer.Reserve(static_cast<LONG>(kRecordLengthFieldBytes + 2)));
    buffer.Clear();
    BYTE* data = buffer.GetData();
    ULONG read = 0;
    // A failed read gives S_FALSE, while a stream that ends inside the length field gives E_FAIL.
    // Callers must tell S_FALSE from S_OK, as SUCCEEDED accepts both.
    if (FAILED(stream->Read(data, kRecordLengthFieldBytes, &read))) return S_FALSE;
    if (read < kRecordLengthFieldBytes) return E_FAIL;

    // The field comes from outside: exactly six decimal digits, nothing else.
    WCHAR field[kLengthDigits];
    std::memcpy(field, data, sizeof(field));
    ULONG length = 0;
    for (WCHAR c : field) {
        if (c < u'0' || c > u'9') return E_INVALIDARG;
        // Six digits give at most 999999, so the sum cannot overflow. The limit check below comes
        // before the length is used to reserve memory.
        length = length * 10 + static_cast<ULONG>(c - u'0');
    }
    if (sizeMax < 0 || length > static_cast<ULONG>(sizeMax)) return E_INVALIDARG;

    // Two spare zero bytes keep the text terminated whatever the stream holds.
    RETURN_IF_FAILED(buffer.Reserve(static_cast<LONG>(length + 2)));
    buffer.Clear();
    // Fetched again because the second Reserve may have moved the storage.
    data = buffer.GetData();
    read = 0;
    if (length > 0) {
        const HRESULT hr = stream->Read(data, length, &read);
        if (FAILED(hr) || read < length) return S_FALSE;
    }
    const auto* chars = reinterpret_cast<const WCHAR*>(data);
    // An odd length drops its last byte: 7 bytes hold 3 characters. The text also ends at the
    // first NUL, so the stored terminator is not counted, and length 0 gives an empty BSTR.
    const size_t maxChars = length / sizeof(WCHAR);
    const size_t n = static_cast<size_t>(std::find(chars, chars + maxChars, WCHAR(0)) - chars);
    *text = SysAllocStringLen(chars, static_cast<UINT>(n));
    return *text ? S_OK : E_OUTOFMEMORY;
}

}  // namespace qarn::filterbase
