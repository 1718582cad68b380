/*
 * Cuts audio for AVI into rounds of equal duration. PCM is cut in block-aligned chunks; compressed
 * audio is gathered in m_round as whole frames until the round's ideal end is reached.
 * m_unitsTaken and m_roundEnd are running totals over the stream, counted in bytes at a constant
 * rate and in samples for variable-rate MPEG, so rounding errors do not add up. Frame data flows
 * from m_buffer through CutFrames into m_round, and CloseRound sends it out and opens the next
 * round. At the end of the stream, Finish must be called to send the last open round.
 */
#include <muxer/CEMMuxerAudioSynchronizer.h>
#include <muxer/CQARNAviAudioSynchronizer.h>
#include <muxer/EMAudioRate.h>

#include <algorithm>
#include <new>

#include "EMSynchronizerSupport.h"

namespace {
DWORD ReadBigEndian32(const BYTE* p) {
    return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | DWORD(p[3]);
}
}  // namespace

// m_roundEnd is not reset here: it is set once the rate is known, in SetUpCutting or
// LearnRateFromFrames.
void CQARNAviAudioSynchronizer::ResetCutting() {
    m_round.clear();
    m_unitsTaken = 0;
    m_cutting = Cutting::Bytes;
}

// Writes to the caller's wf: compressed formats leave with an nBlockAlign of 1.
HRESULT CQARNAviAudioSynchronizer::SetUpCutting(WAVEFORMATEX& wf) {
    // Compressed audio is cut at any byte or at its frames, never at its nBlockAlign.
    if (EMIsCompressedFrameAudio(wf.wFormatTag)) wf.nBlockAlign = 1;
    m_blockAlign = wf.nBlockAlign ? wf.nBlockAlign : 1;
    if (!EMIsCompressedFrameAudio(wf.wFormatTag)) return S_OK;
    const bool mpeg = EMIsMpegAudio(wf.wFormatTag);
    // MPEG without a byte rate is taken as variable rate. Its frames differ in bytes but not in
    // samples, so samples become the measure.
    m_cutting = mpeg && !m_avgBytesPerSec ? Cutting::VariableRateFrames : Cutting::ConstantRateFrames;
    if (!mpeg && !m_avgBytesPerSec) {
        // AC-3 without a byte rate: its first frame header tells it.
        m_rateFromFrames = true;
        return S_OK;
    }
    // Bytes per second at a constant rate, samples per second otherwise. This must be the unit
    // that FrameAt reports, or the rounds drift.
    const DWORD roundUnitsPerSecond = m_avgBytesPerSec ? m_avgBytesPerSec : wf.nSamplesPerSec;
    if (!m_roundEnd.Set(m_chunkDuration, roundUnitsPerSecond) || roundUnitsPerSecond == 0)
        return E_INVALIDARG;
    // A rate that gives a round less than half a unit (a byte or a sample) is not one of any audio:
    // each unit would close thousands of empty rounds at once, all held in memory.
    if (m_roundEnd.PerChunkRounded() == 0) return E_INVALIDARG;
    // Moves the ideal end from 0 to the end of the first round.
    m_roundEnd.Step();
    return S_OK;
}

bool CQARNAviAudioSynchronizer::InitSizer(REFERENCE_TIME chunkDuration, DWORD bytesPerSecond) {
    return m_sizer.Init(chunkDuration, bytesPerSecond, m_blockAlign);
}

HRESULT CQARNAviAudioSynchronizer::Cut(EMMuxerSampleList& output, LONG streamId, const GUID* majorType) {
    // Frame cutting needs the sample rate from the format, so without a format the bytes are cut
    // as they come.
    if (m_cutting != Cutting::Bytes && m_format.Format()) return CutFrames(output, streamId, majorType);
    return CutBytes(output, streamId, majorType);
}

HRESULT CQARNAviAudioSynchronizer::CutBytes(EMMuxerSampleList& output, LONG streamId, const GUID* majorType) {
    return em_sync::CutChunks(
        m_buffer, m_sizer, m_clock, [this](LONG) { return m_chunkDuration; }, output, streamId, majorType);
}

// An empty round is sent as well, as a sample without data, so that each period has its sample. If
// sending fails, the clock and the round keep their state.
HRESULT CQARNAviAudioSynchronizer::CloseRound(EMMuxerSampleList& output, LONG streamId,
                                              const GUID* majorType) {
    const REFERENCE_TIME start = m_clock;
    RETURN_IF_FAILED(em_sync::Emit(output, m_round.empty() ? nullptr : m_round.data(), LONG(m_round.size()),
                                   start, start + m_chunkDuration, streamId, majorType));
    m_clock = start + m_chunkDuration;
    m_round.clear();
    m_roundEnd.Step();
    return S_OK;
}

HRESULT CQARNAviAudioSynchronizer::TakeLooseBytes(const BYTE* data, LONG length, EMMuxerSampleList& output,
                                                  LONG streamId, const GUID* majorType) {
    // Bytes outside frames belong to the stream's byte count at a constant rate. In variable-rate
    // mode they have no length in samples and are dropped.
    if (m_cutting != Cutting::ConstantRateFrames) return S_OK;
    while (length > 0) {
        // Bytes until the open round reaches its ideal end.
        const LONGLONG room = (m_roundEnd.ExcessOver(m_unitsTaken) + EMIdealTotal::kDenominator - 1) /
                              EMIdealTotal::kDenominator;
        if (room <= 0) {
            RETURN_IF_FAILED(CloseRound(output, streamId, majorType));
            continue;
        }
        const LONG take = LONG(std::min<LONGLONG>(room, length));
        m_round.insert(m_round.end(), data, data + take);
        m_unitsTaken += take;
        data += take;
        length -= take;
    }
    return S_OK;
}

