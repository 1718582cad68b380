// AM_MEDIA_TYPE ownership helpers: format blocks and media type records live in task memory
// (CoTaskMemAlloc), as DirectShow callers expect when they free them.
#pragma once

#include <platform/dshow.h>

// Deep copy: the target gets its own format block and a reference on pUnk. The target's previous
// contents are not freed. E_OUTOFMEMORY leaves the target without a format block.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);

// Frees the format block and releases pUnk; the record itself stays.
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt);

// A new task-memory record holding a deep copy; null when out of memory.
AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc);

// Frees a record made by CreateMediaType (or handed out by IEnumMediaTypes::Next); null is fine.
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt);

// A task-memory copy of a wide string, for the out-parameters (QueryId, GetCurFile) that
// DirectShow callers free with CoTaskMemFree.
HRESULT WINAPI AMGetWideString(LPCWSTR pszString, LPWSTR* ppszReturn);
