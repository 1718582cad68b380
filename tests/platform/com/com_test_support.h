// Helpers shared by the COM tests: a counted object, a COM-initialised scope, a thread runner.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <platform/com.h>
#include <platform/handles.h>
#include <platform/kernel.h>
#include <platform/module.h>
#include <platform/wtext.h>

namespace qarn::test {

inline constexpr DWORD kDeadlineMs = 10000;

// An IUnknown whose reference count the test can read.
class CountedObject final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }  // lives on the test's stack
    ULONG refs() const { return refs_.load(); }

private:
    std::atomic<ULONG> refs_{1};
};

// COM initialised for the scope (apartment-threaded unless told otherwise).
class ComScope {
public:
    explicit ComScope(DWORD flags = COINIT_APARTMENTTHREADED) : hr_(CoInitializeEx(nullptr, flags)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    HRESULT result() const { return hr_; }

private:
    HRESULT hr_;
};

inline DWORD WINAPI run_function(LPVOID p) {
    std::unique_ptr<std::function<DWORD()>> f(static_cast<std::function<DWORD()>*>(p));
    return (*f)();
}

// Runs a callable on a fresh thread (a clean COM state) and returns what it returned.
inline DWORD run_on_new_thread(std::function<DWORD()> body) {
    auto* heap = new std::function<DWORD()>(std::move(body));
    unique_handle t(CreateThread(nullptr, 0, &run_function, heap, 0, nullptr));
    if (!t) {
        delete heap;
        return 0xDEADBEEF;
    }
    if (WaitForSingleObject(t.get(), kDeadlineMs) != WAIT_OBJECT_0) return 0xDEADBEEF;
    DWORD code = 0;
    GetExitCodeThread(t.get(), &code);
    return code;
}

inline wstring beside_executable(const char* name) {
    WCHAR buffer[1024];
    DWORD n = GetModuleFileNameW(nullptr, buffer, 1024);
    wstring exe(buffer, n);
    return exe.substr(0, exe.find_last_of(WSTR("/\\")) + 1) + from_utf8(name);
}

inline std::string hr_text(HRESULT hr) {
    char text[16];
    static const char digits[] = "0123456789ABCDEF";
    text[0] = '0';
    text[1] = 'x';
    for (int i = 0; i < 8; ++i) text[2 + i] = digits[(static_cast<uint32_t>(hr) >> (28 - 4 * i)) & 0xF];
    text[10] = 0;
    return text;
}

}  // namespace qarn::test