bool CQARNAviAudioSynchronizer::LearnRateFromFrames() {
    EMAc3Header header;
    const bool found = EMFindAc3Header(m_buffer.GetData(), m_buffer.GetUsed(), &header);
    if (!SettleRateFromFrames(found ? header.bytesPerSecond : 0)) return false;
    if (!m_roundEnd.Set(m_chunkDuration, m_avgBytesPerSec) ||
        !m_sizer.Init(m_chunkDuration, m_avgBytesPerSec, m_blockAlign)) {
        // The round end and the sizer must work from the same rate, so if either refuses the
        // learned one, both get the default.
        m_avgBytesPerSec = kDefaultByteRate;
        (void)m_roundEnd.Set(m_chunkDuration, kDefaultByteRate);
        (void)m_sizer.Init(m_chunkDuration, kDefaultByteRate, m_blockAlign);
    }
    m_roundEnd.Step();
    return true;
}

// The number of bytes that must be readable before FrameAt may look at a position.
LONG CQARNAviAudioSynchronizer::HeaderBytes() const {
    return EMIsMpegAudio(m_format.Format()->wFormatTag) ? 4 : kAc3HeaderBytes;
}

bool CQARNAviAudioSynchronizer::FrameAt(const BYTE* p, LONG* length, LONGLONG* units) const {
    const DWORD wantedRate = m_format.Format()->nSamplesPerSec;
    if (!EMIsMpegAudio(m_format.Format()->wFormatTag)) {
        EMAc3Header header;
        // An AC-3 stream whose format states no sample rate accepts any; for MPEG below, the rate
        // must match exactly.
        if (!EMParseAc3Header(p, &header) || (wantedRate && header.rate != wantedRate)) return false;
        *length = LONG(header.frameLength);
        *units = header.frameLength;
        return true;
    }
    EMMpegAudioHeader header;
    if (!EMParseMpegAudioHeader(ReadBigEndian32(p), &header) || header.rate != wantedRate ||
        header.frameLength < 4)
        return false;
    *length = LONG(header.frameLength);
    *units =
        m_cutting == Cutting::VariableRateFrames ? LONGLONG(header.samples) : LONGLONG(header.frameLength);
    return true;
}

HRESULT CQARNAviAudioSynchronizer::CutFrames(EMMuxerSampleList& output, LONG streamId,
                                             const GUID* majorType) {
    if (m_rateFromFrames && !LearnRateFromFrames()) return S_OK;
    const LONG used = m_buffer.GetUsed();
    const BYTE* data = m_buffer.GetData();
    const LONG headerBytes = HeaderBytes();
    LONG pos = 0;
    HRESULT hr = S_OK;
    try {
        while (SUCCEEDED(hr) && used - pos >= headerBytes) {
            LONG length = 0;
            LONGLONG units = 0;
            if (!FrameAt(data + pos, &length, &units)) {
                // Up to the next usable header; the last bytes may begin one.
                LONG next = pos + 1;
                while (used - next >= headerBytes && !FrameAt(data + next, &length, &units)) ++next;
                // For a 4-byte header the last 3 bytes are kept back. The new position is still at
                // least one past the old, so the loop moves on.
                if (used - next < headerBytes) next = used - (headerBytes - 1);
                hr = TakeLooseBytes(data + pos, next - pos, output, streamId, majorType);
                pos = next;
                continue;
            }
            // The frame goes into the round that holds its middle.
            while (SUCCEEDED(hr) &&
                   2 * m_roundEnd.ExcessOver(m_unitsTaken) < units * EMIdealTotal::kDenominator)
                hr = CloseRound(output, streamId, majorType);
            // Rounds are closed from the header alone, before the whole frame has arrived. That is
            // not repeated on the next call, since the round end has already moved past the
            // frame's middle.
            if (FAILED(hr) || used - pos < length) break;
            m_round.insert(m_round.end(), data + pos, data + pos + length);
            m_unitsTaken += units;
            pos += length;
        }
    } catch (const std::bad_alloc&) {
        // Growing m_round can throw; the failure is turned into an HRESULT so that no exception
        // leaves the method.
        hr = E_OUTOFMEMORY;
    }
    // Runs after a failure too: frames already in m_round must leave the buffer, or the next call
    // would add them twice.
    const HRESULT consumed = pos ? m_buffer.Consume(pos) : S_OK;
    return FAILED(hr) ? hr : (FAILED(consumed) ? consumed : S_OK);
}

HRESULT CQARNAviAudioSynchronizer::Finish(EMMuxerSampleList& output, LONG streamId, const GUID* majorType) {
    output.clear();
    // Whole frames are never left behind: the open round goes out with what it holds. A frame the
    // input cut short stays behind: no reader decodes it.
    if (IsPassThrough() || m_cutting == Cutting::Bytes || m_round.empty() || !majorType) return S_OK;
    const REFERENCE_TIME start = m_clock;
    // The last round gets the full chunk duration even when it holds less data.
    RETURN_IF_FAILED(em_sync::Emit(output, m_round.data(), LONG(m_round.size()), start,
                                   start + m_chunkDuration, streamId, majorType));
    m_clock = start + m_chunkDuration;
    m_round.clear();
    m_roundEnd.Step();
    return S_OK;
}
