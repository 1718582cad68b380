// Helpers of the programs that run under Wine against the system's COM and DirectShow (and, for
// the graphs that need no system filter, on Linux against ours): paths of the files shared with
// the Linux side, COM for the test's thread, and waits with deadlines.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <platform/com.h>
#include <platform/comptr.h>
#include <platform/dshow.h>
#include <platform/windows.h>
#include <platform/wtext.h>

#include <QARNAviWriterMS/qarn_avi_writer.h>

namespace qarn::windowstest {

using namespace std::chrono_literals;

// Every wait of these tests ends here at the latest.
inline constexpr auto kDeadline = 30s;
inline constexpr LONG kDeadlineMs = 30000;

// A Linux path of the build tree as the Windows programs see it: on Wine's drive Z:. The
// programs that also run on Linux take it as it is there.
inline wstring WindowsPath(const std::string& linux_path) {
#if defined(_WIN32)
    std::string path = "Z:" + linux_path;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return from_utf8(path);
#else
    return from_utf8(linux_path);
#endif
}

// Where the Linux side leaves the inputs and reads the outputs back (Linux paths).
inline std::string InputDir() { return std::string(QARN_WINDOWS_TEST_DIR) + "/inputs"; }
inline std::string OutputDir() { return std::string(QARN_WINDOWS_TEST_DIR) + "/outputs"; }
inline wstring InputPath(const std::string& name) { return WindowsPath(InputDir() + "/" + name); }
inline wstring OutputPath(const std::string& name) { return WindowsPath(OutputDir() + "/" + name); }
// For the C++ library's file streams, which take narrow names.
inline std::string NarrowPath(const std::string& linux_path) {
#if defined(_WIN32)
    return "Z:" + linux_path;
#else
    return linux_path;
#endif
}

inline std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// COM for the test's thread.
class ComScope {
public:
    explicit ComScope(DWORD model = COINIT_MULTITHREADED) : hr_(CoInitializeEx(nullptr, model)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    HRESULT result() const { return hr_; }

private:
    HRESULT hr_;
};

template <typename T>
HRESULT CreateInstance(REFCLSID clsid, REFIID iid, com_ptr<T>& out) {
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out.put_void());
}

// Events of the graph until (and with) the first of `code`; false at the deadline. The system's
// graph under Wine answers GetEvent at once while its queue is empty, whatever the timeout, so it
// is asked again until the deadline.
inline bool WaitForEvent(IMediaEvent* events, LONG code, LONG_PTR* param1 = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        LONG c = 0;
        LONG_PTR p1 = 0, p2 = 0;
        if (events->GetEvent(&c, &p1, &p2, 100) != S_OK) {
            std::this_thread::yield();
            continue;
        }
        events->FreeEventParams(c, p1, p2);
        if (c == code) {
            if (param1) *param1 = p1;
            return true;
        }
    }
    return false;
}

// The pins of a filter in one direction, in the filter's order.
inline std::vector<com_ptr<IPin>> Pins(IBaseFilter* filter, PIN_DIRECTION direction) {
    std::vector<com_ptr<IPin>> pins;
    com_ptr<IEnumPins> all;
    if (FAILED(filter->EnumPins(all.put()))) return pins;
    for (;;) {
        com_ptr<IPin> pin;
        if (all->Next(1, pin.put(), nullptr) != S_OK) break;
        PIN_DIRECTION dir{};
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == direction) pins.push_back(pin);
    }
    return pins;
}

// The first input pin of the filter that is not connected yet.
inline com_ptr<IPin> FreeInput(IBaseFilter* filter) {
    for (auto& pin : Pins(filter, PINDIR_INPUT)) {
        com_ptr<IPin> peer;
        if (pin->ConnectedTo(peer.put()) == VFW_E_NOT_CONNECTED) return pin;
    }
    return nullptr;
}

inline wstring PinName(IPin* pin) {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) return {};
    if (info.pFilter) info.pFilter->Release();
    return wstring(info.achName);
}

#if defined(_WIN32)
// File Source (Async) on `path` and the system's AVI Splitter behind it, connected, in `graph`;
// `name` says which file in the failure texts.
inline void AddFileSourceAndSplitter(IGraphBuilder* graph, const wstring& path, const std::string& name,
                                     com_ptr<IBaseFilter>& splitter) {
    com_ptr<IBaseFilter> reader;
    ASSERT_EQ(S_OK, CreateInstance(CLSID_AsyncReader, IID_IBaseFilter, reader));
    ASSERT_EQ(S_OK, graph->AddFilter(reader.get(), WSTR("File Source")));
    com_ptr<IFileSourceFilter> source;
    ASSERT_EQ(S_OK, reader.query(IID_IFileSourceFilter, source));
    ASSERT_EQ(S_OK, source->Load(path.c_str(), nullptr)) << name;
    const HRESULT created = CreateInstance(CLSID_AviSplitter, IID_IBaseFilter, splitter);
    // Wine's splitter parses through GStreamer: its 32-bit plugins must be installed.
    ASSERT_EQ(S_OK, created) << "the system's AVI splitter cannot be created (" << Hex(created)
                             << "); Wine needs gstreamer1.0-plugins-base:i386 and gstreamer1.0-plugins-good:i386";
    ASSERT_EQ(S_OK, graph->AddFilter(splitter.get(), WSTR("AVI Splitter")));
    auto out = Pins(reader.get(), PINDIR_OUTPUT);
    auto in = Pins(splitter.get(), PINDIR_INPUT);
    ASSERT_EQ(1u, out.size());
    ASSERT_EQ(1u, in.size());
    const HRESULT connected = graph->ConnectDirect(out[0].get(), in[0].get(), nullptr);
    ASSERT_EQ(S_OK, connected) << "the AVI splitter does not take " << name << " (" << Hex(connected)
                               << "); Wine's splitter needs gstreamer1.0-plugins-good:i386";
}
#endif

// The major type of the first media type a pin offers (GUID_NULL when it offers none).
inline GUID OfferedMajorType(IPin* pin) {
    GUID major = GUID_NULL;
    com_ptr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(types.put()))) return major;
    AM_MEDIA_TYPE* type = nullptr;
    if (types->Next(1, &type, nullptr) == S_OK && type) {
        major = type->majortype;
        if (type->pbFormat) CoTaskMemFree(type->pbFormat);
        if (type->pUnk) type->pUnk->Release();
        CoTaskMemFree(type);
    }
    return major;
}

}  // namespace qarn::windowstest
