// Cuts an input's media samples into muxer samples of one chunk duration each.
#pragma once

#include <muxer/IEMBaseMuxerSample.h>
#include <platform/comptr.h>
#include <platform/dshow.h>
#include <platform/result.h>

#include <vector>

// Output of a synchronizer: new samples in time order, one reference each held by the list.
using EMMuxerSampleList = std::vector<qarn::com_ptr<IEMBaseMuxerSample>>;

inline constexpr REFERENCE_TIME EM_TIME_NOT_SET = static_cast<REFERENCE_TIME>(0x8000000000000000ull);

class CEMBaseMuxerSynchronizer {
public:
    virtual ~CEMBaseMuxerSynchronizer() = default;
    // A duration below 100 (100 ns units) puts the synchronizer in pass-through mode (S_FALSE).
    virtual HRESULT Init(const AM_MEDIA_TYPE* mediaType, REFERENCE_TIME chunkDuration) = 0;
    // Empties the list, then fills it with the samples cut from this media sample.
    virtual HRESULT Process(EMMuxerSampleList& output, IMediaSample* mediaSample, LONG streamId,
                            const GUID* majorType) = 0;
    // At the end of the stream (the queue calls it before it signals the end): empties the list,
    // then fills it with what the synchronizer still owes.
    virtual HRESULT Finish(EMMuxerSampleList& output, LONG streamId, const GUID* majorType) = 0;

    REFERENCE_TIME GetChunkDuration() const { return m_chunkDuration; }
    bool IsPassThrough() const { return m_chunkDuration < 100; }

protected:
    REFERENCE_TIME m_chunkDuration = EM_TIME_NOT_SET;
};
