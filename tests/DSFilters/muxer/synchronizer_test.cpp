#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <muxer/CEMMuxerAudioSynchronizer.h>
#include <muxer/CQARNAviAudioSynchronizer.h>
#include <muxer/EMAudioRate.h>
#include <strmbase/CBaseObject.h>
#include <testfakes/FakeMediaSample.h>
#include <testmatchers/Matchers.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <set>

#include "WaveType.h"

using muxer_test::WaveType;
using testfakes::FakeMediaSample;
using ::testing::ElementsAre;
using testmatchers::IsChunk;

namespace {

constexpr LONG kStream = 5;

struct Chunk {
    std::vector<BYTE> bytes;
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
};

// Feeds a byte stream to a synchronizer in portions of the given sizes (repeated as needed) and
// collects every emitted chunk in order.
struct Feeder {
    Feeder(CEMBaseMuxerSynchronizer& s, REFERENCE_TIME first) : sync(s), firstStart(first) {}
    CEMBaseMuxerSynchronizer& sync;
    REFERENCE_TIME firstStart = 0;
    std::vector<Chunk> chunks;

    HRESULT Feed(const std::vector<BYTE>& stream, const std::vector<size_t>& portions) {
        size_t pos = 0;
        size_t i = 0;
        REFERENCE_TIME inputTime = firstStart;
        while (pos < stream.size()) {
            const size_t n = std::min(portions[i++ % portions.size()], stream.size() - pos);
            FakeMediaSample media(std::vector<BYTE>(stream.begin() + static_cast<long>(pos),
                                                    stream.begin() + static_cast<long>(pos + n)));
            // Input times that jump around must not move the output clock.
            media.SetTimes(inputTime, inputTime + 10);
            inputTime += 1234567;
            EMMuxerSampleList out;
            const HRESULT hr = sync.Process(out, &media, kStream, &MEDIATYPE_Audio);
            if (FAILED(hr)) return hr;
            for (const auto& s : out) {
                EXPECT_EQ(kStream, s->GetStreamId());
                EXPECT_TRUE(s->IsAudio());
                EXPECT_TRUE(s->IsSyncPoint());
                chunks.push_back(
                    {std::vector<BYTE>(s->GetPointer(), s->GetPointer() + s->GetActualDataLength()),
                     s->GetStartTime(), s->GetStopTime()});
            }
            pos += n;
        }
        return S_OK;
    }

