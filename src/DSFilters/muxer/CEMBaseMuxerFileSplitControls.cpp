/*
 * Decides when the output moves on to another file and builds the name of each one. A split size
 * gives a threshold, ShouldSplit compares the written size with it, and MakeFileName joins the
 * base name and the file index. The base name and the reported current name are guarded by
 * m_nameLock, because they are set and read through different calls. The sizes and the index are
 * read without that lock.
 */
#include <muxer/CEMBaseMuxerFileSplitControls.h>
#include <platform/result.h>

namespace {

bool IsSeparator(WCHAR c) {
    // Applications pass either separator on both targets; on Linux '/' is the real one and '\' is
    // kept as the Windows habit.
    return c == WSTR("\\")[0] || c == WSTR("/")[0];
}

}  // namespace

CEMBaseMuxerFileSplitControls::~CEMBaseMuxerFileSplitControls() {
    SysFreeString(m_currentFileName);
}

// The threshold lies below the size by the tolerance share, rounded to whole bytes. With a
// tolerance of 0.05, a size of 1000000 gives 1000000 - 50000 = 950000. If either number falls
// under kMinThreshold both become 0, which turns splitting off, and the call still returns S_OK.
HRESULT CEMBaseMuxerFileSplitControls::SetSplitParameters(LONGLONG size) {
    m_splitSize = size;
    m_splitThreshold = size - static_cast<LONGLONG>(static_cast<double>(size) * m_tolerance + 0.5);
    if (m_splitSize < kMinThreshold || m_splitThreshold < kMinThreshold) {
        m_splitSize = 0;
        m_splitThreshold = 0;
    }
    return S_OK;
}

qarn::wstring CEMBaseMuxerFileSplitControls::BaseFileName() const {
    std::lock_guard<std::mutex> lock(m_nameLock);
    return m_baseFileName;
}

// The caller holds m_nameLock. The copy is made before the old string is freed, so a failed
// allocation leaves the previous name in place.
HRESULT CEMBaseMuxerFileSplitControls::ReplaceCurrentFileNameLocked(LPCWSTR name) {
    if (name == m_currentFileName) return S_OK;
    BSTR copy = SysAllocString(name);
    if (!copy) return E_OUTOFMEMORY;
    SysFreeString(m_currentFileName);
    m_currentFileName = copy;
    return S_OK;
}

// A null name clears both names. The mode is checked last, so E_INVALIDARG for a mode other than 0
// or 1 comes after the name and mode are stored.
HRESULT CEMBaseMuxerFileSplitControls::SetTargetFile(LPCWSTR name, DWORD mode) {
    try {
        std::lock_guard<std::mutex> lock(m_nameLock);
        if (!name) {
            m_baseFileName.clear();
            SysFreeString(m_currentFileName);
            m_currentFileName = nullptr;
        } else {
            m_baseFileName.assign(name);
            RETURN_IF_FAILED(ReplaceCurrentFileNameLocked(name));
        }
        m_mode = mode;
        return (mode == 0 || mode == 1) ? S_OK : E_INVALIDARG;
    }
    CATCH_RETURN()
}

// The size must be above the threshold: at exactly 950000 of 950000 there is no split yet.
bool CEMBaseMuxerFileSplitControls::ShouldSplit(LONGLONG currentSize) const {
    if (m_splitSize < 1024 || currentSize <= m_splitThreshold) return false;
    std::lock_guard<std::mutex> lock(m_nameLock);
    return !m_baseFileName.empty();
}

// The returned pointer refers to m_madeName and holds until the next call changes that string. An
// index below 1 gives the plain base name; index 2 turns "out/clip.avi" into
// "out/clip[00002].avi".
LPCWSTR CEMBaseMuxerFileSplitControls::MakeFileName() {
    try {
        std::lock_guard<std::mutex> lock(m_nameLock);
        if (m_baseFileName.empty()) return nullptr;
        if (m_fileIndex < 1) {
            // Keep the reported current name in step with the file actually written, also when an
            // earlier run ended on a numbered file.
            if (FAILED(ReplaceCurrentFileNameLocked(m_baseFileName.c_str()))) return nullptr;
            m_madeName = m_baseFileName;
            return m_madeName.c_str();
        }

        const qarn::wstring_view base(m_baseFileName);
        size_t nameStart = 0;
        for (size_t i = base.size(); i > 0; --i) {
            if (IsSeparator(base[i - 1])) {
                nameStart = i;
                break;
            }
        }
        const qarn::wstring directory(base.substr(0, nameStart));
        const qarn::wstring_view fileName = base.substr(nameStart);
        if (fileName.empty()) return nullptr;
        // Searched only behind the last separator, so a dot in a directory name is not taken for
        // the start of the extension.
        const size_t dot = fileName.rfind(WSTR(".")[0]);
        const qarn::wstring stem(dot == qarn::wstring_view::npos ? fileName : fileName.substr(0, dot));
        const qarn::wstring extension(dot == qarn::wstring_view::npos ? qarn::wstring_view()
                                                                      : fileName.substr(dot + 1));

        WCHAR buffer[kMaxNameChars];
        const int written = qarn::wformat(buffer, kMaxNameChars, WSTR("%s%s[%05d].%s"), directory.c_str(),
                                          stem.c_str(), static_cast<int>(m_fileIndex), extension.c_str());
        if (written < 0) return nullptr;

        if (written == 0) return nullptr;
        if (FAILED(ReplaceCurrentFileNameLocked(buffer))) return nullptr;
        m_madeName.assign(buffer);
        return m_madeName.c_str();
    } catch (...) {
        return nullptr;
    }
}

// Each output pointer may be null. The caller owns the returned string and frees it with
// SysFreeString; without a current name it gets null and S_OK.
HRESULT CEMBaseMuxerFileSplitControls::GetFileInfo(LONGLONG* value1, LONGLONG* value2,
                                                   BSTR* currentName) const {
    if (value1) *value1 = m_fileValue1;
    if (value2) *value2 = m_fileValue2;
    if (currentName) {
        std::lock_guard<std::mutex> lock(m_nameLock);
        *currentName = nullptr;
        if (m_currentFileName && SysStringLen(m_currentFileName) > 0) {
            *currentName = SysAllocString(m_currentFileName);
            if (!*currentName) return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}
