// A filter's settings sections kept as string values under its instance key in the DirectShow
// filter category.
#pragma once

#include <QARNAviWriterMS/IQARNXMLSettings.h>
#include <dsf/CDSFSimpleBuffer.h>
#include <platform/com.h>
#include <platform/windows.h>
#include <platform/wtext.h>

#include <string>
#include <vector>

// What the store needs from the filter that owns it; the base filter template implements it.
class CQARNSettingsOwner {
public:
    virtual void SetPersistenceEnabled(bool enabled) = 0;
    virtual bool IsPersistenceEnabled() const = 0;
    virtual HRESULT GetSettingsSections(std::vector<qarn::wstring>& sections) = 0;
    virtual void OnSettingsLoadIncomplete() = 0;
    virtual IQARNXMLSettings* GetSettingsInterface() = 0;

protected:
    ~CQARNSettingsOwner() = default;
};

class CQARNFilterSettingsRegistryIO {
public:
    static constexpr DWORD kValueSizeLimit = 0x100000;
    // The instance keys of the DirectShow filter category live under this key of HKEY_CLASSES_ROOT.
    static constexpr const char* kCategoryPrefix =
        "CLSID\\{083863F1-70DE-11d0-BD40-00A0C911CE86}\\Instance\\";

    // A failed class id conversion is stored through phr (when given) and leaves the bare prefix.
    CQARNFilterSettingsRegistryIO(REFCLSID clsid, HRESULT* phr);
    virtual ~CQARNFilterSettingsRegistryIO();
    CQARNFilterSettingsRegistryIO(const CQARNFilterSettingsRegistryIO&) = delete;
    CQARNFilterSettingsRegistryIO& operator=(const CQARNFilterSettingsRegistryIO&) = delete;

    HRESULT ReadValue(const char* valueName, BSTR* text);
    HRESULT WriteValue(const char* valueName, BSTR text);

    HRESULT LoadSettings(CQARNSettingsOwner* owner);
    HRESULT SaveSettings(CQARNSettingsOwner* owner);

    const std::string& GetKeyPath() const noexcept { return m_keyPath; }

private:
    DWORD m_valueSizeLimit = kValueSizeLimit;
    CLSID m_clsid;
    std::string m_clsidText;
    CDSFSimpleBuffer m_valueBuffer;
    std::string m_keyPath;
};