    size_t TotalBytes() const {
        size_t t = 0;
        for (const auto& c : chunks) t += c.bytes.size();
        return t;
    }
    std::vector<BYTE> Concatenated() const {
        std::vector<BYTE> all;
        for (const auto& c : chunks) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
        return all;
    }
};

std::vector<BYTE> Ramp(size_t n) {
    std::vector<BYTE> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(i * 7 + i / 251);
    return v;
}

class Synchronizer : public ::testing::Test {
protected:
    void SetUp() override { objectsBefore_ = CBaseObject::ObjectsActive(); }
    void TearDown() override { EXPECT_EQ(objectsBefore_, CBaseObject::ObjectsActive()); }
    LONG objectsBefore_ = 0;
};

TEST_F(Synchronizer, AviCutsTheWorkedExampleAt48kHzFor2997Fps) {
    WaveType type(1, 2, 48000, 16);
    CQARNAviAudioSynchronizer sync;
    ASSERT_EQ(S_OK, sync.Init(&type.mt, 333667));
    EXPECT_EQ(6408u, sync.GetNominalChunkSize());
    Feeder f{sync, 7000};
    ASSERT_EQ(S_OK, f.Feed(Ramp(6404 + 6412 + 100), {20000}));
    EXPECT_THAT(f.chunks, ElementsAre(IsChunk(6404u, 7000, 7000 + 333667),
                                      IsChunk(6412u, 7000 + 333667, 7000 + 2 * 333667)));
}

// One media sample in, the same bytes out as one sample.
bool PassesThrough(CEMBaseMuxerSynchronizer& sync) {
    FakeMediaSample media(Ramp(333));
    EMMuxerSampleList out;
    return sync.Process(out, &media, kStream, &MEDIATYPE_Audio) == S_OK && out.size() == 1 &&
           std::vector<BYTE>(out[0]->GetPointer(), out[0]->GetPointer() + out[0]->GetActualDataLength()) ==
               media.data;
}

// MPEG-1 Layer III at 44.1 kHz: 1152 samples per frame; 128 kbit/s frames of 417 bytes (418 padded),
// 64 kbit/s frames of 208.
std::vector<BYTE> MpegFrame(BYTE bitrateAndRate, bool padded, BYTE fill) {
    const DWORD kbps = (bitrateAndRate >> 4) == 9 ? 128 : 64;
    const DWORD rate = (bitrateAndRate & 0x0C) == 0x04 ? 48000 : 44100;
    std::vector<BYTE> f(kbps * 144000 / rate + (padded ? 1 : 0), fill);
    f[0] = 0xFF, f[1] = 0xFB, f[2] = BYTE(bitrateAndRate | (padded ? 2 : 0)), f[3] = 0x64;
    return f;
}
constexpr BYTE k128k441 = 0x90;
constexpr BYTE k64k441 = 0x50;
constexpr BYTE k128k48 = 0x94;

// The frames of each chunk, by their sizes; false when a chunk does not consist of whole frames.
bool SplitIntoFrames(const std::vector<BYTE>& chunk, std::vector<size_t>& sizes) {
    for (size_t at = 0; at < chunk.size();) {
        EMMpegAudioHeader h;
        if (chunk.size() - at < 4 ||
            !EMParseMpegAudioHeader(DWORD(chunk[at]) << 24 | DWORD(chunk[at + 1]) << 16 |
                                        DWORD(chunk[at + 2]) << 8 | chunk[at + 3],
                                    &h) ||
            at + h.frameLength > chunk.size())
            return false;
        sizes.push_back(h.frameLength);
        at += h.frameLength;
    }
    return true;
}

// MPEG audio without a byte rate in its type is taken as variable-rate: every chunk holds whole
// frames, one round of frames per video frame, so that the sample count (what readers time such a
// stream by) follows the video to within half a frame, whatever the frames' sizes.
TEST_F(Synchronizer, AviGroupsVariableRateMpegFramesByTheirSamples) {
    struct Case {
        REFERENCE_TIME frame;
        std::vector<size_t> portions;
    };
    for (const Case& c : {Case{400000, {100, 1000, 7}}, Case{166833, {5000}}, Case{333667, {1, 419, 3}}}) {
        WaveType type(0x55, 2, 44100, 0);
        type.wf.nAvgBytesPerSec = 0;
        type.wf.nBlockAlign = 1152;
        CQARNAviAudioSynchronizer sync;
        ASSERT_EQ(S_OK, sync.Init(&type.mt, c.frame));
        std::vector<BYTE> stream(5, 0);  // junk first: dropped
        for (int i = 0; i < 300; ++i) {
            const auto f = MpegFrame(i % 3 ? k128k441 : k64k441, i % 5 == 0, BYTE(i));
            stream.insert(stream.end(), f.begin(), f.end());
        }
        Feeder f{sync, 1000};
        ASSERT_EQ(S_OK, f.Feed(stream, c.portions));
        ASSERT_GT(f.chunks.size(), 100u);
        LONGLONG samples = 0;
        for (size_t i = 0; i < f.chunks.size(); ++i) {
            std::vector<size_t> sizes;
            ASSERT_TRUE(SplitIntoFrames(f.chunks[i].bytes, sizes)) << i;
            samples += LONGLONG(sizes.size()) * 1152;
            EXPECT_EQ(1000 + LONGLONG(i) * c.frame, f.chunks[i].start);
            EXPECT_EQ(c.frame, f.chunks[i].stop - f.chunks[i].start);
            // Exactly: |samples − ideal| ≤ 576, with ideal = (i + 1) × frame × 44100 / 1e7.
            const LONGLONG ideal7 = LONGLONG(i + 1) * c.frame * 44100;
            EXPECT_LE(std::llabs(samples * 10000000 - ideal7), 576LL * 10000000) << i;
        }
        // Nothing lost but the junk; a frame longer than a video frame leaves empty rounds.
        EXPECT_EQ(std::vector<BYTE>(stream.begin() + 5, stream.begin() + 5 + LONG(f.TotalBytes())),
                  f.Concatenated());
        // At the end of the stream the open round goes out: every frame is written.
        EMMuxerSampleList rest;
        ASSERT_EQ(S_OK, sync.Finish(rest, kStream, &MEDIATYPE_Audio));
        ASSERT_EQ(1u, rest.size());
        EXPECT_EQ(stream.size() - 5, f.TotalBytes() + size_t(rest[0]->GetActualDataLength()));
        EXPECT_EQ(1000 + LONGLONG(f.chunks.size()) * c.frame, rest[0]->GetStartTime());
        const bool someEmpty =
            std::any_of(f.chunks.begin(), f.chunks.end(), [](const Chunk& ch) { return ch.bytes.empty(); });
        EXPECT_EQ(c.frame < 261224, someEmpty) << c.frame;
    }
}

// Constant-rate MPEG audio keeps its byte timing, but chunks hold whole frames, so that a file split
// before any round starts its audio on a frame header. Bytes that are no frame keep their place.
TEST_F(Synchronizer, AviCutsConstantRateMpegAtTheFramesNearestItsByteCount) {
    WaveType type(0x55, 2, 44100, 0, 16000, 1);
    CQARNAviAudioSynchronizer sync;
    ASSERT_EQ(S_OK, sync.Init(&type.mt, 400000));  // 640 bytes per round
    std::vector<BYTE> stream;
    for (int i = 0; i < 200; ++i) {
        const auto f = MpegFrame(k128k441, i % 3 == 1, BYTE(i));
        stream.insert(stream.end(), f.begin(), f.end());
        if (i == 100) stream.insert(stream.end(), 50, BYTE(0));  // damage: kept, by its bytes
    }
    Feeder f{sync, 0};
    ASSERT_EQ(S_OK, f.Feed(stream, {333, 4096}));
    ASSERT_GT(f.chunks.size(), 100u);
    LONGLONG bytes = 0;
    for (size_t i = 0; i < f.chunks.size(); ++i) {
        bytes += LONGLONG(f.chunks[i].bytes.size());
        if (i < 60) {
            std::vector<size_t> sizes;
            EXPECT_TRUE(SplitIntoFrames(f.chunks[i].bytes, sizes)) << i;
        }
        EXPECT_LE(std::llabs(bytes - LONGLONG(i + 1) * 640), 209) << i;  // half a frame
    }
    EXPECT_EQ(std::vector<BYTE>(stream.begin(), stream.begin() + LONG(f.TotalBytes())), f.Concatenated());
}

// A byte rate that gives a round far less than a byte (a format's claim, or a fuzzer's): each byte
// between frames would close dozens or thousands of empty rounds at once, all held in memory (a
// 416-byte input took more than 2 GB). Such audio passes through as it comes, every byte kept.
TEST_F(Synchronizer, AviPassesThroughCompressedAudioOfAnImpossiblyLowByteRate) {
    const struct {
        WORD tag;
        DWORD byteRate;
        REFERENCE_TIME chunk;
    } cases[] = {{0x55, 1, 400000}, {0x55, 12, 400000}, {0x2000, 1, 100000}, {0x55, 100, 1000}};
    for (const auto& c : cases) {
        WaveType type(c.tag, 2, 44100, 0, c.byteRate, 1);
        CQARNAviAudioSynchronizer sync;
        EXPECT_EQ(E_INVALIDARG, sync.Init(&type.mt, c.chunk)) << c.tag << " at " << c.byteRate << " B/s";
        EXPECT_TRUE(sync.IsPassThrough());
        const std::vector<BYTE> stream = Ramp(4096);  // no frame header: every byte is loose
        std::vector<BYTE> passed;
        size_t samples = 0;
        for (size_t pos = 0; pos < stream.size(); pos += 512) {
            FakeMediaSample media(std::vector<BYTE>(stream.begin() + long(pos), stream.begin() + long(pos + 512)));
            media.SetTimes(REFERENCE_TIME(pos) * 1000, REFERENCE_TIME(pos + 512) * 1000);
            EMMuxerSampleList out;
            ASSERT_EQ(S_OK, sync.Process(out, &media, kStream, &MEDIATYPE_Audio));
            samples += out.size();
            for (const auto& o : out) passed.insert(passed.end(), o->GetPointer(), o->GetPointer() + o->GetActualDataLength());
        }
        EXPECT_EQ(8u, samples);
        EXPECT_EQ(stream, passed);
    }
    // A low rate that still gives a round a byte or more is cut as before.
    WaveType type(0x55, 2, 44100, 0, 25, 1);
    CQARNAviAudioSynchronizer sync;
    EXPECT_EQ(S_OK, sync.Init(&type.mt, 400000));
}

// An AC-3 frame of the given size: header with fscod/frmsizecod `code`, bsid 8, and a payload that
// holds a sync word, which a cutter that scans instead of stepping by frame sizes would take.
std::vector<BYTE> Ac3Frame(BYTE code, size_t bytes, BYTE fill) {
    std::vector<BYTE> f(bytes, fill);
    f[0] = 0x0B, f[1] = 0x77, f[4] = code, f[5] = 0x40;
    f[bytes / 2] = 0x0B, f[bytes / 2 + 1] = 0x77;
    return f;
}

struct Ac3Case {
    const char* name;
    DWORD sampleRate;
    DWORD typeByteRate;  // 0: from the first frame header
    REFERENCE_TIME frame;
    std::vector<size_t> portions;
};

// AC-3 keeps its byte timing but is cut at its frames: every chunk is whole frames (so a split part
// starts on a sync word) and the running total stays within half a frame of the ideal byte count.
// 44.1 kHz frames are 834 or 836 bytes by the low bit of frmsizecod, so sizes come from each header.
// A last frame the input cut short is not handed over at the end.
TEST_F(Synchronizer, AviCutsAc3AtTheFramesNearestItsByteCount) {
    const std::vector<Ac3Case> cases = {
        {"44.1 kHz, 25 fps, odd portions", 44100, 24000, 400000, {1, 5, 1000, 7}},
        {"44.1 kHz, NTSC, rate from the frames", 44100, 0, 333667, {333, 4096}},
        {"48 kHz, 60 fps: shorter than a frame", 48000, 24000, 166833, {65536}},
        {"48 kHz, 23.976 fps, rate from the frames", 48000, 0, 417083, {768, 1, 2000}},
    };
    for (const Ac3Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaveType type(0x2000, 2, c.sampleRate, 0, 1, 1);
        type.wf.nAvgBytesPerSec = c.typeByteRate;
        CQARNAviAudioSynchronizer sync;
        ASSERT_EQ(S_OK, sync.Init(&type.mt, c.frame));
        std::vector<BYTE> stream;
        std::set<size_t> frameEnds;
        for (int i = 0; i < 400; ++i) {
            // 192 kbit/s: frmsizecod 20 and 21; at 44.1 kHz one frame in 24 is the short one.
            const bool short441 = c.sampleRate == 44100 && i % 24 == 0;
            const BYTE code = c.sampleRate == 44100 ? BYTE(0x40 | (short441 ? 20 : 21)) : BYTE(20 + i % 2);
            const size_t bytes = c.sampleRate == 44100 ? (short441 ? 834 : 836) : 768;
            const auto f = Ac3Frame(code, bytes, BYTE(i));
            stream.insert(stream.end(), f.begin(), f.end());
            frameEnds.insert(stream.size());
        }
        const size_t whole = stream.size();
        stream.insert(stream.end(), stream.begin(), stream.begin() + 384);  // cut short
        Feeder f{sync, 2000};
        ASSERT_EQ(S_OK, f.Feed(stream, c.portions));
        // The open round, if the frames after the last closed one are whole.
        EMMuxerSampleList rest;
        ASSERT_EQ(S_OK, sync.Finish(rest, kStream, &MEDIATYPE_Audio));
        ASSERT_GE(1u, rest.size());
        const size_t closed = f.chunks.size();
        for (const auto& r : rest)
            f.chunks.push_back(
                {std::vector<BYTE>(r->GetPointer(), r->GetPointer() + r->GetActualDataLength()),
                 r->GetStartTime(), r->GetStopTime()});
        ASSERT_GT(f.chunks.size(), 100u);
        size_t bytes = 0;
        bool someEmpty = false;
        for (size_t i = 0; i < f.chunks.size(); ++i) {
            const Chunk& ch = f.chunks[i];
            someEmpty |= ch.bytes.empty();
            EXPECT_TRUE(ch.bytes.empty() || (ch.bytes[0] == 0x0B && ch.bytes[1] == 0x77)) << i;
            bytes += ch.bytes.size();
            EXPECT_TRUE(bytes == 0 || frameEnds.count(bytes)) << "chunk " << i << " ends inside a frame";
            EXPECT_EQ(2000 + LONGLONG(i) * c.frame, ch.start) << i;
            EXPECT_EQ(c.frame, ch.stop - ch.start) << i;
            // Exactly: |bytes − ideal| ≤ 418, with ideal = (i + 1) × frame × 24000 / 1e7; Finish's
            // round is closed early.
            if (i < closed) {
                const LONGLONG ideal7 = LONGLONG(i + 1) * c.frame * 24000;
                EXPECT_LE(std::llabs(LONGLONG(bytes) * 10000000 - ideal7), 418LL * 10000000) << i;
            }
        }
        // A chunk duration that holds fewer bytes than a frame gives rounds without a frame's middle.
        const LONGLONG largestFrame = c.sampleRate == 44100 ? 836 : 768;
        EXPECT_EQ(c.frame * 24000 < largestFrame * 10000000, someEmpty);
        // Every whole frame, in order; not the frame the input cut short.
        EXPECT_EQ(whole, f.TotalBytes());
        EXPECT_EQ(std::vector<BYTE>(stream.begin(), stream.begin() + LONG(whole)), f.Concatenated());
    }
}

// After a change of sampling rate the frames of the new rate can never belong to the stream: they
// are dropped instead of being held, and the buffer stays small however long they come.
TEST_F(Synchronizer, GenericDropsFramesOfAnotherRateAndKeepsItsBufferSmall) {
    WaveType type(0x55, 2, 44100, 0, 16000, 1);
    CEMMuxerAudioSynchronizer sync;
    ASSERT_EQ(S_OK, sync.Init(&type.mt, 333667));
    std::vector<BYTE> stream;
    for (int i = 0; i < 10; ++i) {
        const auto f = MpegFrame(k128k441, false, BYTE(i));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    Feeder f{sync, 0};
    ASSERT_EQ(S_OK, f.Feed(stream, {1000}));
    EXPECT_EQ(9u, f.chunks.size());  // the tenth waits for what follows it
    std::vector<BYTE> other;
    for (int i = 0; i < 2000; ++i) {
        const auto fr = MpegFrame(k128k48, false, BYTE(i));
        other.insert(other.end(), fr.begin(), fr.end());
    }
    for (int round = 0; round < 4; ++round) {
        ASSERT_EQ(S_OK, f.Feed(other, {65536}));
        EXPECT_LT(sync.GetBufferedBytes(), 65536 + 418);
    }
    EXPECT_EQ(10u, f.chunks.size());
    // The stream's own frames are taken again when they come back.
    ASSERT_EQ(S_OK, f.Feed(stream, {4170}));
    EXPECT_EQ(19u, f.chunks.size());
    for (const auto& c : f.chunks) EXPECT_EQ(417u, c.bytes.size());
}

// Audio whose type gives no byte rate is not cut into one-block chunks: PCM from its sampling rate
// and blocks, AC-3 from its frame header. A format that nothing times is passed on as it comes.
TEST_F(Synchronizer, BothTakeAMissingByteRateFromTheFormatOrTheFrames) {
    std::vector<BYTE> ac3(6000, 0x11);
    for (size_t at = 3; at + 6 < ac3.size(); at += 1536) {
        ac3[at] = 0x0B, ac3[at + 1] = 0x77, ac3[at + 4] = 0x14, ac3[at + 5] = 0x40;  // 48 kHz, 192 kbit/s
    }
    for (int kind = 0; kind < 2; ++kind) {
        auto make = [&]() -> std::unique_ptr<CEMBaseMuxerSynchronizer> {
            if (kind == 0) return std::make_unique<CQARNAviAudioSynchronizer>();
            return std::make_unique<CEMMuxerAudioSynchronizer>();
        };
        {
            WaveType pcm(1, 2, 48000, 16);
            pcm.wf.nAvgBytesPerSec = 0;
            auto sync = make();
            ASSERT_EQ(S_OK, sync->Init(&pcm.mt, 400000));
            Feeder f{*sync, 0};
            ASSERT_EQ(S_OK, f.Feed(Ramp(19200), {19200}));
            ASSERT_EQ(2u, f.chunks.size()) << kind;
            EXPECT_EQ(7680u, f.chunks[0].bytes.size()) << kind;
        }
        {
            WaveType type(0x2000, 2, 48000, 0, 0, 0);
            type.wf.nAvgBytesPerSec = 0;
            auto sync = make();
            ASSERT_EQ(S_OK, sync->Init(&type.mt, 400000));
            Feeder f{*sync, 0};
            ASSERT_EQ(S_OK, f.Feed(ac3, {1000}));
            ASSERT_EQ(6u, f.chunks.size()) << kind;  // 960 bytes per 0.04 s at 24000 bytes/s
            EXPECT_EQ(960u, f.chunks[0].bytes.size()) << kind;
        }
        {
            WaveType unknown(0x161, 2, 48000, 0, 0, 0);
            unknown.wf.nAvgBytesPerSec = 0;
            auto sync = make();
            EXPECT_EQ(E_INVALIDARG, sync->Init(&unknown.mt, 400000)) << kind;
            EXPECT_TRUE(PassesThrough(*sync)) << kind;
        }
    }
}

// Durations whose chunks cannot be held in 32-bit lengths are refused; the input passes through.
TEST_F(Synchronizer, BothRefuseDurationsTheirChunkSizesCannotHold) {
    WaveType type(1, 2, 48000, 16);
    for (REFERENCE_TIME duration : {REFERENCE_TIME(0x7FFFFFFFFFFFFFFF), REFERENCE_TIME(120000000000)}) {
        CQARNAviAudioSynchronizer avi;
        CEMMuxerAudioSynchronizer generic;
        for (CEMBaseMuxerSynchronizer* sync : {static_cast<CEMBaseMuxerSynchronizer*>(&avi),
                                               static_cast<CEMBaseMuxerSynchronizer*>(&generic)}) {
            EXPECT_EQ(E_INVALIDARG, sync->Init(&type.mt, duration));
            EXPECT_TRUE(PassesThrough(*sync));
        }
    }
}

TEST_F(Synchronizer, BothCut441kHzAt25FpsInto7056ByteChunksOf400000) {
    WaveType type(1, 2, 44100, 16);
    CQARNAviAudioSynchronizer avi;
    CEMMuxerAudioSynchronizer generic;
    for (CEMBaseMuxerSynchronizer* sync :
         {static_cast<CEMBaseMuxerSynchronizer*>(&avi), static_cast<CEMBaseMuxerSynchronizer*>(&generic)}) {
        ASSERT_EQ(S_OK, sync->Init(&type.mt, 400000));
        Feeder f{*sync, 0};
        ASSERT_EQ(S_OK, f.Feed(Ramp(7056 * 50), {3000, 11000, 4}));
        ASSERT_EQ(50u, f.chunks.size());
        for (size_t i = 0; i < f.chunks.size(); ++i) {
            EXPECT_EQ(7056u, f.chunks[i].bytes.size()) << i;
            EXPECT_EQ(REFERENCE_TIME(i) * 400000, f.chunks[i].start) << i;
            EXPECT_EQ(REFERENCE_TIME(i + 1) * 400000, f.chunks[i].stop) << i;
        }
    }
}

struct LongRunCase {
    const char* name;
    DWORD rate;
    WORD channels;
    WORD bits;
    REFERENCE_TIME frame;
    std::vector<size_t> portions;
};

class SynchronizerLongRun : public Synchronizer, public ::testing::WithParamInterface<LongRunCase> {};

// Chunk boundaries follow running totals: however the input is portioned, the emitted total never
// strays from the ideal by more than one block (+0.3 bytes for AVI), chunks are whole blocks, the
// bytes come out unchanged and in order, and the times are contiguous.
TEST_P(SynchronizerLongRun, StaysWithinOneBlockOfTheIdeal) {
    const LongRunCase& c = GetParam();
    WaveType type(1, c.channels, c.rate, c.bits);
    const double block = type.wf.nBlockAlign;
    const double bytesPerSecond = type.wf.nAvgBytesPerSec;
    const std::vector<BYTE> stream = Ramp(static_cast<size_t>(bytesPerSecond * 20));  // 20 s

    for (int kind = 0; kind < 2; ++kind) {
        std::unique_ptr<CEMBaseMuxerSynchronizer> sync;
        if (kind == 0) {
            sync = std::make_unique<CQARNAviAudioSynchronizer>();
        } else {
            sync = std::make_unique<CEMMuxerAudioSynchronizer>();
        }
        ASSERT_EQ(S_OK, sync->Init(&type.mt, c.frame));
        Feeder f{*sync, 0};
        ASSERT_EQ(S_OK, f.Feed(stream, c.portions));
        ASSERT_GT(f.chunks.size(), 100u);
        double emitted = 0;
        REFERENCE_TIME clock = 0;
        for (size_t i = 0; i < f.chunks.size(); ++i) {
            const Chunk& ch = f.chunks[i];
            ASSERT_EQ(0u, ch.bytes.size() % type.wf.nBlockAlign) << i;
            ASSERT_GE(ch.bytes.size(), type.wf.nBlockAlign) << i;
            ASSERT_EQ(clock, ch.start) << i;
            emitted += static_cast<double>(ch.bytes.size());
            if (kind == 0) {
                ASSERT_EQ(c.frame, ch.stop - ch.start) << i;
                const double ideal =
                    static_cast<double>(i + 1) * static_cast<double>(c.frame) / 1e7 * bytesPerSecond;
                ASSERT_LE(std::fabs(emitted - ideal), block + 0.3) << "AVI chunk " << i;
            } else {
                const auto duration =
                    static_cast<REFERENCE_TIME>(static_cast<double>(ch.bytes.size()) / bytesPerSecond * 1e7);
                ASSERT_EQ(duration, ch.stop - ch.start) << i;
                const double ideal =
                    static_cast<double>(i + 1) * static_cast<double>(c.frame) / 1e7 * bytesPerSecond;
                ASSERT_LE(std::fabs(emitted - ideal), block) << "generic chunk " << i;
            }
            clock = ch.stop;
        }
        EXPECT_EQ(std::vector<BYTE>(stream.begin(), stream.begin() + static_cast<long>(f.TotalBytes())),
                  f.Concatenated());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Portions, SynchronizerLongRun,
    ::testing::Values(
        LongRunCase{"Stereo48kNtscOneByteAtATimeThenLarge", 48000, 2, 16, 333667, {1, 3, 7, 50000}},
        LongRunCase{"Stereo48kNtscOddPortions", 48000, 2, 16, 333667, {4099, 17, 9001, 6406, 1}},
        LongRunCase{"Stereo441kNtsc", 44100, 2, 16, 333667, {4096}},
        LongRunCase{"Mono441k23976", 44100, 1, 16, 417083, {1152, 333, 65536}},
        LongRunCase{"Surround48kPal", 48000, 6, 16, 400000, {12, 24000, 5}},
        LongRunCase{"Stereo8bit22kNtsc", 22050, 2, 8, 333667, {1000}},
        LongRunCase{"Mono24bit96k60Fps", 96000, 1, 24, 166833, {2, 100000, 777}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Synchronizer, GenericAt2997FpsVariesByWholeBlocksWithByteDurations) {
    WaveType type(1, 2, 44100, 16);
    CEMMuxerAudioSynchronizer sync;
    ASSERT_EQ(S_OK, sync.Init(&type.mt, 333667));
    Feeder f{sync, 0};
    ASSERT_EQ(S_OK, f.Feed(Ramp(176400 * 2), {176400}));
    std::set<size_t> sizes;
    for (const auto& c : f.chunks) {
        sizes.insert(c.bytes.size());
        EXPECT_EQ(static_cast<REFERENCE_TIME>(static_cast<double>(c.bytes.size()) / 176400 * 1e7),
                  c.stop - c.start);
    }
    EXPECT_EQ((std::set<size_t>{5884, 5888}), sizes);
}

TEST_F(Synchronizer, APortionSmallerThanAChunkEmitsNothingUntilTheChunkIsComplete) {
    WaveType type(1, 2, 44100, 16);
    for (int kind = 0; kind < 2; ++kind) {
        std::unique_ptr<CEMBaseMuxerSynchronizer> sync;
        if (kind == 0) {
            sync = std::make_unique<CQARNAviAudioSynchronizer>();
        } else {
            sync = std::make_unique<CEMMuxerAudioSynchronizer>();
        }
        ASSERT_EQ(S_OK, sync->Init(&type.mt, 400000));
        EMMuxerSampleList out;
        FakeMediaSample first(Ramp(7000));
        first.SetTimes(90000, 100000);
        EXPECT_EQ(S_OK, sync->Process(out, &first, kStream, &MEDIATYPE_Audio));
        EXPECT_TRUE(out.empty());
        FakeMediaSample second(Ramp(56));
        second.SetTimes(5, 6);
        EXPECT_EQ(S_OK, sync->Process(out, &second, kStream, &MEDIATYPE_Audio));
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ(7056, out[0]->GetActualDataLength());
        EXPECT_EQ(90000, out[0]->GetStartTime());
        EXPECT_EQ(490000, out[0]->GetStopTime());

        FakeMediaSample empty;
        EXPECT_EQ(S_FALSE, sync->Process(out, &empty, kStream, &MEDIATYPE_Audio));
        EXPECT_TRUE(out.empty());
    }
}

TEST_F(Synchronizer, ShortDurationsPassEverySampleThroughUnchanged) {
    WaveType type(1, 2, 44100, 16);
    for (REFERENCE_TIME duration :
         {REFERENCE_TIME(99), REFERENCE_TIME(0), REFERENCE_TIME(-1), EM_TIME_NOT_SET}) {
        CQARNAviAudioSynchronizer avi;
        CEMMuxerAudioSynchronizer generic;
        for (CEMBaseMuxerSynchronizer* sync : {static_cast<CEMBaseMuxerSynchronizer*>(&avi),
                                               static_cast<CEMBaseMuxerSynchronizer*>(&generic)}) {
            EXPECT_EQ(S_FALSE, sync->Init(&type.mt, duration));
            EXPECT_TRUE(sync->IsPassThrough());
            FakeMediaSample media(Ramp(333));
            media.SetTimes(10, 20);
            media.discontinuity = true;
            EMMuxerSampleList out;
            ASSERT_EQ(S_OK, sync->Process(out, &media, kStream, &MEDIATYPE_Audio));
            ASSERT_EQ(1u, out.size());
            EXPECT_EQ(media.data, std::vector<BYTE>(out[0]->GetPointer(), out[0]->GetPointer() + 333));
            EXPECT_EQ(10, out[0]->GetStartTime());
            EXPECT_EQ(20, out[0]->GetStopTime());
            EXPECT_TRUE(out[0]->IsDiscontinuity());
        }
    }
}

TEST_F(Synchronizer, AFreshSynchronizerPassesThrough) {
    CQARNAviAudioSynchronizer sync;
    EXPECT_EQ(EM_TIME_NOT_SET, sync.GetChunkDuration());
    FakeMediaSample media(Ramp(10));
    EMMuxerSampleList out;
    ASSERT_EQ(S_OK, sync.Process(out, &media, kStream, &MEDIATYPE_Audio));
    EXPECT_EQ(1u, out.size());
}

TEST_F(Synchronizer, InitAndProcessRefuseBadArguments) {
    WaveType type(1, 2, 44100, 16);
    CQARNAviAudioSynchronizer sync;
    EXPECT_EQ(E_POINTER, sync.Init(nullptr, 400000));
    ASSERT_EQ(S_OK, sync.Init(&type.mt, 400000));
    EMMuxerSampleList out;
    FakeMediaSample media(Ramp(10));
    EXPECT_EQ(E_POINTER, sync.Process(out, nullptr, kStream, &MEDIATYPE_Audio));
    EXPECT_EQ(E_POINTER, sync.Process(out, &media, kStream, nullptr));
    media.nullPointer = true;
    EXPECT_EQ(E_FAIL, sync.Process(out, &media, kStream, &MEDIATYPE_Audio));

    // Not WAVEFORMATEX audio: chunking continues with the previous rate and alignment.
    AM_MEDIA_TYPE video{};
    video.majortype = MEDIATYPE_Video;
    EXPECT_EQ(S_FALSE, sync.Init(&video, 400000));
    EXPECT_EQ(400000, sync.GetChunkDuration());

    // A format block that cannot hold its WAVEFORMATEX, or whose cbSize reaches past cbFormat.
    WaveType truncated(1, 2, 44100, 16);
    truncated.mt.cbFormat = 16;
    EXPECT_EQ(E_INVALIDARG, sync.Init(&truncated.mt, 400000));
    WaveType overlong(1, 2, 44100, 16);
    overlong.wf.cbSize = 100;
    EXPECT_EQ(E_INVALIDARG, sync.Init(&overlong.mt, 400000));
    WaveType noTag(0, 2, 44100, 16);
    EXPECT_EQ(E_INVALIDARG, sync.Init(&noTag.mt, 400000));
    WaveType noBlock(1, 2, 44100, 16);
    noBlock.mt.pbFormat = nullptr;
    EXPECT_EQ(E_POINTER, sync.Init(&noBlock.mt, 400000));
}

// When one chunk duration holds less than one block, a chunk is still one whole block: the
// correction never cuts an empty or partial-block chunk.
TEST_F(Synchronizer, AviNeverCutsLessThanOneBlock) {
    WaveType type(1, 2, 1000, 16);  // 4000 bytes/s, block 4: 100 ns hold 0.04 bytes
    CQARNAviAudioSynchronizer sync;
    ASSERT_EQ(S_OK, sync.Init(&type.mt, 100));
    EXPECT_EQ(4u, sync.GetNominalChunkSize());
    Feeder f{sync, 0};
    ASSERT_EQ(S_OK, f.Feed(Ramp(400), {7, 64}));
    ASSERT_EQ(100u, f.chunks.size());
    for (const auto& c : f.chunks) EXPECT_EQ(4u, c.bytes.size());
}

TEST_F(Synchronizer, AviCutsCompressedAudioAtAnyByte) {
    for (WORD tag : {WORD(0x55), WORD(0x50), WORD(0x2000)}) {
        WaveType type(tag, 2, 48000, 0, 16000, 1152);
        CQARNAviAudioSynchronizer sync;
        ASSERT_EQ(S_OK, sync.Init(&type.mt, 333667));
        EXPECT_EQ(534u, sync.GetNominalChunkSize()) << tag;  // 533.87 bytes, not rounded to 1152
    }
}

TEST_F(Synchronizer, InitRestartsTheOutputClockAndDropsBufferedBytes) {
    WaveType type(1, 2, 44100, 16);
    CQARNAviAudioSynchronizer sync;
    ASSERT_EQ(S_OK, sync.Init(&type.mt, 400000));
    EMMuxerSampleList out;
    FakeMediaSample partial(Ramp(100));
    partial.SetTimes(0, 1);
    ASSERT_EQ(S_OK, sync.Process(out, &partial, kStream, &MEDIATYPE_Audio));
    ASSERT_EQ(S_OK, sync.Init(&type.mt, 400000));
    FakeMediaSample next(Ramp(7056));
    next.SetTimes(5000000, 5000001);
    ASSERT_EQ(S_OK, sync.Process(out, &next, kStream, &MEDIATYPE_Audio));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(5000000, out[0]->GetStartTime());
    EXPECT_EQ(next.data, std::vector<BYTE>(out[0]->GetPointer(), out[0]->GetPointer() + 7056));
}

TEST_F(Synchronizer, FirstSampleWithoutTimesStartsTheClockAtZero) {
    WaveType type(1, 2, 44100, 16);
    CEMMuxerAudioSynchronizer sync;
    ASSERT_EQ(S_OK, sync.Init(&type.mt, 400000));
    FakeMediaSample media(Ramp(7056));
    EMMuxerSampleList out;
    ASSERT_EQ(S_OK, sync.Process(out, &media, kStream, &MEDIATYPE_Audio));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(0, out[0]->GetStartTime());
}

struct Ac3HeaderCase {
    BYTE code;  // fscod and frmsizecod
    BYTE bsid;
    bool valid;
    DWORD rate;
    DWORD bytesPerSecond;
    DWORD length;
};

class Ac3Header : public ::testing::TestWithParam<Ac3HeaderCase> {};

TEST_P(Ac3Header, DecodesRateByteRateAndFrameLength) {
    const Ac3HeaderCase& c = GetParam();
    const BYTE header[6] = {0x0B, 0x77, 0x12, 0x34, c.code, BYTE(c.bsid << 3)};
    EMAc3Header h;
    ASSERT_EQ(c.valid, EMParseAc3Header(header, &h)) << std::hex << int(c.code);
    if (!c.valid) return;
    EXPECT_EQ(c.rate, h.rate);
    EXPECT_EQ(c.bytesPerSecond, h.bytesPerSecond);
    EXPECT_EQ(c.length, h.frameLength);
}

INSTANTIATE_TEST_SUITE_P(Headers, Ac3Header,
                         ::testing::Values(Ac3HeaderCase{0x14, 8, true, 48000, 24000, 768},  // 192k
                                           Ac3HeaderCase{0x15, 8, true, 48000, 24000,
                                                         768},  // odd code: same size
                                           Ac3HeaderCase{0x1E, 8, true, 48000, 56000, 1792},  // 448k
                                           Ac3HeaderCase{0x00, 8, true, 48000, 4000, 128},    // 32k
                                           Ac3HeaderCase{0x54, 8, true, 44100, 24000, 834},   // 192k
                                           Ac3HeaderCase{0x55, 6, true, 44100, 24000, 836},   // one word more
                                           Ac3HeaderCase{0x40, 8, true, 44100, 4000, 138},    // 32k
                                           Ac3HeaderCase{0x65, 8, true, 44100, 80000, 2788},  // 640k, long
                                           Ac3HeaderCase{0xA5, 8, true, 32000, 80000, 3840},  // 640k
                                           Ac3HeaderCase{0x88, 8, true, 32000, 8000, 384},    // 64k
                                           Ac3HeaderCase{0xD4, 8, false, 0, 0, 0},            // fscod 3
                                           Ac3HeaderCase{0x26, 8, false, 0, 0, 0},            // frmsizecod 38
                                           Ac3HeaderCase{0x14, 16, false, 0, 0, 0}));         // E-AC-3 bsid

struct HeaderCase {
    DWORD header;
    bool valid;
    DWORD rate;
    DWORD length;
    REFERENCE_TIME duration;
};

class MpegAudioHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(MpegAudioHeader, DecodesRateLengthAndDuration) {
    const HeaderCase& c = GetParam();
    EMMpegAudioHeader h;
    ASSERT_EQ(c.valid, EMParseMpegAudioHeader(c.header, &h)) << std::hex << c.header;
    if (!c.valid) return;
    EXPECT_EQ(c.rate, h.rate);
    EXPECT_EQ(c.length, h.frameLength);
    EXPECT_EQ(c.duration, h.duration);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, MpegAudioHeader,
    ::testing::Values(HeaderCase{0xFFFB9064, true, 44100, 417, 261224},  // MPEG-1 L3 128k
                      HeaderCase{0xFFFB9264, true, 44100, 418, 261224},  // padded
                      HeaderCase{0xFFFBE404, true, 48000, 960, 240000},  // MPEG-1 L3 320k 48k
                      HeaderCase{0xFFFBB800, true, 32000, 864, 360000},  // MPEG-1 L3 192k 32k
                      HeaderCase{0xFFFDC400, true, 48000, 768, 240000},  // MPEG-1 L2 256k
                      HeaderCase{0xFFFFD000, true, 44100, 452, 87074},   // MPEG-1 L1 416k
                      HeaderCase{0xFFF38400, true, 24000, 192, 240000},  // MPEG-2 L3 64k 24k
                      HeaderCase{0xFFF58400, true, 24000, 384, 480000},  // MPEG-2 L2 64k 24k
                      HeaderCase{0xFFF7E000, true, 22050, 556, 174149},  // MPEG-2 L1 256k
                      HeaderCase{0xFFE38800, true, 8000, 576, 720000},   // low-rate extension L3 64k
                      HeaderCase{0xFFFB0064, false, 0, 0, 0},            // free format
                      HeaderCase{0xFFFBF064, false, 0, 0, 0},            // bitrate index 15
                      HeaderCase{0xFFFB9C64, false, 0, 0, 0},            // sampling index 3
                      HeaderCase{0xFFF99064, false, 0, 0, 0},            // layer 00
                      HeaderCase{0xFFEB9064, false, 0, 0, 0},            // version 01
                      HeaderCase{0xFFFB9066, false, 0, 0, 0},            // emphasis 10
                      HeaderCase{0xFFDB9064, false, 0, 0, 0}));          // sync bits incomplete

}  // namespace

namespace {

// Synthetic MPEG-1 Layer III frames at 44.1 kHz, 128 kbit/s (417 bytes without padding).
std::vector<BYTE> Mp3Frame(BYTE fill, bool fakeHeaderInTail) {
    std::vector<BYTE> f(417, fill);
    f[0] = 0xFF;
    f[1] = 0xFB;
    f[2] = 0x90;
    f[3] = 0x64;
    if (fakeHeaderInTail) {
        // A header-like pattern 8 bytes before the end, where a rescan of the frame's tail would
        // take it for a frame.
        f[409] = 0xFF;
        f[410] = 0xFB;
        f[411] = 0x90;
        f[412] = 0x64;
    }
    return f;
}

TEST_F(Synchronizer, Mp3BytesBeforeTheFirstHeaderAreDroppedNotRescanned) {
    WaveType type(0x55, 2, 44100, 0, 16000, 1);
    CEMMuxerAudioSynchronizer sync;
    ASSERT_EQ(S_OK, sync.Init(&type.mt, 333667));
    std::vector<BYTE> stream(8, 0x00);  // junk before the first frame
    std::vector<std::vector<BYTE>> frames = {Mp3Frame(1, true), Mp3Frame(2, true), Mp3Frame(3, false),
                                             Mp3Frame(4, false)};
    for (const auto& f : frames) stream.insert(stream.end(), f.begin(), f.end());
    Feeder feeder(sync, 1000);
    ASSERT_EQ(S_OK, feeder.Feed(stream, {8 + 417 + 200, 417}));
    ASSERT_EQ(3u, feeder.chunks.size());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i], feeder.chunks[i].bytes) << i;
        EXPECT_EQ(1000 + REFERENCE_TIME(i) * 261224, feeder.chunks[i].start) << i;
        EXPECT_EQ(1000 + REFERENCE_TIME(i + 1) * 261224, feeder.chunks[i].stop) << i;
    }
}

TEST_F(Synchronizer, Mp3HeadersOfAnotherRateAreSkipped) {
    WaveType type(0x55, 2, 48000, 0, 16000, 1);
    CEMMuxerAudioSynchronizer sync;
    ASSERT_EQ(S_OK, sync.Init(&type.mt, 333667));
    std::vector<BYTE> stream;
    for (int i = 0; i < 5; ++i) {
        const auto f = Mp3Frame(BYTE(i), false);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    Feeder feeder(sync, 0);
    ASSERT_EQ(S_OK, feeder.Feed(stream, {1000}));
    EXPECT_TRUE(feeder.chunks.empty());
}

}  // namespace
