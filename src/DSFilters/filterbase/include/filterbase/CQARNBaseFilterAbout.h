// IQARNFilterAbout over the version resource of the module that holds the filter.
#pragma once

#include <QARNAviWriterMS/IQARNFilterAbout.h>
#include <platform/com.h>
#include <platform/windows.h>
#include <platform/wtext.h>

#include <mutex>
#include <vector>

// The vendor texts compiled into the module.
extern const WCHAR* const g_qarnVendorName;
extern const WCHAR* const g_qarnVendorDescription;
extern const WCHAR* const g_qarnVendorUrl;

class CQARNBaseFilterAbout : public IQARNFilterAbout {
public:
    // module: the module whose version resource is read; null means the module holding this code.
    explicit CQARNBaseFilterAbout(HMODULE module = nullptr) noexcept;
    virtual ~CQARNBaseFilterAbout();
    CQARNBaseFilterAbout(const CQARNBaseFilterAbout&) = delete;
    CQARNBaseFilterAbout& operator=(const CQARNBaseFilterAbout&) = delete;

    // IQARNFilterAbout
    STDMETHODIMP GetVendorInfo(BSTR* vendorName, BSTR* vendorDescription, BSTR* vendorUrl) override;
    STDMETHODIMP GetFileVersion(DWORD* major, DWORD* minor, DWORD* build, DWORD* revision,
                                BSTR* comments) override;
    STDMETHODIMP GetInfoEntry(DWORD index, BSTR* name, BSTR* value) override;

    // Reads the version information unless it is loaded already.
    HRESULT EnsureVersionInfoLoaded() noexcept;

    // The handle of the module that holds this code.
    static HMODULE OwnModule() noexcept;

private:
    struct Entry {
        qarn::wstring name;
        qarn::wstring value;
    };
    struct VersionInfo {
        std::vector<Entry> entries;
        WORD language = 0;
        WORD codePage = 0;
        WORD productVersion[4] = {};
        WORD fileVersion[4] = {};
        bool loaded = false;
    };

    HRESULT LoadVersionInfoLocked();  // call holding m_loadLock
    HRESULT LoadVersionInfo();

    HMODULE m_module;
    std::mutex m_loadLock;  // serialises a first use from several threads
    VersionInfo m_info;     // guarded by m_loadLock
};
