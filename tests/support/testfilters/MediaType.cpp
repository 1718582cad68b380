/*
 * Wraps AM_MEDIA_TYPE in a value type that owns its format block, allocated with CoTaskMemAlloc,
 * and one reference on pUnk. Copies go through CopyFrom and moves hand the raw structure over,
 * while FreeMediaTypeContents is the release path shared with task-memory structures received from
 * COM calls. Two factories build complete video and PCM audio types; Matches compares exactly and
 * AcceptsAsPattern with wildcards.
 */
#include <platform/com.h>
#include <testfilters/MediaType.h>

#include <cstring>
#include <new>
#include <utility>

namespace qarn::testfilters {

// Fields are cleared after their release, so a second call on the same structure does nothing. The
// structure itself is left to the caller.
void FreeMediaTypeContents(AM_MEDIA_TYPE& type) {
    if (type.cbFormat && type.pbFormat) CoTaskMemFree(type.pbFormat);
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    if (type.pUnk) type.pUnk->Release();
    type.pUnk = nullptr;
}

void DeleteTaskMemMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return;
    FreeMediaTypeContents(*type);
    CoTaskMemFree(type);
}

MediaType::MediaType() = default;

MediaType::MediaType(const GUID& major, const GUID& subtype, const GUID& format_type,
                     std::vector<BYTE> format) {
    type_.majortype = major;
    type_.subtype = subtype;
    type_.formattype = format_type;
    type_.bFixedSizeSamples = TRUE;
    type_.lSampleSize = 1;
    if (!format.empty()) {
        type_.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(format.size()));
        if (!type_.pbFormat) throw std::bad_alloc();
        std::memcpy(type_.pbFormat, format.data(), format.size());
        type_.cbFormat = static_cast<ULONG>(format.size());
    }
}

MediaType::MediaType(const AM_MEDIA_TYPE& type) {
    CopyFrom(type);
}
MediaType::MediaType(const MediaType& other) {
    CopyFrom(other.type_);
}
// The source must be emptied, or both destructors would free the same block and release pUnk
// twice.
MediaType::MediaType(MediaType&& other) noexcept : type_(other.type_) {
    other.type_ = AM_MEDIA_TYPE{};
}

MediaType& MediaType::operator=(const MediaType& other) {
    if (this != &other) {
        // The copy can throw bad_alloc, so it is made before type_ changes: a failure leaves this
        // object as it was. The old contents go away with the temporary.
        MediaType copy(other);
        std::swap(type_, copy.type_);
    }
    return *this;
}

MediaType& MediaType::operator=(MediaType&& other) noexcept {
    // The previous contents live on in other until it is destroyed or assigned again.
    std::swap(type_, other.type_);
    return *this;
}

MediaType::~MediaType() {
    Reset();
}

void MediaType::Reset() {
    FreeMediaTypeContents(type_);
}

void MediaType::CopyFrom(const AM_MEDIA_TYPE& other) {
    type_ = other;
    // After the plain assignment type_ points at the other object's block, which it does not own,
    // so the pointer is dropped before allocating.
    type_.pbFormat = nullptr;
    type_.cbFormat = 0;
    if (other.cbFormat && other.pbFormat) {
        type_.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(other.cbFormat));
        if (!type_.pbFormat) throw std::bad_alloc();
        std::memcpy(type_.pbFormat, other.pbFormat, other.cbFormat);
        type_.cbFormat = other.cbFormat;
    }
    // Comes after the allocation that can throw, so a failed copy has taken no reference that
    // nobody would release.
    if (type_.pUnk) type_.pUnk->AddRef();
}

bool MediaType::Matches(const AM_MEDIA_TYPE& other) const {
    return type_.majortype == other.majortype && type_.subtype == other.subtype &&
           type_.formattype == other.formattype && type_.cbFormat == other.cbFormat &&
           (type_.cbFormat == 0 || std::memcmp(type_.pbFormat, other.pbFormat, type_.cbFormat) == 0);
}

