/*
 * Builds the reference-counted samples that the muxer queue carries, each with its object and its
 * data in one block from em_sample_memory. Create lays out the block, and the two CreateSample
 * functions fill it, one from a media sample with its times and flags, the other from a plain
 * buffer. If that fails half way the unfinished sample is released; otherwise its single reference
 * goes to the caller. The last Release ends in operator delete, which finds the block again and
 * gives it back.
 */
#include <muxer/CEMBaseMuxerInputSample.h>
#include <muxer/EMSampleMemoryPool.h>
#include <platform/result.h>

#include <cstring>
#include <new>
#include <utility>

CEMBaseMuxerInputSample::CEMBaseMuxerInputSample(LONG streamId, bool afterEndOfStream)
    : CUnknown(WSTR("CEMBaseMuxerInputSample"), nullptr),
      m_streamId(streamId),
      m_afterEndOfStream(afterEndOfStream) {}

CEMBaseMuxerInputSample::~CEMBaseMuxerInputSample() = default;

namespace {
// Room in front of the object for the block size, kept at 16 bytes so that the object stays on a
// 16-byte step from the block's start.
constexpr size_t kObjectOffset = 16;
// Rounds the end of the object up to a multiple of 16. If the object took 100 bytes, 16 + 100 + 15
// = 131, and clearing the low four bits gives 128.
constexpr size_t kDataOffset = (kObjectOffset + sizeof(CEMBaseMuxerInputSample) + 15) & ~size_t(15);
}  // namespace

void CEMBaseMuxerInputSample::operator delete(void* p) noexcept {
    if (!p) return;
    // Steps back from the object to the block's start, where Create stored the size. That header
    // lies outside the object, so the destructor has not touched it.
    BYTE* block = static_cast<BYTE*>(p) - kObjectOffset;
    em_sample_memory::Free(block, *reinterpret_cast<size_t*>(block));
}

// Returns an object whose reference count is still zero, so callers must AddRef it before anything
// can release it. Null stands for a length out of range as well as for lack of memory. Without
// data the capacity is 0 and m_data is not set.
CEMBaseMuxerInputSample* CEMBaseMuxerInputSample::Create(LONG streamId, bool afterEndOfStream, bool withData,
                                                         LONG length) {
    if (length < 0 || length > 0x7FFFFFFF - 128) return nullptr;
    const LONG capacity = withData ? EMSampleCapacityFor(length) : 0;
    const size_t blockSize = kDataOffset + static_cast<size_t>(capacity);
    void* block = em_sample_memory::Allocate(blockSize);
    if (!block) return nullptr;
    // The block's size goes before the object: operator delete runs after the destructor.
    *static_cast<size_t*>(block) = blockSize;
    auto* sample =
        new (static_cast<BYTE*>(block) + kObjectOffset) CEMBaseMuxerInputSample(streamId, afterEndOfStream);
    if (withData) {
        sample->m_data = static_cast<BYTE*>(block) + kDataOffset;
        sample->m_capacity = capacity;
    }
    return sample;
}

