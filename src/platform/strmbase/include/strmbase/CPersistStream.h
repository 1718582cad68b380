// IPersistStream for filters: the data is framed by the object's version, written as the text
// "%011d " in UTF-16 (12 characters, 24 bytes), then the object's own data.
#pragma once

#include <platform/com.h>

class CPersistStream : public IPersistStream {
public:
    CPersistStream(IUnknown* punk, HRESULT* phr);
    virtual ~CPersistStream() = default;

    // IPersistStream (GetClassID comes from the object).
    STDMETHODIMP IsDirty() override;
    // Reads the version (kept for ReadFromStream as mPS_dwFileVersion), then ReadFromStream.
    STDMETHODIMP Load(LPSTREAM pStm) override;
    // Writes GetSoftwareVersion, then WriteToStream; clears the dirty flag when asked.
    STDMETHODIMP Save(LPSTREAM pStm, BOOL fClearDirty) override;
    // SizeMax plus the 24-byte version.
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* pcbSize) override;

    HRESULT SetDirty(BOOL fDirty) {
        mPS_fDirty = fDirty;
        return S_OK;
    }

    // The object's data.
    virtual HRESULT WriteToStream(IStream* pStream);
    virtual HRESULT ReadFromStream(IStream* pStream);
    // Upper bound of WriteToStream's bytes.
    virtual int SizeMax() { return 0; }
    // The version written before the data.
    virtual DWORD GetSoftwareVersion() { return 0; }

protected:
    DWORD mPS_dwFileVersion;
    BOOL mPS_fDirty = FALSE;
};

// The framing integer: "%011d " as 12 UTF-16 characters.
HRESULT WriteInt(IStream* pIStream, int n);
// Reads it back. hr: VFW_E_FILE_TOO_SHORT for fewer than 24 bytes, VFW_E_INVALID_FILE_FORMAT for a
// damaged text, or the stream's failure; the result is then 0.
int ReadInt(IStream* pIStream, HRESULT& hr);