// GUID_NULL in this object accepts any value in that field, and the format block counts only when
// formattype is set. MEDIATYPE_Video with two null GUIDs thus accepts every video type. A
// GUID_NULL in the other type is no wildcard.
bool MediaType::AcceptsAsPattern(const AM_MEDIA_TYPE& other) const {
    if (type_.majortype != GUID_NULL && type_.majortype != other.majortype) return false;
    if (type_.subtype != GUID_NULL && type_.subtype != other.subtype) return false;
    if (type_.formattype != GUID_NULL) {
        if (type_.formattype != other.formattype || type_.cbFormat != other.cbFormat) return false;
        if (type_.cbFormat && std::memcmp(type_.pbFormat, other.pbFormat, type_.cbFormat) != 0) return false;
    }
    return true;
}

bool MediaType::IsPartial() const {
    return type_.majortype == GUID_NULL || type_.subtype == GUID_NULL || type_.formattype == GUID_NULL;
}

// The caller owns the result and frees it with DeleteTaskMemMediaType. If either allocation fails
// the result is null and nothing is left allocated.
AM_MEDIA_TYPE* MediaType::NewTaskMemCopy() const {
    auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!copy) return nullptr;
    *copy = type_;
    copy->pbFormat = nullptr;
    if (type_.cbFormat) {
        copy->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(type_.cbFormat));
        if (!copy->pbFormat) {
            CoTaskMemFree(copy);
            return nullptr;
        }
        std::memcpy(copy->pbFormat, type_.pbFormat, type_.cbFormat);
    }
    if (copy->pUnk) copy->pUnk->AddRef();
    return copy;
}

MediaType MediaType::Video(LONG width, LONG height, REFERENCE_TIME frame_duration, const GUID& subtype,
                           WORD bit_count) {
    VIDEOINFOHEADER vih{};
    vih.AvgTimePerFrame = frame_duration;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = bit_count;
    vih.bmiHeader.biCompression = FourCCFromMediaSubtype(subtype);
    // Rows are padded to whole 32-bit units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // units, so 16 bytes.
    const DWORD stride = static_cast<DWORD>((width * bit_count + 31) / 32 * 4);
    // A negative height means a top-down image; the size needs its magnitude.
    vih.bmiHeader.biSizeImage = stride * static_cast<DWORD>(height < 0 ? -height : height);
    std::vector<BYTE> format(sizeof(vih));
    std::memcpy(format.data(), &vih, sizeof(vih));
    MediaType type(MEDIATYPE_Video, subtype, FORMAT_VideoInfo, std::move(format));
    type.type_.bTemporalCompression = vih.bmiHeader.biCompression != 0;
    type.type_.bFixedSizeSamples = !type.type_.bTemporalCompression;
    type.type_.lSampleSize = type.type_.bFixedSizeSamples ? static_cast<ULONG>(vih.bmiHeader.biSizeImage) : 0;
    return type;
}

MediaType MediaType::AudioPcm(DWORD samples_per_second, WORD channels, WORD bits_per_sample) {
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = 1;  // PCM
    wfx.nChannels = channels;
    wfx.nSamplesPerSec = samples_per_second;
    wfx.wBitsPerSample = bits_per_sample;
    // Bytes for one sample across all channels: 2 channels of 16 bits give 4, and at 48000 samples
    // per second 192000 bytes per second.
    wfx.nBlockAlign = static_cast<WORD>(channels * bits_per_sample / 8);
    wfx.nAvgBytesPerSec = samples_per_second * wfx.nBlockAlign;
    wfx.cbSize = 0;
    std::vector<BYTE> format(sizeof(wfx));
    std::memcpy(format.data(), &wfx, sizeof(wfx));
    MediaType type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, std::move(format));
    type.type_.lSampleSize = wfx.nBlockAlign;
    return type;
}

}  // namespace qarn::testfilters
