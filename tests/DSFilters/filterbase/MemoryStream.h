// An IStream over bytes in memory for persistence tests, with the faults a real stream shows:
// a Read that fails, and reads or writes that stop short.
#pragma once

#include <platform/com.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

// The contents, the position and the fault switches are public, so a test can inspect what was
// saved, rewind, or arm a fault between two calls.
class MemoryStream final : public IStream {
public:
    std::vector<BYTE> bytes;
    size_t position = 0;
    // Reads fail (E_FAIL) once this many Read calls have succeeded; -1: never.
    int failReadAfter = -1;
    // Writes stop after this many bytes in all; -1: never.
    long writeLimit = -1;
    // A failure code here makes Write return it before anything is stored; a success code is not
    // passed on, as Write then answers S_OK.
    HRESULT writeResult = S_OK;
    // Counts only the reads that got past the fault check. A test may set it back to 0 to count
    // one operation by itself.
    int readCalls = 0;

    MemoryStream() = default;
    explicit MemoryStream(std::vector<BYTE> data) : bytes(std::move(data)) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IStream) ||
            IsEqualIID(riid, IID_ISequentialStream)) {
            *ppv = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives on the test's stack

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        // With failReadAfter at 2, two calls work and the third fails, leaving the position and
        // *pcbRead untouched.
        if (failReadAfter >= 0 && readCalls >= failReadAfter) return E_FAIL;
        ++readCalls;
        // Seek may put the position past the end, and the inner min then keeps the unsigned
        // subtraction from wrapping. With 10 bytes, position 8 and cb 4, n is 2; at position 12 it
        // is 0.
        const size_t n = std::min<size_t>(cb, bytes.size() - std::min(position, bytes.size()));
        if (n) std::memcpy(pv, bytes.data() + position, n);
        position += n;
        if (pcbRead) *pcbRead = static_cast<ULONG>(n);
        // A short read still succeeds, with S_FALSE, so a caller that tests only for failure has
        // to look at the count.
        return n == cb ? S_OK : S_FALSE;
    }
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (FAILED(writeResult)) return writeResult;
        size_t n = cb;
        // The limit covers all bytes written during the stream's life, so rewinding does not win
        // any back. With a limit of 10 and 8 written, a request for 4 stores 2.
        if (writeLimit >= 0)
            n = std::min<size_t>(cb, static_cast<size_t>(writeLimit) -
                                         std::min<size_t>(written, static_cast<size_t>(writeLimit)));
        // Grows only when the write reaches past the end. Bytes before that are overwritten in
        // place, and a gap left by Seek is filled with zeros.
        if (bytes.size() < position + n) bytes.resize(position + n);
        if (n) std::memcpy(bytes.data() + position, pv, n);
        position += n;
        written += n;
        if (pcbWritten) *pcbWritten = static_cast<ULONG>(n);
        // Also returned for a short write: the caller learns of it only through *pcbWritten.
        return S_OK;
    }
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        // An origin other than 0 or 1 counts from the end.
        LONGLONG base = origin == 0   ? 0
                        : origin == 1 ? static_cast<LONGLONG>(position)
                                      : static_cast<LONGLONG>(bytes.size());
        const LONGLONG target = base + move.QuadPart;
        // Refused before the position changes; a target past the end is allowed.
        if (target < 0) return E_INVALIDARG;
        position = static_cast<size_t>(target);
        if (newPosition) newPosition->QuadPart = position;
        return S_OK;
    }
    // The position stays where it is even when the data shrink below it; Read copes with that.
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        return S_OK;
    }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

    // Starts at 1 for the test that owns the object; reaching 0 deletes nothing.
    std::atomic<ULONG> refs{1};

private:
    size_t written = 0;
};

// UTF-16LE bytes of an ASCII text, with its NUL when asked.
inline std::vector<BYTE> Utf16Bytes(const char* text, bool withNul = false) {
    std::vector<BYTE> out;
    for (const char* p = text; *p; ++p) {
        // The low byte goes first and the high byte is zero, so '<' becomes 3C 00. This holds for
        // ASCII only.
        out.push_back(static_cast<BYTE>(*p));
        out.push_back(0);
    }
    if (withNul) {
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}
