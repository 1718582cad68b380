// The base of every filter of the framework: property pages from the process-wide page table,
// IPersistStream records of the settings sections, the About information, the XML settings
// interface, the registry settings store, the filter's versioned name and the debugging
// registration of its graph in the running object table.
#pragma once

#include <QARNAviWriterMS/IQARNFilterAbout.h>
#include <QARNAviWriterMS/IQARNXMLSettings.h>
#include <dsf/CDSFSimpleBuffer.h>
#include <filterbase/CQARNBaseFilterAbout.h>
#include <filterbase/CQARNFilterSettingsRegistryIO.h>
#include <filterbase/CQARNPropertyPageLoader.h>
#include <filterbase/CQARNRunningObjectRegistration.h>
#include <filterbase/QARNFilterNaming.h>
#include <filterbase/QARNSettingsRecord.h>
#include <platform/com.h>
#include <platform/comptr.h>
#include <platform/dshow.h>
#include <platform/result.h>
#include <platform/wtext.h>
#include <strmbase/streams.h>

#include <cstring>
#include <mutex>
#include <vector>

template <class TBaseFilter>
class CQARNBaseFilterTml : public TBaseFilter,
                           public ISpecifyPropertyPages,
                           public CPersistStream,
                           public CQARNPropertyPageLoader,
                           public CQARNBaseFilterAbout,
                           public IQARNXMLSettings,
                           protected CQARNSettingsOwner {
public:
    // The persisted data of all records together (12-byte length fields and texts).
    static constexpr int kPersistSizeMax = 0x200000;

    CQARNBaseFilterTml(LPCTSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* phr)
        : TBaseFilter(name, outer, lock, clsid),
          CPersistStream(outer, phr),
          CQARNBaseFilterAbout(),
          m_filterLock(lock),
          m_clsid(clsid),
          m_settingsStore(clsid, phr) {}

    ~CQARNBaseFilterTml() override { m_rotRegistration.Revoke(); }

    // IUnknown of every part delegates to the owner (DECLARE_IUNKNOWN cannot name a dependent base).
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        return this->GetOwner()->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return this->GetOwner()->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return this->GetOwner()->Release(); }

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_ISpecifyPropertyPages)) {
            if (!CQARNPropertyPageLoader::HasAnyPage()) return E_NOINTERFACE;
            return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
        }
        if (IsEqualIID(riid, IID_IPersistStream)) {
            if (!m_persistenceEnabled) return E_NOINTERFACE;
            return GetInterface(static_cast<IPersistStream*>(this), ppv);
        }
        if (IsEqualIID(riid, IID_IQARNFilterAbout))
            return GetInterface(static_cast<IQARNFilterAbout*>(this), ppv);
        if (IsEqualIID(riid, IID_IQARNXMLSettings))
            return GetInterface(static_cast<IQARNXMLSettings*>(this), ppv);
        return TBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }

    // IPersist, shared by IBaseFilter and IPersistStream.
    STDMETHODIMP GetClassID(CLSID* clsid) override {
        if (!clsid) return E_POINTER;
        *clsid = m_clsid;
        return S_OK;
    }

    // ISpecifyPropertyPages: the pages registered for this filter's class, in table order.
    STDMETHODIMP GetPages(CAUUID* pages) override {
        if (!pages) return E_POINTER;
        pages->cElems = 0;
        pages->pElems = nullptr;
        try {
            std::vector<CLSID> ids;
            RETURN_IF_FAILED(CQARNPropertyPageLoader::GetPagesForFilter(m_clsid, ids));
            if (ids.empty()) return E_UNEXPECTED;
            auto* array = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * ids.size()));
            if (!array) return E_OUTOFMEMORY;
            std::memcpy(array, ids.data(), sizeof(GUID) * ids.size());
            pages->cElems = static_cast<ULONG>(ids.size());
            pages->pElems = array;
            return S_OK;
        }
        CATCH_RETURN()
    }

    // IQARNXMLSettings: this framework's filters neither produce nor accept settings text.
    STDMETHODIMP SetXMLSettings(BSTR settings) override {
        if (!settings) return E_POINTER;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetXMLSettings(BSTR* settings, LPCWSTR section) override {
        if (!settings || !section) return E_POINTER;
        *settings = nullptr;
        return E_NOTIMPL;
    }

    // IPersistStream size: the records plus the 24-byte version text in front of them.
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override {
        if (!size) return E_POINTER;
        size->QuadPart = static_cast<ULONGLONG>(SizeMax()) + 24;
        return S_OK;
    }

    // IBaseFilter: FILTER_INFO reports the composed graph name.
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override {
        RETURN_IF_FAILED(TBaseFilter::QueryFilterInfo(info));
        CAutoLock guard(m_filterLock);
        qarn::filterbase::CopyFilterName(info->achName, MAX_FILTER_NAME, m_graphName.c_str());
        return S_OK;
    }

    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
        CAutoLock guard(m_filterLock);
        RETURN_IF_FAILED(TBaseFilter::JoinFilterGraph(graph, name));
        RETURN_IF_FAILED(ComposeGraphName(name));
        if (graph)
            (void)m_rotRegistration.Register(graph);
        else
            (void)m_rotRegistration.Revoke();
        return S_OK;
    }

    // Called when a settings section cannot be read or applied.
    virtual void OnSettingsLoadIncomplete() override {}
    // The concrete filter names its settings sections.
    virtual HRESULT GetSettingsSections(std::vector<qarn::wstring>& sections) override = 0;
    // Sends EC_ERRORABORT(hr, 0) when the filter is in a graph; returns hr.
    virtual HRESULT NotifyErrorAbort(HRESULT hr) {
        (void)this->NotifyEvent(EC_ERRORABORT, static_cast<LONG_PTR>(hr), 0);
        return hr;
    }

    bool IsPersistenceEnabled() const override { return m_persistenceEnabled; }

