// Split size, threshold, file numbering and the numbered names of split output files.
#pragma once

#include <platform/com.h>
#include <platform/wintypes.h>
#include <platform/wtext.h>

#include <mutex>

// Callers hold the filter lock, or are the worker thread while the filter is not stopped. The split
// size only changes while stopped. The names have a small lock of their own: the worker swaps the
// current name while the application reads it, and an application may rename while running.
class CEMBaseMuxerFileSplitControls {
public:
    // Longest numbered name, terminating NUL included.
    static constexpr size_t kMaxNameChars = 260;
    // Smallest threshold that turns splitting on.
    static constexpr LONGLONG kMinThreshold = 0x20000;

    CEMBaseMuxerFileSplitControls() = default;
    CEMBaseMuxerFileSplitControls(const CEMBaseMuxerFileSplitControls&) = delete;
    CEMBaseMuxerFileSplitControls& operator=(const CEMBaseMuxerFileSplitControls&) = delete;
    virtual ~CEMBaseMuxerFileSplitControls();

    HRESULT SetSplitParameters(LONGLONG size);
    // Copies the sink's name (null clears it) and mode; E_INVALIDARG for a mode other than 0 or 1.
    HRESULT SetTargetFile(LPCWSTR name, DWORD mode);
    bool ShouldSplit(LONGLONG currentSize) const;
    // The name for the file index: the base name for the first file, "%s%s[%05d].%s" for the next
    // ones. Null when no base name is set, the name part is empty, the name would not fit in
    // kMaxNameChars, or memory runs out. The result stays owned by this object until the next
    // call; only the worker calls it.
    LPCWSTR MakeFileName();
    HRESULT GetFileInfo(LONGLONG* value1, LONGLONG* value2, BSTR* currentName) const;

    LONGLONG SplitSize() const { return m_splitSize; }
    LONGLONG SplitThreshold() const { return m_splitThreshold; }
    void SetOptionValue(DWORD value) { m_optionValue = value; }
    ULONGLONG OptionValue() const { return m_optionValue; }
    qarn::wstring BaseFileName() const;

    LONG FileIndex() const { return m_fileIndex; }
    void SetFileIndex(LONG index) { m_fileIndex = index; }
    void IncrementFileIndex() { ++m_fileIndex; }

private:
    HRESULT ReplaceCurrentFileNameLocked(LPCWSTR name);

    LONGLONG m_splitSize = 0;
    LONGLONG m_splitThreshold = 0;
    double m_tolerance = 0.005;
    ULONGLONG m_optionValue = 0;
    // Reported by GetFileInfo; nothing in the filter gives them a meaning, so they stay 0.
    LONGLONG m_fileValue1 = 0;
    LONGLONG m_fileValue2 = 0;
    mutable std::mutex m_nameLock;
    BSTR m_currentFileName = nullptr;  // guarded by m_nameLock
    DWORD m_mode = 0;
    qarn::wstring m_baseFileName;  // guarded by m_nameLock
    LONG m_fileIndex = -1;
    qarn::wstring m_madeName;  // the worker's: the name MakeFileName returned last
};