STDMETHODIMP CEMBaseMuxerInputSample::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IEMBaseMuxerSample) {
        return GetInterface(static_cast<IEMBaseMuxerSample*>(this), ppv);
    }
    if (riid == IID_IEMBaseMuxerSample2) {
        // The second interface is offered only once m_extendedValue holds something other than
        // this marker value.
        if (m_extendedValue == static_cast<LONG>(0x80000000u)) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return GetInterface(static_cast<IEMBaseMuxerSample2*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(bool) CEMBaseMuxerInputSample::IsAudio() {
    return m_majorType == MEDIATYPE_Audio;
}
STDMETHODIMP_(bool) CEMBaseMuxerInputSample::IsVideo() {
    return m_majorType == MEDIATYPE_Video;
}
STDMETHODIMP_(bool) CEMBaseMuxerInputSample::IsMajorType(GUID majorType) {
    return m_majorType == majorType;
}

// Does not compare length with the capacity: the sample must have been created with data for at
// least this length. Zero skips the copy and just records the length.
void CEMBaseMuxerInputSample::CopyData(LONG length, const BYTE* data) {
    if (length > 0) std::memcpy(m_data, data, static_cast<size_t>(length));
    m_length = length;
}

namespace {
// Holds a sample under construction; Release destroys it when construction fails.
template <typename T>
struct NewSample {
    T* p = nullptr;
    ~NewSample() {
        if (p) p->Release();
    }
};
}  // namespace

HRESULT CreateSampleFromMediaSample(IMediaSample* mediaSample, IEMBaseMuxerSample** out, LONG streamId,
                                    const GUID* majorType, bool afterEndOfStream) {
    if (!out) return E_POINTER;
    // A sample already in *out is released before the inputs are checked, so *out is null after
    // any later failure. The caller must pass it in as null or as a valid sample.
    if (*out) {
        (*out)->Release();
        *out = nullptr;
    }
    if (!mediaSample) return E_FAIL;
    if (!majorType) return E_INVALIDARG;

    BYTE* data = nullptr;
    RETURN_IF_FAILED(mediaSample->GetPointer(&data));
    if (!data) return E_POINTER;
    const LONG length = mediaSample->GetActualDataLength();
    if (length < 0) return E_INVALIDARG;
    NewSample<CEMBaseMuxerInputSample> sample;
    sample.p = CEMBaseMuxerInputSample::Create(streamId, afterEndOfStream, true, length);
    if (!sample.p) return E_OUTOFMEMORY;
    // This is the reference the caller receives in the end. Until then NewSample owns it, and
    // std::exchange empties the holder on success so that it is not released twice.
    sample.p->AddRef();
    sample.p->m_majorType = *majorType;
    sample.p->CopyData(length, data);

    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    // Missing times are no reason to fail: the result of GetTime is stored with the sample, and
    // start and stop remain 0 if it writes nothing.
    sample.p->m_timeStatus = mediaSample->GetTime(&start, &stop);
    sample.p->m_start = start;
    sample.p->m_stop = stop;
    // S_FALSE means no but is a success code, so these flags are compared with S_OK.
    sample.p->m_discontinuity = mediaSample->IsDiscontinuity() == S_OK;
    sample.p->m_preroll = mediaSample->IsPreroll() == S_OK;
    sample.p->m_syncPoint = mediaSample->IsSyncPoint() == S_OK;

    *out = static_cast<IEMBaseMuxerSample*>(std::exchange(sample.p, nullptr));
    return S_OK;
}

HRESULT CreateSampleFromBuffer(LONG length, const BYTE* data, IEMBaseMuxerSample** out, REFERENCE_TIME start,
                               REFERENCE_TIME stop, LONG streamId, const GUID* majorType) {
    if (!out) return E_POINTER;
    // Data and length must come together. Null with length 0 is valid and gives a sample without
    // data, such as a placeholder chunk; null with 10, or a buffer with 0, gives E_FAIL.
    if (length != 0 && !data) return E_FAIL;
    if (data && length == 0) return E_FAIL;
    if (length < 0) return E_INVALIDARG;

    NewSample<CEMBaseMuxerInputSample> sample;
    sample.p = CEMBaseMuxerInputSample::Create(streamId, false, data != nullptr, length);
    if (!sample.p) return E_OUTOFMEMORY;
    sample.p->AddRef();
    sample.p->m_majorType = majorType ? *majorType : GUID_NULL;
    sample.p->m_start = start;
    sample.p->m_stop = stop;
    sample.p->m_syncPoint = true;
    if (data) {
        sample.p->CopyData(length, data);
        // Times count as valid only for a sample with data whose stop is not before its start: 100
        // to 100 qualifies, 100 to 99 does not. Otherwise the status keeps its initial value,
        // though start and stop are stored.
        if (stop >= start) sample.p->m_timeStatus = S_OK;
    }
    *out = static_cast<IEMBaseMuxerSample*>(std::exchange(sample.p, nullptr));
    return S_OK;
}
