/*
 * Feeds audio byte streams to the AVI and the generic synchronizer and checks how they cut them
 * into timed chunks, then checks a decoder of MPEG audio frame headers against a table. A WaveType
 * goes to Init with a chunk duration, Feeder hands the stream to Process in portions, and the
 * emitted samples are compared by size, time and content. Cutting needs a successful Init first;
 * without one, or with too short a duration, samples pass through whole. Bytes short of a full
 * chunk stay inside the synchronizer, so several tests compare only a prefix of the input. The
 * shared fixture also checks that no object outlives a test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <muxer/CEMMuxerAudioSynchronizer.h>
#include <muxer/CQARNAviAudioSynchronizer.h>
#include <strmbase/CBaseObject.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <set>

#include "FakeMediaSample.h"

using muxer_test::FakeMediaSample;
using muxer_test::WaveType;

namespace {

// Handed to Process and expected back from GetStreamId on the samples that Feeder collects.
constexpr LONG kStream = 5;

// A copy of one emitted sample. The bytes are copied because the sample list in Feed lives for a
// single Process call.
struct Chunk {
    std::vector<BYTE> bytes;
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
};

// Feeds a byte stream to a synchronizer in portions of the given sizes (repeated as needed) and
// collects every emitted chunk in order.
struct Feeder {
    // Keeps a reference, so the synchronizer must outlive the Feeder. It must also be initialised
    // by the caller beforehand.
    Feeder(CEMBaseMuxerSynchronizer& s, REFERENCE_TIME first) : sync(s), firstStart(first) {}
    CEMBaseMuxerSynchronizer& sync;
    // Start time of the first input sample, and so the expected start of the output clock.
    REFERENCE_TIME firstStart = 0;
    std::vector<Chunk> chunks;

    // Portion sizes are reused in a cycle, so the list must not be empty and needs at least one
    // size above 0 to make progress. Each call starts again at the first portion and at
    // firstStart, while chunks keeps growing.
    HRESULT Feed(const std::vector<BYTE>& stream, const std::vector<size_t>& portions) {
        size_t pos = 0;
        size_t i = 0;
        REFERENCE_TIME inputTime = firstStart;
        while (pos < stream.size()) {
            // With {3000, 11000, 4} the portions run 3000, 11000, 4, 3000 and so on. The minimum
            // trims the last one: 12916 bytes with a portion size of 20000 give one sample of
            // 12916.
            const size_t n = std::min(portions[i++ % portions.size()], stream.size() - pos);
            FakeMediaSample media(std::vector<BYTE>(stream.begin() + static_cast<long>(pos),
                                                    stream.begin() + static_cast<long>(pos + n)));
            // Input times that jump around must not move the output clock.
            media.SetTimes(inputTime, inputTime + 10);
            // The step is the same however many bytes the portion carried, so a synchronizer that
            // took chunk times from later samples would fail the start time checks.
            inputTime += 1234567;
            EMMuxerSampleList out;
            const HRESULT hr = sync.Process(out, &media, kStream, &MEDIATYPE_Audio);
            // Chunks gathered from earlier portions stay in the list on failure.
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

    // Less than the length of the input whenever a tail is still buffered in the synchronizer.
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

// Byte i is (7i + i/251) mod 256, so byte 1 is 7 and byte 251 is 222. The product alone would
// repeat every 256 bytes; the quotient shifts the pattern (byte 256 is 1, byte 0 is 0), so that a
// loss or repeat of 256 bytes shows.
std::vector<BYTE> Ramp(size_t n) {
    std::vector<BYTE> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(i * 7 + i / 251);
    return v;
}

// Compares the number of live CBaseObject instances before and after a test, which catches a
// leaked sample reference.
class Synchronizer : public ::testing::Test {
protected:
    void SetUp() override { objectsBefore_ = CBaseObject::ObjectsActive(); }
    // Runs after the test body has returned, so its local lists and synchronizers are already
    // destroyed and whatever is still counted has leaked.
    void TearDown() override { EXPECT_EQ(objectsBefore_, CBaseObject::ObjectsActive()); }
    LONG objectsBefore_ = 0;
};

// 192000 bytes/s for 333667 units of 100 ns is 6406.41 bytes, which is no whole number of 4-byte
// blocks. Cutting 6404 leaves the total 2.4 bytes short; 6412 then brings it to 12816 against an
// ideal of 12812.8. The times advance by exactly one frame all the same.
TEST_F(Synchronizer, AviCutsTheWorkedExampleAt48kHzFor2997Fps) {
    WaveType type(1, 2, 48000, 16);
    CQARNAviAudioSynchronizer sync;
    ASSERT_EQ(S_OK, sync.Init(&type.mt, 333667));
    // 6406.41 bytes are 1601.6 blocks, rounded to 1602 blocks of 4.
    EXPECT_EQ(6408u, sync.GetNominalChunkSize());
    Feeder f{sync, 7000};
    // One portion holds both chunks and 100 bytes more, so a single Process call must emit two
    // samples and keep the rest back.
    ASSERT_EQ(S_OK, f.Feed(Ramp(6404 + 6412 + 100), {20000}));
    ASSERT_EQ(2u, f.chunks.size());
    EXPECT_EQ(6404u, f.chunks[0].bytes.size());
    EXPECT_EQ(6412u, f.chunks[1].bytes.size());
    EXPECT_EQ(7000, f.chunks[0].start);
    EXPECT_EQ(7000 + 333667, f.chunks[0].stop);
    EXPECT_EQ(7000 + 333667, f.chunks[1].start);
    EXPECT_EQ(7000 + 2 * 333667, f.chunks[1].stop);
}

// An upstream MP3 type may carry neither byte rate nor block alignment; the frame headers tell the
// rate, and the chunks still last one video frame instead of one byte each.
TEST_F(Synchronizer, AviTakesTheByteRateOfMp3FromItsFrameHeadersWhenTheTypeHasNone) {
    WaveType type(0x55, 2, 44100, 0);
    // With 0 bits per sample WaveType already computes 0 for both fields; the assignments keep the
    // test independent of that arithmetic.
    type.wf.nAvgBytesPerSec = 0;
    type.wf.nBlockAlign = 0;
    CQARNAviAudioSynchronizer sync;
    ASSERT_EQ(S_OK, sync.Init(&type.mt, 400000));
    // MPEG-1 Layer III frames at 128 kbit/s and 44.1 kHz: 417 bytes, 16000 bytes per second.
    std::vector<BYTE> frame(417, 0x55);
    // The same header as the first row of the MpegAudioHeader table. The 0x55 filling holds no
    // 0xFF, so no other place in the frame can look like a sync word.
    frame[0] = 0xFF, frame[1] = 0xFB, frame[2] = 0x90, frame[3] = 0x64;
    std::vector<BYTE> stream;
    for (int i = 0; i < 20; ++i) stream.insert(stream.end(), frame.begin(), frame.end());
    Feeder f{sync, 0};
    // The first portion holds the first header but not the whole 417-byte frame.
    ASSERT_EQ(S_OK, f.Feed(stream, {100, 1000, 7}));
    ASSERT_EQ(13u, f.chunks.size());  // 8340 bytes in chunks of 640 (0.04 s at 16000 bytes/s)
    for (const Chunk& c : f.chunks) {
        EXPECT_EQ(640u, c.bytes.size());
        EXPECT_EQ(400000, c.stop - c.start);
    }
    // 13 chunks take 8320 of the 8340 bytes; the last 20 stay buffered.
    EXPECT_EQ(std::vector<BYTE>(stream.begin(), stream.begin() + 13 * 640), f.Concatenated());
}

// 176400 bytes/s for 0.04 s is exactly 7056 bytes, or 1764 blocks. There is no remainder to
// correct, so both synchronizers must agree on every size and time, and 50 chunks use up the
// input.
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

// One audio format, chunk duration and portion pattern for the long run. The name becomes part of
// the test name, so it must be unique and hold only characters that GoogleTest accepts there.
struct LongRunCase {
    const char* name;
    DWORD rate;
    WORD channels;
    WORD bits;
    // Chunk duration in units of 100 ns.
    REFERENCE_TIME frame;
    std::vector<size_t> portions;
};

// Derives from the Synchronizer fixture, so the check for leaked objects covers these runs as
// well.
class SynchronizerLongRun : public Synchronizer, public ::testing::WithParamInterface<LongRunCase> {};

// Chunk boundaries follow running totals: however the input is portioned, the emitted total never
// strays from the ideal by more than one block (+0.3 bytes for AVI), chunks are whole blocks, the
// bytes come out unchanged and in order, and the times are contiguous.
TEST_P(SynchronizerLongRun, StaysWithinOneBlockOfTheIdeal) {
    const LongRunCase& c = GetParam();
    WaveType type(1, c.channels, c.rate, c.bits);
    const double block = type.wf.nBlockAlign;
    const double bytesPerSecond = type.wf.nAvgBytesPerSec;
    // For 48 kHz 16-bit stereo this is 3,840,000 bytes, about 599 chunks of 333667.
    const std::vector<BYTE> stream = Ramp(static_cast<size_t>(bytesPerSecond * 20));  // 20 s

    // Kind 0 is the AVI synchronizer, kind 1 the generic one. Both get the same stream but follow
    // different rules for chunk duration.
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
        // Guards the loop below, which would pass without checking anything if no chunks came out.
        ASSERT_GT(f.chunks.size(), 100u);
        double emitted = 0;
        REFERENCE_TIME clock = 0;
        for (size_t i = 0; i < f.chunks.size(); ++i) {
            const Chunk& ch = f.chunks[i];
            ASSERT_EQ(0u, ch.bytes.size() % type.wf.nBlockAlign) << i;
            // An empty chunk would pass the modulo check above, so the minimum size is checked
            // separately.
            ASSERT_GE(ch.bytes.size(), type.wf.nBlockAlign) << i;
            ASSERT_EQ(clock, ch.start) << i;
            emitted += static_cast<double>(ch.bytes.size());
            // An AVI chunk lasts one video frame whatever its size; only the byte count varies to
            // follow the ideal.
            if (kind == 0) {
                ASSERT_EQ(c.frame, ch.stop - ch.start) << i;
                // Bytes that should be out after i + 1 chunks. For i = 1 at 192000 bytes/s and
                // 333667 it is 12812.8.
                const double ideal =
                    static_cast<double>(i + 1) * static_cast<double>(c.frame) / 1e7 * bytesPerSecond;
                ASSERT_LE(std::fabs(emitted - ideal), block + 0.3) << "AVI chunk " << i;
            } else {
                // A generic chunk lasts as long as its own bytes play, cut down to whole units:
                // 5888 bytes at 176400 bytes/s give 333786.
                const auto duration =
                    static_cast<REFERENCE_TIME>(static_cast<double>(ch.bytes.size()) / bytesPerSecond * 1e7);
                ASSERT_EQ(duration, ch.stop - ch.start) << i;
                const double ideal =
                    static_cast<double>(i + 1) * static_cast<double>(c.frame) / 1e7 * bytesPerSecond;
                ASSERT_LE(std::fabs(emitted - ideal), block) << "generic chunk " << i;
            }
            // The next chunk must start exactly here, so a gap or an overlap fails on the
            // following pass.
            clock = ch.stop;
        }
        // Only the emitted prefix is compared, because the end of the stream may still be
        // buffered.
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

// The ideal is 5885.89 bytes, between 1471 blocks (5884) and 1472 blocks (5888). Both sizes must
// occur, and no other.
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

// 7000 bytes fall 56 short of a chunk of 7056, so the second sample completes it. The chunk takes
// its start from the first sample, 90000, and ends 400000 later; the times 5 and 6 of the second
// have no effect.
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
        // The list still holds the chunk from the call before, so this also shows that Process
        // clears it when there is nothing to emit.
        EXPECT_EQ(S_FALSE, sync->Process(out, &empty, kStream, &MEDIATYPE_Audio));
        EXPECT_TRUE(out.empty());
    }
}

// 99 is one unit below the shortest duration that is still cut; AviNeverCutsLessThanOneBlock uses
// 100. Init reports pass-through with S_FALSE, which is a success code, so callers must compare
// the value.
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
            // 333 bytes are not a whole number of 4-byte blocks, which shows that pass-through
            // does no alignment.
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

// Before Init the chunk duration is EM_TIME_NOT_SET, one of the values for which Init itself
// selects pass-through.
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
    // S_FALSE rather than an error: the type is ignored and the earlier Init stays in force.
    EXPECT_EQ(S_FALSE, sync.Init(&video, 400000));
    EXPECT_EQ(400000, sync.GetChunkDuration());

    // A format block that cannot hold its WAVEFORMATEX, or whose cbSize reaches past cbFormat.
    WaveType truncated(1, 2, 44100, 16);
    // A WAVEFORMATEX takes 18 bytes, so 16 cut off its last field, cbSize.
    truncated.mt.cbFormat = 16;
    EXPECT_EQ(E_INVALIDARG, sync.Init(&truncated.mt, 400000));
    WaveType overlong(1, 2, 44100, 16);
    // The format block is the wf member itself, so the change reaches Init through pbFormat. 18 +
    // 100 bytes would be needed, but cbFormat says 18.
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
    // The ideal of 0.04 bytes rounds to no block at all, so the minimum of one block applies.
    EXPECT_EQ(4u, sync.GetNominalChunkSize());
    Feeder f{sync, 0};
    ASSERT_EQ(S_OK, f.Feed(Ramp(400), {7, 64}));
    // 400 bytes leave as 100 single blocks although the ideal total is then only 4 bytes: the
    // minimum wins over the correction.
    ASSERT_EQ(100u, f.chunks.size());
    for (const auto& c : f.chunks) EXPECT_EQ(4u, c.bytes.size());
}

// For these format tags the block alignment of 1152 does not constrain the cut, whereas PCM chunks
// are rounded to whole blocks.
TEST_F(Synchronizer, AviCutsCompressedAudioAtAnyByte) {
    for (WORD tag : {WORD(0x55), WORD(0x50), WORD(0x2000)}) {
        WaveType type(tag, 2, 48000, 0, 16000, 1152);
        CQARNAviAudioSynchronizer sync;
        ASSERT_EQ(S_OK, sync.Init(&type.mt, 333667));
        EXPECT_EQ(534u, sync.GetNominalChunkSize()) << tag;  // 533.87 bytes, not rounded to 1152
    }
}

// The first sample leaves 100 bytes buffered and starts the clock at 0. Had the second Init kept
// the bytes, the chunk would begin with them; had it kept the clock, the chunk would start at 0
// instead of 5000000.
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
    // Built directly instead of through Feeder, which sets times on its samples.
    FakeMediaSample media(Ramp(7056));
    EMMuxerSampleList out;
    ASSERT_EQ(S_OK, sync.Process(out, &media, kStream, &MEDIATYPE_Audio));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(0, out[0]->GetStartTime());
}

// A header word and what decoding it must give. Rows with valid set to false carry zeros that are
// not compared.
struct HeaderCase {
    DWORD header;
    bool valid;
    DWORD rate;
    // Whole frame in bytes, header included.
    DWORD length;
    // Playing time of the frame in units of 100 ns, with the fraction dropped.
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
    // Callers pass fill values from 0 to 4, so 0xFF occurs only where it is written below.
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

// The 8 junk bytes must be dropped without taking any time, so the first frame still starts at
// 1000. Each chunk is one whole frame and lasts the 261224 units from its header, not the 333667
// given to Init.
TEST_F(Synchronizer, Mp3BytesBeforeTheFirstHeaderAreDroppedNotRescanned) {
    WaveType type(0x55, 2, 44100, 0, 16000, 1);
    CEMMuxerAudioSynchronizer sync;
    ASSERT_EQ(S_OK, sync.Init(&type.mt, 333667));
    std::vector<BYTE> stream(8, 0x00);  // junk before the first frame
    std::vector<std::vector<BYTE>> frames = {Mp3Frame(1, true), Mp3Frame(2, true), Mp3Frame(3, false),
                                             Mp3Frame(4, false)};
    for (const auto& f : frames) stream.insert(stream.end(), f.begin(), f.end());
    Feeder feeder(sync, 1000);
    // The first portion ends 200 bytes into the second frame, so frames are completed across
    // samples. The fourth frame is delivered too, but is not among the three chunks expected.
    ASSERT_EQ(S_OK, feeder.Feed(stream, {8 + 417 + 200, 417}));
    ASSERT_EQ(3u, feeder.chunks.size());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i], feeder.chunks[i].bytes) << i;
        EXPECT_EQ(1000 + REFERENCE_TIME(i) * 261224, feeder.chunks[i].start) << i;
        EXPECT_EQ(1000 + REFERENCE_TIME(i + 1) * 261224, feeder.chunks[i].stop) << i;
    }
}

// The type announces 48 kHz while the frames say 44.1 kHz, so none of them is accepted as a frame.
// Process still succeeds and simply emits nothing.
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
