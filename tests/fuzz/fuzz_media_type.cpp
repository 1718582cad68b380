// Format blocks of every format type with any cbFormat: the readings, the wave format record and the
// pins' media type checks must never read outside the block.
#include <memory>

#include <muxer/CEMBaseMuxerInputSupportedMediaType.h>
#include <muxer/CEMMediaType.h>
#include <muxer/WaveFormatRecord.h>

#include "FuzzInput.h"

namespace {

const GUID* const kFormats[] = {&FORMAT_VideoInfo,   &FORMAT_VideoInfo2, &FORMAT_MPEGVideo,
                                &FORMAT_MPEG2Video,  &FORMAT_WaveFormatEx, &FORMAT_None, &GUID_NULL};
const GUID* const kMajors[] = {&MEDIATYPE_Video, &MEDIATYPE_Audio, &GUID_NULL};

// The volatile sink keeps every result in use, so the optimiser cannot drop the readings.
void Read(const AM_MEDIA_TYPE* mt) {
    volatile uintptr_t sink = 0;
    sink = sink + reinterpret_cast<uintptr_t>(CEMMediaType::WaveFormatOf(mt));
    sink = sink + reinterpret_cast<uintptr_t>(CEMMediaType::VideoInfo2Of(mt));
    sink = sink + reinterpret_cast<uintptr_t>(CEMMediaType::Mpeg2VideoInfoOf(mt));
    // Reading biSize touches the header's memory, where the readings above use only the address.
    if (const BITMAPINFOHEADER* bih = CEMMediaType::BitmapInfoHeaderOf(mt)) sink = sink + bih->biSize;
    sink = sink + static_cast<uintptr_t>(CEMMediaType::AvgTimePerFrameOf(mt));
    sink = sink + static_cast<uintptr_t>(CEMMediaType::ExtraDataSizeOf(mt));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const auto format = in.Take<uint8_t>();
    const auto major = in.Take<uint8_t>();
    // One byte, so the reference block has at most 255 bytes; it must be taken before Rest, which
    // empties the input.
    const auto reference_length = in.Take<uint8_t>();
    std::vector<uint8_t> reference = in.Bytes(reference_length);
    std::vector<uint8_t> block = in.Rest();

    AM_MEDIA_TYPE mt{};
    mt.majortype = *kMajors[major % std::size(kMajors)];
    // The remainder folds any byte onto the table: 9 with seven entries gives index 2,
    // FORMAT_MPEGVideo.
    mt.formattype = *kFormats[format % std::size(kFormats)];
    mt.cbFormat = static_cast<ULONG>(block.size());
    mt.pbFormat = block.empty() ? nullptr : block.data();
    Read(&mt);

    CEMMediaType owned;
    // The getters run only after exactly S_OK; any other success code skips them too.
    if (owned.Set(&mt) == S_OK) {
        volatile LONG extra = owned.GetExtraDataSize();
        (void)extra;
        (void)owned.GetWaveFormat();
        (void)owned.GetBitmapInfoHeader();
        (void)owned.GetAvgTimePerFrame();
    }

    // Parse gets the block's true size, not one worked out from the record's own cbSize, which may
    // claim more.
    if (const WAVEFORMATEX* wfx = CEMMediaType::WaveFormatOf(&mt)) {
        WaveFormatRecord record;
        (void)record.Parse(wfx, mt.cbFormat);
    }

    // A pin's list entry, with and without format comparison, against the proposed type.
    CEMBaseMuxerInputSupportedMediaType by_guid(mt.majortype, GUID_NULL, mt.formattype);
    (void)by_guid.Check(&mt);
    // The copy shares mt's block until the next two lines replace it, so the two types differ only
    // in their format blocks.
    AM_MEDIA_TYPE ref_type = mt;
    ref_type.cbFormat = static_cast<ULONG>(reference.size());
    ref_type.pbFormat = reference.empty() ? nullptr : reference.data();
    HRESULT hr = S_OK;
    auto by_format = std::make_unique<CEMBaseMuxerInputSupportedMediaType>(ref_type, &hr);
    // The constructor reports through hr, so Check is called only on an entry that was built.
    if (SUCCEEDED(hr)) (void)by_format->Check(&mt);
    return 0;
}
