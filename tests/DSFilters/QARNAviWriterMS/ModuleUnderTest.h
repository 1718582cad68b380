// The AVI writer module as graph tools reach it: loaded by name from beside the test program,
// its class objects asked for through DllGetClassObject.
#pragma once

#include <QARNAviWriterMS/qarn_avi_writer.h>
#include <gtest/gtest.h>
#include <platform/com.h>
#include <platform/comptr.h>
#include <platform/dshow.h>
#include <platform/windows.h>
#include <platform/wtext.h>

#include <cstdlib>
#include <string>

namespace qarn::aviwritertest {

using DllGetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using DllSimpleFn = HRESULT(STDAPICALLTYPE*)();

// An export of a module as the function type it has.
template <typename Fn>
Fn ProcAs(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

class Module {
public:
    Module() {
        const wstring name = from_utf8(QARN_AVIWRITER_MODULE_NAME);
        handle_ = LoadLibraryW(name.c_str());
        if (!handle_) return;
        getClassObject_ = ProcAs<DllGetClassObjectFn>(handle_, "DllGetClassObject");
        canUnloadNow_ = ProcAs<DllSimpleFn>(handle_, "DllCanUnloadNow");
        register_ = ProcAs<DllSimpleFn>(handle_, "DllRegisterServer");
        unregister_ = ProcAs<DllSimpleFn>(handle_, "DllUnregisterServer");
    }
    ~Module() {
#if !defined(__SANITIZE_THREAD__)
        // ThreadSanitizer runs a module's exit handlers at process exit even when the module has
        // been unloaded before; under it the module stays loaded.
        if (handle_) FreeLibrary(handle_);
#endif
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    bool loaded() const { return handle_ && getClassObject_ && canUnloadNow_ && register_ && unregister_; }
    HMODULE handle() const { return handle_; }

    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) const {
        return getClassObject_(clsid, iid, out);
    }
    HRESULT CanUnloadNow() const { return canUnloadNow_(); }
    HRESULT Register() const { return register_(); }
    HRESULT Unregister() const { return unregister_(); }

    template <typename T>
    HRESULT Create(REFCLSID clsid, REFIID iid, com_ptr<T>& out) const {
        com_ptr<IClassFactory> factory;
        const HRESULT hr = GetClassObject(clsid, IID_IClassFactory, factory.put_void());
        if (FAILED(hr)) return hr;
        return factory->CreateInstance(nullptr, iid, out.put_void());
    }

private:
    HMODULE handle_ = nullptr;
    DllGetClassObjectFn getClassObject_ = nullptr;
    DllSimpleFn canUnloadNow_ = nullptr;
    DllSimpleFn register_ = nullptr;
    DllSimpleFn unregister_ = nullptr;
};

// COM for the test's thread.
class ComScope {
public:
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    HRESULT result() const { return hr_; }

private:
    HRESULT hr_;
};

struct Bstr {
    BSTR value = nullptr;
    Bstr() = default;
    explicit Bstr(const WCHAR* text) : value(SysAllocString(text)) {}
    ~Bstr() { SysFreeString(value); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    wstring str() const { return value ? wstring(value, SysStringLen(value)) : wstring(); }
};

// The module's full path: beside the test program.
inline wstring ModulePath() {
    WCHAR exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    wstring path(exe);
    path.erase(path.find_last_of(WSTR("\\/")) + 1);
    return path + from_utf8(QARN_AVIWRITER_MODULE_NAME);
}

// Registers (or with unregister, removes) the module as an installer does: with the regsvr tool
// when it is built, else through the module's own export. 0 on success.
inline int Regsvr(bool unregister) {
#if defined(QARN_REGSVR_PATH)
    const std::string command = std::string("\"") + QARN_REGSVR_PATH + "\" " + (unregister ? "-u " : "") +
                                "\"" + to_utf8(ModulePath()) + "\"";
    return std::system(command.c_str());
#else
    Module module;
    if (!module.loaded()) return -1;
    return SUCCEEDED(unregister ? module.Unregister() : module.Register()) ? 0 : 1;
#endif
}

inline std::string Narrow(const wstring& text) {
    return to_utf8(text);
}

}  // namespace qarn::aviwritertest
