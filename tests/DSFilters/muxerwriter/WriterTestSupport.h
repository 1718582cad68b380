// Inputs for the AVI muxer writer: source streams with their media types, and samples.
#pragma once

#include <muxer/CEMBaseMuxerInputSample.h>
#include <muxer/IEMBaseMuxerWriter.h>
#include <muxer/IEMSourceStream.h>
#include <platform/comptr.h>
#include <platform/dshow.h>
#include <platform/wtext.h>
#include <testfakes/FakeMediaSample.h>
#include <testfakes/NotImplementedPin.h>
#include <testfakes/QueryFrom.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace writer_test {

// A media type with an owned format block of exactly cbFormat bytes.
struct OwnedType {
    // Zeroed first, so the fields that the constructor does not set stay zero or null.
    AM_MEDIA_TYPE mt{};
    // The storage that mt.pbFormat points into. Its size has to stay as constructed, because a
    // reallocation would leave pbFormat pointing at freed memory; a copied OwnedType would still
    // point at the block of the original.
    std::vector<BYTE> block;

    // The vector fills the block with zeros, so a helper only writes the format fields it cares
    // about.
    OwnedType(const GUID& major, const GUID& format, size_t cbFormat) : block(cbFormat) {
        mt.majortype = major;
        mt.formattype = format;
        mt.cbFormat = static_cast<ULONG>(cbFormat);
        // An empty format is described by a null pointer together with a zero length.
        mt.pbFormat = cbFormat ? block.data() : nullptr;
    }
    // Views the block as a T from the given offset. Nothing is range-checked, so offset plus
    // sizeof(T) must stay within cbFormat.
    template <typename T>
    T* At(size_t offset) {
        return reinterpret_cast<T*>(block.data() + offset);
    }
};

// VideoInfo with a BITMAPINFOHEADER; extra bytes follow the VIDEOINFOHEADER.
inline std::unique_ptr<OwnedType> VideoType(LONG width, LONG height, DWORD compression, WORD bits,
                                            REFERENCE_TIME frame, DWORD biSize = 40, size_t extra = 0) {
    auto t = std::make_unique<OwnedType>(MEDIATYPE_Video, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER) + extra);
    // The subtype stays RGB24 whatever compression and bit depth are passed; a test that needs
    // another one has to set it on the result.
    t->mt.subtype = MEDIASUBTYPE_RGB24;
    auto* vih = t->At<VIDEOINFOHEADER>(0);
    vih->AvgTimePerFrame = frame;
    // Only the stated header size changes with biSize; the allocated block does not, so a test can
    // make the two disagree.
    vih->bmiHeader.biSize = biSize;
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = bits;
    vih->bmiHeader.biCompression = compression;
    // The product is formed in 64 bits before it is narrowed. No row padding is added: 32 by 24 at
    // 24 bits gives 2,304 bytes, where each row of 96 bytes is already a multiple of four.
    vih->bmiHeader.biSizeImage = static_cast<DWORD>(LONGLONG(width) * height * bits / 8);
    // The trailing bytes count up from 0xA0, so a lost or shifted byte shows in a comparison.
    for (size_t i = 0; i < extra; ++i) t->block[sizeof(VIDEOINFOHEADER) + i] = static_cast<BYTE>(0xA0 + i);
    return t;
}

// The block size and the byte rate are derived from the arguments: 44,100 Hz stereo at 16 bits
// gives 4 bytes per sample frame and 176,400 bytes per second. cbSize stays 0, as no extension
// follows.
inline std::unique_ptr<OwnedType> PcmType(DWORD rate, WORD channels, WORD bits = 16) {
    auto t = std::make_unique<OwnedType>(MEDIATYPE_Audio, FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX));
    t->mt.subtype = MEDIASUBTYPE_PCM;
    auto* wf = t->At<WAVEFORMATEX>(0);
    wf->wFormatTag = 1;
    wf->nChannels = channels;
    wf->nSamplesPerSec = rate;
    wf->wBitsPerSample = bits;
    wf->nBlockAlign = static_cast<WORD>(channels * bits / 8);
    wf->nAvgBytesPerSec = rate * wf->nBlockAlign;
    return t;
}

