/*
 * Persists an object as a version number followed by a body that derived classes supply through
 * WriteToStream and ReadFromStream. Numbers travel as wide text of fixed width, so the reader
 * knows how many bytes to take without a length field. Load and Save must handle version and body
 * in the same order.
 */
#include <platform/dshow.h>
#include <platform/wtext.h>
#include <strmbase/CPersistStream.h>
#include <strmbase/StrmbaseMacros.h>

namespace {
// Eleven characters for the number and one space: 5 is stored as "00000000005 " and -5 as
// "-0000000005 ".
constexpr ULONG kFramingChars = 12;
constexpr ULONG kFramingBytes = kFramingChars * sizeof(WCHAR);
}  // namespace

CPersistStream::CPersistStream(IUnknown*, HRESULT*) : mPS_dwFileVersion(0) {}

STDMETHODIMP CPersistStream::IsDirty() {
    return mPS_fDirty ? S_OK : S_FALSE;
}

STDMETHODIMP CPersistStream::Load(LPSTREAM pStm) {
    CheckPointer(pStm, E_POINTER);
    HRESULT hr = S_OK;
    // The version is set before the body is read, so it is already in place when ReadFromStream
    // runs.
    mPS_dwFileVersion = static_cast<DWORD>(ReadInt(pStm, hr));
    if (FAILED(hr)) return hr;
    return ReadFromStream(pStm);
}

STDMETHODIMP CPersistStream::Save(LPSTREAM pStm, BOOL fClearDirty) {
    CheckPointer(pStm, E_POINTER);
    RETURN_IF_FAILED(WriteInt(pStm, static_cast<int>(GetSoftwareVersion())));
    RETURN_IF_FAILED(WriteToStream(pStm));
    // Reached only after version and body were written, so a failed save leaves the object dirty.
    if (fClearDirty) mPS_fDirty = FALSE;
    return S_OK;
}

STDMETHODIMP CPersistStream::GetSizeMax(ULARGE_INTEGER* pcbSize) {
    CheckPointer(pcbSize, E_POINTER);
    const int size = SizeMax();
    // SizeMax covers the body alone; the version's bytes are added here, and a negative size
    // counts as zero.
    pcbSize->QuadPart = static_cast<ULONGLONG>(size > 0 ? size : 0) + kFramingBytes;
    return S_OK;
}

HRESULT CPersistStream::WriteToStream(IStream*) {
    return S_OK;
}

HRESULT CPersistStream::ReadFromStream(IStream*) {
    return S_OK;
}

HRESULT WriteInt(IStream* pIStream, int n) {
    CheckPointer(pIStream, E_POINTER);
    WCHAR text[kFramingChars + 1];
    if (qarn::wformat(text, kFramingChars + 1, WSTR("%011d "), n) != static_cast<int>(kFramingChars))
        return E_UNEXPECTED;
    ULONG written = 0;
    RETURN_IF_FAILED(pIStream->Write(text, kFramingBytes, &written));
    return written == kFramingBytes ? S_OK : STG_E_MEDIUMFULL;
}

int ReadInt(IStream* pIStream, HRESULT& hr) {
    hr = S_OK;
    if (!pIStream) {
        hr = E_POINTER;
        return 0;
    }
    WCHAR text[kFramingChars] = {};
    ULONG read = 0;
    hr = pIStream->Read(text, kFramingBytes, &read);
    if (FAILED(hr)) return 0;
    // A stream may report success with fewer bytes at its end, so the count is checked separately.
    if (read != kFramingBytes) {
        hr = VFW_E_FILE_TOO_SHORT;
        return 0;
    }
    hr = S_OK;
    // Eleven characters: an optional minus and digits (zero padded), then one space.
    if (text[kFramingChars - 1] != WSTR(' ')) {
        hr = VFW_E_INVALID_FILE_FORMAT;
        return 0;
    }
    ULONG i = 0;
    bool negative = false;
    if (text[0] == WSTR('-')) {
        negative = true;
        i = 1;
    }
    LONGLONG value = 0;
    for (; i < kFramingChars - 1; ++i) {
        const WCHAR c = text[i];
        if (c < WSTR('0') || c > WSTR('9')) {
            hr = VFW_E_INVALID_FILE_FORMAT;
            return 0;
        }
        value = value * 10 + (c - WSTR('0'));
    }
    if (negative) value = -value;
    // Eleven digits fit a LONGLONG but not always an int: "02147483648" is refused, while
    // "-2147483648" is accepted.
    if (value > 0x7FFFFFFFll || value < -0x80000000ll || (negative && i == 1)) {
        hr = VFW_E_INVALID_FILE_FORMAT;
        return 0;
    }
    return static_cast<int>(value);
}