protected:
    // CPersistStream: one record per section whose settings text is not empty.
    HRESULT WriteToStream(IStream* stream) override {
        if (!stream) return E_POINTER;
        try {
            std::vector<qarn::wstring> sections;
            if (GetSettingsSections(sections) != S_OK) return S_OK;
            for (const auto& section : sections) {
                BSTR text = nullptr;
                const HRESULT got = GetXMLSettings(&text, section.c_str());
                auto freeText = qarn::scope_exit([&] { SysFreeString(text); });
                if (FAILED(got) || !text || SysStringLen(text) == 0) continue;
                if (FAILED(qarn::filterbase::WriteSettingsRecord(stream, text, m_persistBuffer, SizeMax())))
                    break;
            }
            return S_OK;
        }
        CATCH_RETURN()
    }

    HRESULT ReadFromStream(IStream* stream) override {
        if (!stream) return E_POINTER;
        try {
            std::vector<qarn::wstring> sections;
            if (GetSettingsSections(sections) != S_OK) return S_OK;
            for (size_t i = 0; i < sections.size(); ++i) {
                BSTR text = nullptr;
                const HRESULT got =
                    qarn::filterbase::ReadSettingsRecord(stream, &text, m_persistBuffer, SizeMax());
                auto freeText = qarn::scope_exit([&] { SysFreeString(text); });
                RETURN_IF_FAILED(got);
                if (got != S_OK) {
                    OnSettingsLoadIncomplete();
                    return S_FALSE;
                }
                (void)SetXMLSettings(text);
            }
            return S_OK;
        }
        CATCH_RETURN()
    }

    int SizeMax() override { return m_persistSizeMax; }

    // CQARNSettingsOwner
    void SetPersistenceEnabled(bool enabled) override { m_persistenceEnabled = enabled; }
    IQARNXMLSettings* GetSettingsInterface() override { return this; }

    // Reads the registry settings; the concrete filter calls it once it is complete.
    HRESULT LoadRegistrySettings() { return m_settingsStore.LoadSettings(this); }
    // Stores the registry settings; the concrete filter's destructor calls it.
    HRESULT SaveRegistrySettings() { return m_settingsStore.SaveSettings(this); }

    // Call under the filter lock.
    void SetDisplayName(LPCWSTR name) { m_displayName = name ? name : WSTR(""); }
    void SetVersionText(LPCWSTR text) { m_versionText = text ? text : WSTR(""); }
    const qarn::wstring& GetDisplayName() const noexcept { return m_displayName; }
    const qarn::wstring& GetVersionText() const noexcept { return m_versionText; }
    const qarn::wstring& GetGraphName() const noexcept { return m_graphName; }

    // Composes the name FILTER_INFO reports from the given name (null: none given). Call under the
    // filter lock.
    HRESULT ComposeGraphName(LPCWSTR givenName) {
        try {
            m_graphName =
                qarn::filterbase::ComposeFilterName(givenName, m_displayName.c_str(), m_versionText.c_str());
            return S_OK;
        }
        CATCH_RETURN()
    }

    // The file version of the module as "%d.%d.%d.%d"; empty when it cannot be read.
    qarn::wstring FormatModuleFileVersion() {
        DWORD v[4] = {};
        if (FAILED(GetFileVersion(&v[0], &v[1], &v[2], &v[3], nullptr))) return {};
        WCHAR text[40] = {};
        qarn::wformat(text, 40, WSTR("%d.%d.%d.%d"), static_cast<int>(v[0]), static_cast<int>(v[1]),
                      static_cast<int>(v[2]), static_cast<int>(v[3]));
        return text;
    }

    CQARNFilterSettingsRegistryIO& SettingsStore() noexcept { return m_settingsStore; }
    const CQARNRunningObjectRegistration& RunningObjectRegistration() const noexcept {
        return m_rotRegistration;
    }
    CCritSec* FilterLock() const noexcept { return m_filterLock; }

private:
    CCritSec* m_filterLock;
    CLSID m_clsid;
    bool m_persistenceEnabled = true;
    CQARNFilterSettingsRegistryIO m_settingsStore;
    CDSFSimpleBuffer m_persistBuffer;
    qarn::wstring m_displayName;
    qarn::wstring m_versionText;
    qarn::wstring m_graphName;  // guarded by the filter lock
    int m_persistSizeMax = kPersistSizeMax;
    CQARNRunningObjectRegistration m_rotRegistration;
};