inline std::unique_ptr<OwnedType> ExtensibleType(DWORD rate, WORD channels, WORD bits, DWORD channelMask,
                                                 const GUID& subFormat) {
    auto t = std::make_unique<OwnedType>(MEDIATYPE_Audio, FORMAT_WaveFormatEx, sizeof(WAVEFORMATEXTENSIBLE));
    // Any sub-format other than IEEE float is labelled PCM in the media type.
    t->mt.subtype = subFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
    auto* wfe = t->At<WAVEFORMATEXTENSIBLE>(0);
    wfe->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wfe->Format.nChannels = channels;
    wfe->Format.nSamplesPerSec = rate;
    wfe->Format.wBitsPerSample = bits;
    wfe->Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    wfe->Format.nAvgBytesPerSec = rate * wfe->Format.nBlockAlign;
    // The extension length counts only the bytes after WAVEFORMATEX, which is 40 - 18 = 22.
    wfe->Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    // Every container bit is declared valid, so padded samples such as 24 bits in 32 cannot be
    // described with this helper.
    wfe->Samples.wValidBitsPerSample = bits;
    wfe->dwChannelMask = channelMask;
    wfe->SubFormat = subFormat;
    return t;
}

// An input as the writer sees it: IEMSourceStream, and IPin for the first-entry check.
class FakeSourceStream final : public IEMSourceStream, public testfakes::NotImplementedPin {
public:
    // The media type is borrowed, not copied, and has to outlive the stream. It may be null, in
    // which case the type queries answer false. Passing offersPin as false puts null in the IPin
    // entry of QueryInterface.
    FakeSourceStream(LONG id, const AM_MEDIA_TYPE* mt, bool offersPin = true)
        : id_(id), mt_(mt), offersPin_(offersPin) {}

    // Starts at 1 for the test's own reference and is public, so a test can read the balance.
    // Release only counts and never deletes, which lets the object live on the stack.
    LONG refs = 1;

    // Both bases derive from IUnknown, so the cast names one of them; IUnknown then always gives
    // the same pointer.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        return testfakes::QueryFrom(riid, ppv,
                                    {{IID_IUnknown, static_cast<IEMSourceStream*>(this)},
                                     {IID_IPin, offersPin_ ? static_cast<IPin*>(this) : nullptr}});
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }

    STDMETHODIMP_(LONG) GetStreamId() override { return id_; }
    STDMETHODIMP_(const AM_MEDIA_TYPE*) GetMediaType() override { return mt_; }
    STDMETHODIMP_(LONG) GetReserved1() override { return 0; }
    STDMETHODIMP_(LONG) GetReserved2() override { return 0; }
    STDMETHODIMP_(bool) IsAudio() override { return mt_ && mt_->majortype == MEDIATYPE_Audio; }
    STDMETHODIMP_(bool) IsVideo() override { return mt_ && mt_->majortype == MEDIATYPE_Video; }
    STDMETHODIMP_(bool) IsMajorType(GUID major) override { return mt_ && mt_->majortype == major; }
    STDMETHODIMP_(GUID) GetSourceFilterClassId() override { return GUID_NULL; }

    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override {
        if (!info) return E_POINTER;
        // Clearing the structure leaves pFilter null, so the caller receives no filter reference
        // to release.
        std::memset(info, 0, sizeof *info);
        info->dir = PINDIR_INPUT;
        return S_OK;
    }
    STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override {
        *dir = PINDIR_INPUT;
        return S_OK;
    }

private:
    LONG id_;
    const AM_MEDIA_TYPE* mt_;
    bool offersPin_;
};

// Makes a sample of size bytes that all hold fill. An empty pointer comes back when creation
// fails, so callers that pass the result straight on hand over null in that case.
inline qarn::com_ptr<IEMBaseMuxerSample> Sample(LONG streamId, const GUID& major, size_t size,
                                                bool key = true, BYTE fill = 0x11) {
    std::vector<BYTE> bytes(size, fill);
    qarn::com_ptr<IEMBaseMuxerSample> s;
    // A size of 0 is passed with a null buffer, since the data pointer of an empty vector means
    // nothing.
    const HRESULT hr = CreateSampleFromBuffer(static_cast<LONG>(size), size ? bytes.data() : nullptr, s.put(),
                                              0, 1, streamId, &major);
    if (FAILED(hr)) return {};
    if (!key) {
        // Buffers make key frames; a delta frame comes from a media sample without the flag.
        testfakes::FakeMediaSample media(std::move(bytes));
        if (FAILED(CreateSampleFromMediaSample(&media, s.put(), streamId, &major, false))) return {};
    }
    return s;
}

// A fresh directory under the build tree for one test's files.
inline std::filesystem::path ScratchPath(const std::string& name) {
    // All tests share this directory and only the named file is removed, so tests that may run at
    // the same time need different names.
    const auto dir = std::filesystem::path(QARN_TEST_BINARY_DIR) / "muxerwriter-scratch";
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    // Removing a path that does not exist is no error, while a directory left there with contents
    // makes this throw.
    std::filesystem::remove(path);
    return path;
}

inline qarn::wstring Wide(const std::filesystem::path& p) {
    return qarn::from_utf8(p.string());
}

}  // namespace writer_test
