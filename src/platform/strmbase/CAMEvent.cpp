/*
 * Owns an initially unsignaled event handle; creation failure reaches phr as E_OUTOFMEMORY.
 */
#include <strmbase/CAMEvent.h>

CAMEvent::CAMEvent(BOOL fManualReset, HRESULT* phr)
    : m_hEvent(CreateEventW(nullptr, fManualReset, FALSE, nullptr)) {
    if (!m_hEvent && phr) *phr = E_OUTOFMEMORY;
}

CAMEvent::~CAMEvent() {
    if (m_hEvent) CloseHandle(m_hEvent);
}
