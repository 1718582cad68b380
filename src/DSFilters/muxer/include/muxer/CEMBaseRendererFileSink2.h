// IFileSinkFilter2 of a file-writing renderer: the target file name, its mode and media type.
#pragma once

#include <platform/com.h>
#include <platform/dshow.h>
#include <strmbase/streams.h>

// The owning filter supplies IUnknown (delegating to itself) and the sink lock.
class CEMBaseRendererFileSink2 : public IFileSinkFilter2 {
public:
    explicit CEMBaseRendererFileSink2(CCritSec* lock);
    CEMBaseRendererFileSink2(const CEMBaseRendererFileSink2&) = delete;
    CEMBaseRendererFileSink2& operator=(const CEMBaseRendererFileSink2&) = delete;

    STDMETHODIMP SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE* mediaType) override;
    STDMETHODIMP GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* mediaType) override;
    STDMETHODIMP SetMode(DWORD flags) override;
    STDMETHODIMP GetMode(DWORD* flags) override;

    virtual ~CEMBaseRendererFileSink2();

protected:
    // The stored name (null when none) and mode, for the owner to copy under its lock.
    LPCWSTR SinkFileName() const { return m_fileName; }
    DWORD SinkMode() const { return m_mode; }

private:
    void ResetMediaType();

    BSTR m_fileName = nullptr;         // guarded by *m_lock
    DWORD m_mode = AM_FILE_OVERWRITE;  // guarded by *m_lock
    AM_MEDIA_TYPE m_mediaType{};       // guarded by *m_lock
    CCritSec* m_lock;
};
