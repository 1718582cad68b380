// IPersistStream::Load of any stream: documented results only, never a read past a buffer.
#include <platform/com.h>
#include <platform/comptr.h>
#include <platform/dshow.h>
#include <platform/windows.h>
#include <platform/wtext.h>

#include <QARNAviWriterMS/qarn_avi_writer.h>

namespace {

IPersistStream* Filter() {
    static IPersistStream* persist = [] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        HMODULE module = LoadLibraryW(qarn::from_utf8(QARN_MODULE_PATH).c_str());
        if (!module) __builtin_trap();
        using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
        auto entry = reinterpret_cast<GetClassObject>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
        qarn::com_ptr<IClassFactory> factory;
        if (!entry || FAILED(entry(CLSID_QARNAviWriterMS, IID_IClassFactory, factory.put_void()))) __builtin_trap();
        IPersistStream* p = nullptr;
        if (FAILED(factory->CreateInstance(nullptr, IID_IPersistStream, reinterpret_cast<void**>(&p))))
            __builtin_trap();
        return p;
    }();
    return persist;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IPersistStream* persist = Filter();
    qarn::com_ptr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()))) return 0;
    ULONG written = 0;
    stream->Write(data, static_cast<ULONG>(size), &written);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    // Any result will do; what must not happen is a read past a buffer, which ASan reports.
    (void)persist->Load(stream.get());
    return 0;
}
