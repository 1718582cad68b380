// Split names from any base name and file index: never a name past the bound, never a crash.
#include <muxer/CEMBaseMuxerFileSplitControls.h>
#include <platform/wtext.h>

#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const auto index = in.Take<int32_t>();
    const auto mode = in.Take<uint8_t>() % 3;
    std::vector<uint8_t> bytes = in.Rest();
    qarn::wstring name;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) name += static_cast<WCHAR>(bytes[i] | (bytes[i + 1] << 8));
    for (WCHAR& c : name)
        if (c == 0) c = u'.';

    CEMBaseMuxerFileSplitControls controls;
    (void)controls.SetSplitParameters(1 << 20);
    if (FAILED(controls.SetTargetFile(name.c_str(), mode))) return 0;
    for (LONG i : {0, 1, static_cast<LONG>(index)}) {
        controls.SetFileIndex(i);
        LPCWSTR made = controls.MakeFileName();
        // The first file keeps the name it was given; numbered names stay within the bound.
        if (made && i >= 1 && qarn::wlen(made) >= CEMBaseMuxerFileSplitControls::kMaxNameChars) __builtin_trap();
    }
    BSTR current = nullptr;
    (void)controls.GetFileInfo(nullptr, nullptr, &current);
    SysFreeString(current);
    return 0;
}
