// The AVI audio synchronizer: chunks of one chunk duration each, stamped with exactly that duration.
// - PCM-like audio: whole-block chunks whose running total is corrected by whole blocks when it
//   strays more than 0.3 bytes from the ideal; a chunk is never shorter than one block.
// - MPEG and AC-3 audio: whole frames only, grouped per chunk duration, each frame in the chunk that
//   holds its middle. With a byte rate (from the type, or for AC-3 from its first frame header) the
//   frames follow the ideal byte count; MPEG without one (variable rate) the ideal sample count.
//   A chunk duration shorter than a frame gives empty chunks, which keep the rounds in step.
#pragma once

#include <muxer/CEMAudioSynchronizerBase.h>
#include <muxer/EMChunkSizers.h>
#include <muxer/EMIdealTotal.h>

#include <vector>

class CQARNAviAudioSynchronizer : public CEMAudioSynchronizerBase {
public:
    CQARNAviAudioSynchronizer() = default;

    // MPEG and AC-3 audio: the open round with its whole frames. Bytes that make no whole chunk or
    // frame (a last frame the input cut short) are not emitted.
    HRESULT Finish(EMMuxerSampleList& output, LONG streamId, const GUID* majorType) override;

    DWORD GetNominalChunkSize() const { return m_sizer.Nominal(); }

private:
    enum class Cutting { Bytes, ConstantRateFrames, VariableRateFrames };

    void ResetCutting() override;
    HRESULT SetUpCutting(WAVEFORMATEX& wf) override;
    bool InitSizer(REFERENCE_TIME chunkDuration, DWORD bytesPerSecond) override;
    HRESULT Cut(EMMuxerSampleList& output, LONG streamId, const GUID* majorType) override;
    HRESULT CutBytes(EMMuxerSampleList& output, LONG streamId, const GUID* majorType);
    HRESULT CutFrames(EMMuxerSampleList& output, LONG streamId, const GUID* majorType);
    // AC-3 without a byte rate in its type: false while the buffer has no header and is still small.
    bool LearnRateFromFrames();
    // Bytes a frame header needs to be read.
    LONG HeaderBytes() const;
    // This stream's frame beginning at p (HeaderBytes() readable): its bytes and its units.
    bool FrameAt(const BYTE* p, LONG* length, LONGLONG* units) const;
    // Bytes outside frames: kept, by byte count, in constant-rate audio; dropped otherwise.
    HRESULT TakeLooseBytes(const BYTE* data, LONG length, EMMuxerSampleList& output, LONG streamId,
                           const GUID* majorType);
    HRESULT CloseRound(EMMuxerSampleList& output, LONG streamId, const GUID* majorType);

    Cutting m_cutting = Cutting::Bytes;
    EMToleranceChunkSizer m_sizer;

    // Frame cutting: the ideal units (bytes or samples) at the end of the open round, the units
    // emitted into rounds so far, and the bytes of the open round.
    EMIdealTotal m_roundEnd;
    LONGLONG m_unitsTaken = 0;
    std::vector<BYTE> m_round;
};
