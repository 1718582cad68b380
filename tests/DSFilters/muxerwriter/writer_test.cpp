/*
 * Exercises the AVI file writer from outside: tests build media types, wrap them in fake source
 * streams, open the writer on a scratch file, push samples, then read the file back as RIFF chunks
 * and compare header fields byte by byte. The Writer fixture holds the writer, the input list and
 * an object count that exposes leaks. Three derived fixtures run the same path over tables of
 * video formats, audio formats and audio timing. A file is parsed only after it has been
 * finalised, which happens on Close, on release of the writer, or on a second Open. The remaining
 * tests check return codes and the error text the writer keeps.
 */
#include <avimuxwriter/CQARNAviWriterMSFileWriter.h>
#include <avimuxwriter/CreateQARNAviWriterMSFileWriter.h>
#include <gtest/gtest.h>
#include <platform/com.h>
#include <riffwalker/riff.h>
#include <strmbase/CBaseObject.h>

#include <algorithm>

#include "WriterTestSupport.h"

using namespace writer_test;
using qarn::com_ptr;

namespace {

// A FOURCC is stored with its first character in the lowest byte, so 0x34363248 lies in memory as
// 48 32 36 34, which reads "H264".
constexpr DWORD kH264 = 0x34363248;  // 'H264'

// Each test gets a fresh writer. The helpers return HRESULTs instead of asserting, so a test can
// also check for failures with them.
class Writer : public ::testing::Test {
protected:
    // The count is taken before the writer exists, so the writer itself is part of what TearDown
    // must see gone. A failed assertion here makes gtest skip the test body but still run
    // TearDown.
    void SetUp() override {
        objectsBefore_ = CBaseObject::ObjectsActive();
        ASSERT_EQ(S_OK, CreateQARNAviWriterMSFileWriter(writer_.put()));
    }
    // The writer is released before counting. If the order were swapped, the live writer would be
    // counted and each test would report a leak. The fake streams are locals of the test body and
    // are already destroyed at this point.
    void TearDown() override {
        writer_.reset();
        EXPECT_EQ(objectsBefore_, CBaseObject::ObjectsActive());
    }

    // Sets the name first, because Open takes no path of its own. A refused name returns early and
    // leaves the previous input list in place. Calling this on an open writer is allowed: the new
    // name is then set while the first file is still being written.
    HRESULT OpenOn(const std::filesystem::path& path, std::vector<IEMSourceStream*> inputs) {
        const auto name = Wide(path);
        const HRESULT named = writer_->SetFileName(name.c_str());
        if (FAILED(named)) return named;
        inputs_ = std::move(inputs);
        return writer_->Open(&inputs_, 0);
    }

    // Builds one sample for the stream with this identifier and hands it over. The identifier is
    // the pin's, not the AVI stream number. A sample that could not be created gives
    // E_OUTOFMEMORY, so it can't be mistaken for one of the writer's own codes that the tests
    // expect.
    HRESULT Write(LONG id, const GUID& major, size_t size, bool key = true) {
        auto s = Sample(id, major, size, key);
        return s ? writer_->WriteSample(s.get()) : E_OUTOFMEMORY;
    }

    // Data chunk identifiers of the 'movi' list, in file order.
    static std::vector<std::string> MoviChunks(const riff::File& f) {
        std::vector<std::string> ids;
        const auto top = f.walk();
        // A file without a 'movi' list gives an empty result, which then fails the comparison in
        // the caller instead of crashing here.
        const riff::Chunk* movi = riff::find(top, "RIFF:AVI /LIST:movi");
        if (!movi) return ids;
        for (const riff::Chunk& c : movi->children) {
            const std::string id = riff::fourccText(c.id);
            // Stream data chunks are named by two digits and a type: "dc" for compressed video,
            // "db" for uncompressed video, "wb" for audio. Other children of the list, such as an
            // "ix00" index, are skipped so that they don't disturb the expected order.
            if (id.size() == 4 && (id.substr(2) == "dc" || id.substr(2) == "db" || id.substr(2) == "wb")) {
                ids.push_back(id);
            }
        }
        return ids;
    }

    com_ptr<IEMBaseMuxerWriter> writer_;
    // Holds plain pointers and owns none of the streams. It is a member because Open receives its
    // address, so the list outlives the call.
    EMSourceStreamList inputs_;
    LONG objectsBefore_ = 0;
};

// The audio input comes first in the list and the identifiers are neither consecutive nor in
// stream order, so the test fails if the writer used list positions or raw identifiers as stream
// numbers. Video 16 becomes stream 0, audio 17 stream 1, and audio 21 stream 2.
TEST_F(Writer, OneVideoAndTwoAudioInputsAreStreams0To2InInputOrder) {
    auto video = VideoType(320, 240, kH264, 24, 400000);
    auto audioA = PcmType(44100, 2);
    auto audioB = PcmType(48000, 1);
    // Stream identifiers are the pins'; the writer maps them to AVI stream numbers.
    FakeSourceStream a(17, &audioA->mt), v(16, &video->mt), b(21, &audioB->mt);
    const auto path = ScratchPath("three-inputs.avi");
    ASSERT_EQ(S_OK, OpenOn(path, {&a, &v, &b}));
    ASSERT_EQ(S_OK, writer_->Start());
    // Each round carries 40 ms per stream: one frame at 25 frames per second, 7056 bytes at 176400
    // bytes per second, and 3840 bytes at 96000. Only the first frame is a key frame. Other tests
    // write without Start, BeginWrite or EndWrite, so WriteSample does not depend on them.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(S_OK, writer_->BeginWrite());
        ASSERT_EQ(S_OK, Write(16, MEDIATYPE_Video, 1000, round == 0));
        ASSERT_EQ(S_OK, Write(17, MEDIATYPE_Audio, 7056));
        ASSERT_EQ(S_OK, Write(21, MEDIATYPE_Audio, 3840));
        ASSERT_EQ(S_OK, writer_->EndWrite());
    }
    LONGLONG size = 0;
    ASSERT_EQ(S_OK, writer_->GetCurrentSize(&size));
    // The payload alone is 3 × 11896 = 35688 bytes; chunk headers and file headers must push the
    // size above that, even before Close.
    EXPECT_GT(size, 3 * (1000 + 7056 + 3840));
    ASSERT_EQ(S_OK, writer_->Close());

    riff::File f(path.string());
    EXPECT_EQ(
        (std::vector<std::string>{"00dc", "01wb", "02wb", "00dc", "01wb", "02wb", "00dc", "01wb", "02wb"}),
        MoviChunks(f));
    const auto top = f.walk();
    // The number after '#' picks the stream list by its zero-based position, which is the AVI
    // stream number.
    const riff::Chunk* strh0 = riff::find(top, "RIFF:AVI /LIST:hdrl/LIST:strl#0/strh");
    const riff::Chunk* strh1 = riff::find(top, "RIFF:AVI /LIST:hdrl/LIST:strl#1/strh");
    const riff::Chunk* strh2 = riff::find(top, "RIFF:AVI /LIST:hdrl/LIST:strl#2/strh");
    ASSERT_TRUE(strh0 && strh1 && strh2);
    EXPECT_EQ("vids", riff::fourccText(f.u32(strh0->dataOffset())));
    EXPECT_EQ(kH264, f.u32(strh0->dataOffset() + 4));    // fccHandler
    EXPECT_EQ(1000u, f.u32(strh0->dataOffset() + 20));   // dwScale
    // Frames per second are dwRate / dwScale: 400000 units of 100 ns are 40 ms, hence 25000 / 1000
    // = 25.
    EXPECT_EQ(25000u, f.u32(strh0->dataOffset() + 24));  // dwRate
    // The rcFrame fields are 16-bit, hence u16 here where the neighbouring fields are read as
    // 32-bit.
    EXPECT_EQ(320u, f.u16(strh0->dataOffset() + 52));    // rcFrame.right
    EXPECT_EQ(240u, f.u16(strh0->dataOffset() + 54));    // rcFrame.bottom
    // The first audio input in order is stream 1, whatever its position among the inputs.
    EXPECT_EQ("auds", riff::fourccText(f.u32(strh1->dataOffset())));
    // For PCM, dwScale is the block size and dwRate the byte rate, so their quotient is the sample
    // rate: 176400 / 4 = 44100. The mono stream below gives 96000 / 2 = 48000.
    EXPECT_EQ(4u, f.u32(strh1->dataOffset() + 20));
    EXPECT_EQ(176400u, f.u32(strh1->dataOffset() + 24));
    EXPECT_EQ(4u, f.u32(strh1->dataOffset() + 44));  // dwSampleSize
    EXPECT_EQ(2u, f.u32(strh2->dataOffset() + 20));
    EXPECT_EQ(96000u, f.u32(strh2->dataOffset() + 24));
    const riff::Chunk* strf1 = riff::find(top, "RIFF:AVI /LIST:hdrl/LIST:strl#1/strf");
    ASSERT_TRUE(strf1);
    // 18 bytes is a WAVEFORMATEX including its cbSize field, with no extra bytes after it.
    EXPECT_EQ(18u, strf1->size);
    EXPECT_EQ(44100u, f.u32(strf1->dataOffset() + 4));
}

// A compression value of 0 means plain RGB, which changes the chunk type from "dc" to "db" and
// leaves fccHandler at 0.
TEST_F(Writer, UncompressedVideoIsWrittenAs00dbWithoutHandler) {
    auto video = VideoType(16, 16, 0, 24, 400000);
    FakeSourceStream v(1, &video->mt);
    const auto path = ScratchPath("uncompressed.avi");
    ASSERT_EQ(S_OK, OpenOn(path, {&v}));
    ASSERT_EQ(S_OK, Write(1, MEDIATYPE_Video, 16 * 16 * 3));
    // The empty frame must still produce a chunk and count in dwLength, otherwise later frames
    // would be shown too early. Empty audio is treated differently, as SampleRules shows.
    ASSERT_EQ(S_OK, Write(1, MEDIATYPE_Video, 0));  // an empty frame is a frame
    ASSERT_EQ(S_OK, writer_->Close());
    riff::File f(path.string());
    EXPECT_EQ((std::vector<std::string>{"00db", "00db"}), MoviChunks(f));
    const auto top = f.walk();
    const riff::Chunk* strh = riff::find(top, "RIFF:AVI /LIST:hdrl/LIST:strl/strh");
    ASSERT_TRUE(strh);
    EXPECT_EQ(0u, f.u32(strh->dataOffset() + 4));
    EXPECT_EQ(2u, f.u32(strh->dataOffset() + 32));  // dwLength: frames
}

// One video format: the biSize it claims, the bytes that really follow the 40-byte header, and the
// size the 'strf' chunk must have. The name also goes into the file name, so the cases don't
// overwrite each other.
struct StrfCase {
    const char* name;
    DWORD biSize;
    size_t extraBytes;
    DWORD expectedStrf;
};

class WriterStrf : public Writer, public ::testing::WithParamInterface<StrfCase> {};

// The extra bytes are kept only if biSize equals 40 plus their count. With 48 and 8 extra bytes
// the chunk is 48 long; with 48 and 12 the numbers disagree and the plain 40-byte header is
// written. No samples are needed, since Open and Close already give a readable file.
TEST_P(WriterStrf, VideoFormatKeepsExtraBytesOnlyWhenBiSizeAccountsForThem) {
    const StrfCase& c = GetParam();
    auto video = VideoType(64, 48, kH264, 24, 400000, c.biSize, c.extraBytes);
    FakeSourceStream v(1, &video->mt);
    const auto path = ScratchPath(std::string("strf-") + c.name + ".avi");
    ASSERT_EQ(S_OK, OpenOn(path, {&v}));
    ASSERT_EQ(S_OK, writer_->Close());
    riff::File f(path.string());
    const auto top = f.walk();
    const riff::Chunk* strf = riff::find(top, "RIFF:AVI /LIST:hdrl/LIST:strl/strf");
    ASSERT_TRUE(strf);
    EXPECT_EQ(c.expectedStrf, strf->size);
    // The copy's biSize has to be reduced together with the chunk; a header that still claimed 48
    // bytes in a 40-byte chunk would send a reader past its end.
    EXPECT_EQ(c.expectedStrf, f.u32(strf->dataOffset()));  // biSize of the copy
    EXPECT_EQ(64u, f.u32(strf->dataOffset() + 4));
    // Offset 40 is the first byte after the BITMAPINFOHEADER, so this shows that the extra bytes
    // themselves were copied and not just counted.
    if (c.expectedStrf > 40) {
        EXPECT_EQ(0xA0, f.u8(strf->dataOffset() + 40));
    }
}

// The last argument turns the case name into the test name. gtest accepts only letters, digits and
// underscores there, and the names must be unique.
INSTANTIATE_TEST_SUITE_P(Cases, WriterStrf,
                         ::testing::Values(StrfCase{"Plain", 40, 0, 40},
                                           StrfCase{"Size48WithExtra", 48, 8, 48},
                                           StrfCase{"Size48WithoutExtra", 48, 0, 40},
                                           StrfCase{"ExtraNotCountedByBiSize", 40, 8, 40},
                                           StrfCase{"Size48WithOtherExtra", 48, 12, 40}),
                         [](const auto& p) { return std::string(p.param.name); });

// The video stream's dwRate (dwScale 1000): from the frame duration, NTSC's 29.97 exactly, and -999
// for a type that gives no duration.
TEST_F(Writer, VideoRateFromTheFrameDuration) {
    // 0xFFFFFC19 is -999 read as an unsigned 32-bit number. Zero and negative durations both take
    // this value, so the division is not attempted with them. For 333667 the result is 10000000 ×
    // 1000 / 333667 = 29970.
    const std::pair<REFERENCE_TIME, uint32_t> cases[] = {{0, 0xFFFFFC19u}, {-5, 0xFFFFFC19u}, {333667, 29970u}};
    for (const auto& [frame, rate] : cases) {
        auto video = VideoType(16, 16, kH264, 24, frame);
        FakeSourceStream v(1, &video->mt);
        const auto path = ScratchPath("rate.avi");
        ASSERT_EQ(S_OK, OpenOn(path, {&v}));
        ASSERT_EQ(S_OK, writer_->Close());
        riff::File f(path.string());
        const auto top = f.walk();
        const riff::Chunk* strh = riff::find(top, "RIFF:AVI /LIST:hdrl/LIST:strl/strh");
        ASSERT_TRUE(strh);
        EXPECT_EQ(rate, f.u32(strh->dataOffset() + 24)) << "frame duration " << frame;
    }
}

// Of all these calls only the last one leaves a chunk in the file. Refused samples must not
// disturb the open file, which is why the valid frame comes after them.
TEST_F(Writer, SampleRules) {
    auto video = VideoType(16, 16, kH264, 24, 400000);
    auto audio = PcmType(44100, 2);
    FakeSourceStream v(1, &video->mt), a(2, &audio->mt);
    const auto path = ScratchPath("sample-rules.avi");
    ASSERT_EQ(S_OK, OpenOn(path, {&v, &a}));
    EXPECT_EQ(E_POINTER, writer_->WriteSample(nullptr));
    // Empty audio is skipped with S_FALSE, a success code, so callers that test with FAILED carry
    // on.
    EXPECT_EQ(S_FALSE, Write(2, MEDIATYPE_Audio, 0));
    EXPECT_EQ(E_FAIL, Write(9, MEDIATYPE_Video, 10));
    EXPECT_EQ(E_FAIL, Write(9, MEDIATYPE_Audio, 10));
    EXPECT_EQ(E_FAIL, Write(2, MEDIATYPE_Video, 10));  // an audio input's id is not in the video map
    // The media type is judged separately from the identifier: 1 is a known input, yet a text
    // sample is refused with a different code from that for an unknown identifier.
    EXPECT_EQ(E_INVALIDARG, Write(1, MEDIATYPE_Text, 10));
    EXPECT_EQ(S_OK, Write(1, MEDIATYPE_Video, 10, false));
    ASSERT_EQ(S_OK, writer_->Close());
    riff::File f(path.string());
    EXPECT_EQ((std::vector<std::string>{"00dc"}), MoviChunks(f));
    // The delta frame is not flagged as a key frame in the legacy index.
    const auto top = f.walk();
    const riff::Chunk* idx1 = riff::find(top, "RIFF:AVI /idx1");
    ASSERT_TRUE(idx1);
    // An 'idx1' entry is 16 bytes: chunk name, flags, offset and size. One entry means one indexed
    // chunk. The flags are at offset 4, and 0x10 is the key frame bit.
    ASSERT_EQ(16u, idx1->size);
    EXPECT_EQ(0u, f.u32(idx1->dataOffset() + 4) & 0x10);
}

// The writer takes exactly one video input in these lists: none, two, or audio alone is
// E_INVALIDARG. A null list or null entry is E_POINTER, and a stream built without its pin is
// E_NOINTERFACE.
TEST_F(Writer, OpenRefusesInputListsItCannotMap) {
    auto video = VideoType(16, 16, kH264, 24, 400000);
    auto video2 = VideoType(32, 32, kH264, 24, 400000);
    auto audio = PcmType(44100, 2);
    FakeSourceStream v(1, &video->mt), v2(2, &video2->mt), a(3, &audio->mt), noPin(4, &video->mt, false);
    const auto path = ScratchPath("refused.avi");
    const auto name = Wide(path);
    ASSERT_EQ(S_OK, writer_->SetFileName(name.c_str()));
    EXPECT_EQ(E_POINTER, writer_->Open(nullptr, 0));
    EMSourceStreamList list;
    EXPECT_EQ(E_INVALIDARG, writer_->Open(&list, 0));
    list = {nullptr, &v};
    EXPECT_EQ(E_POINTER, writer_->Open(&list, 0));
    list = {&noPin};
    EXPECT_EQ(E_NOINTERFACE, writer_->Open(&list, 0));
    list = {&v, &v2};
    EXPECT_EQ(E_INVALIDARG, writer_->Open(&list, 0));
    list = {&a};
    EXPECT_EQ(E_INVALIDARG, writer_->Open(&list, 0));
    // The inputs are checked before the file is created, so a refused list leaves nothing on disk.
    EXPECT_FALSE(std::filesystem::exists(path));
    // After failed opens the writer counts as not open, and a sample then gets E_UNEXPECTED rather
    // than the E_FAIL of an unknown identifier.
    EXPECT_EQ(E_UNEXPECTED, Write(1, MEDIATYPE_Video, 10));
}

// Format blocks come from other filters: one too small for its structure is refused, not read.
TEST_F(Writer, OpenRefusesFormatBlocksTooSmallForTheirStructure) {
    auto video = VideoType(16, 16, kH264, 24, 400000);
    // A VIDEOINFOHEADER takes 88 bytes, so 60 bytes end inside its bitmap header.
    auto shortVideo = std::make_unique<OwnedType>(MEDIATYPE_Video, FORMAT_VideoInfo, 60);
    auto audio = PcmType(44100, 2);
    // A WAVEFORMATEX takes 18 bytes; with 14, wBitsPerSample and cbSize would lie outside the
    // block.
    auto shortAudio = std::make_unique<OwnedType>(MEDIATYPE_Audio, FORMAT_WaveFormatEx, 14);
    auto overlongAudio = PcmType(44100, 2);
    // The structure itself fits here, but its cbSize claims 200 more bytes, 218 in all, so the
    // count has to be checked against the block before copying.
    overlongAudio->At<WAVEFORMATEX>(0)->cbSize = 200;
    FakeSourceStream v(1, &video->mt), sv(2, &shortVideo->mt), sa(3, &shortAudio->mt),
        oa(4, &overlongAudio->mt), a(5, &audio->mt);
    const auto path = ScratchPath("short-blocks.avi");
    EXPECT_EQ(E_INVALIDARG, OpenOn(path, {&sv, &a}));
    EXPECT_EQ(E_INVALIDARG, OpenOn(path, {&v, &sa}));
    EXPECT_EQ(E_INVALIDARG, OpenOn(path, {&v, &a, &oa}));
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Both refused names must leave the earlier one in force, which the later Open proves by creating
// that file.
TEST_F(Writer, EmptyFileNameKeepsThePreviousName) {
    auto video = VideoType(16, 16, kH264, 24, 400000);
    FakeSourceStream v(1, &video->mt);
    const auto path = ScratchPath("kept-name.avi");
    const auto name = Wide(path);
    ASSERT_EQ(S_OK, writer_->SetFileName(name.c_str()));
    EXPECT_EQ(E_POINTER, writer_->SetFileName(nullptr));
    EXPECT_EQ(E_INVALIDARG, writer_->SetFileName(WSTR("")));
    inputs_ = {&v};
    ASSERT_EQ(S_OK, writer_->Open(&inputs_, 0));
    ASSERT_EQ(S_OK, writer_->Close());
    EXPECT_TRUE(std::filesystem::exists(path));
    // Closing a writer that is not open is harmless and reported as S_FALSE.
    EXPECT_EQ(S_FALSE, writer_->Close());
}

// Without Close, releasing the last reference has to write the index and patch the frame count.
// Five frames give 5 × 16 = 80 index bytes and a dwLength of 5.
TEST_F(Writer, ReleasingAnOpenWriterFinalisesTheFile) {
    auto video = VideoType(16, 16, kH264, 24, 400000);
    FakeSourceStream v(1, &video->mt);
    const auto path = ScratchPath("released.avi");
    ASSERT_EQ(S_OK, OpenOn(path, {&v}));
    for (int i = 0; i < 5; ++i) ASSERT_EQ(S_OK, Write(1, MEDIATYPE_Video, 100));
    writer_.reset();
    riff::File f(path.string());
    const auto top = f.walk();
    const riff::Chunk* idx1 = riff::find(top, "RIFF:AVI /idx1");
    ASSERT_TRUE(idx1);
    EXPECT_EQ(5u * 16, idx1->size);
    const riff::Chunk* strh = riff::find(top, "RIFF:AVI /LIST:hdrl/LIST:strl/strh");
    ASSERT_TRUE(strh);
    EXPECT_EQ(5u, f.u32(strh->dataOffset() + 32));
}

// OpenOn has already set the second name when Open finalises the first file, so the index must
// still go into the file that was open, not into one found by the current name.
TEST_F(Writer, OpenOnAnOpenWriterFinalisesTheFirstFile) {
    auto video = VideoType(16, 16, kH264, 24, 400000);
    FakeSourceStream v(1, &video->mt);
    const auto first = ScratchPath("first.avi");
    const auto second = ScratchPath("second.avi");
    ASSERT_EQ(S_OK, OpenOn(first, {&v}));
    ASSERT_EQ(S_OK, Write(1, MEDIATYPE_Video, 100));
    ASSERT_EQ(S_OK, OpenOn(second, {&v}));
    riff::File f(first.string());
    const auto top = f.walk();
    EXPECT_TRUE(riff::find(top, "RIFF:AVI /idx1"));
    ASSERT_EQ(S_OK, writer_->Close());
}

TEST_F(Writer, AFileInAMissingDirectoryIsAFailureWithItsText) {
    auto video = VideoType(16, 16, kH264, 24, 400000);
    FakeSourceStream v(1, &video->mt);
    const auto path = ScratchPath("no-such-dir") / "x.avi";
    const HRESULT hr = OpenOn(path, {&v});
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    // E_UNEXPECTED is the answer of a writer that isn't open, so the failure of the file system
    // must be reported by a code of its own.
    EXPECT_NE(E_UNEXPECTED, hr);

    com_ptr<IQARNWriterErrorInfo> info;
    ASSERT_EQ(S_OK, writer_->QueryInterface(IID_IQARNWriterErrorInfo, info.put_void()));
    HRESULT code = S_OK;
    BSTR text = nullptr;
    ASSERT_EQ(S_OK, info->GetLastRunError(&code, &text));
    // The stored code must be the very one Open returned, so that the caller can match the text to
    // the failure.
    EXPECT_EQ(hr, code);
    ASSERT_NE(nullptr, text);
    const std::string utf8 = qarn::to_utf8(qarn::wstring_view(text));
    // The caller owns the returned BSTR. It is converted first, because the view only points into
    // the string being freed.
    SysFreeString(text);
    EXPECT_NE(std::string::npos, utf8.find("x.avi")) << utf8;
    EXPECT_NE(std::string::npos, utf8.find("Opening")) << utf8;
    RecordProperty("error_text", utf8);
}

// The writer here is new and has not been opened. Both outputs start with wrong values, E_FAIL and
// a non-null pointer, so the test shows that the writer overwrites them even when it has no error
// to report.
TEST_F(Writer, ErrorInfoIsEmptyAfterASuccessfulOpen) {
    com_ptr<IQARNWriterErrorInfo> info;
    ASSERT_EQ(S_OK, writer_->QueryInterface(IID_IQARNWriterErrorInfo, info.put_void()));
    HRESULT code = E_FAIL;
    BSTR text = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(S_FALSE, info->GetLastRunError(&code, &text));
    EXPECT_EQ(S_OK, code);
    EXPECT_EQ(nullptr, text);
    com_ptr<IUnknown> unknown;
    EXPECT_EQ(S_OK, writer_->QueryInterface(IID_IUnknown, unknown.put_void()));
    com_ptr<IPin> none;
    EXPECT_EQ(E_NOINTERFACE, writer_->QueryInterface(IID_IPin, none.put_void()));
    EXPECT_EQ(E_POINTER, writer_->GetCurrentSize(nullptr));
    EXPECT_EQ(E_POINTER, CreateQARNAviWriterMSFileWriter(nullptr));
}

}  // namespace

namespace {

// One audio format: its tag, the number of extra bytes, and the expected 'strf' size, which is 18
// plus cbSize: 18 + 12 = 30 for "Mp3" and 18 + 22 = 40 for "Extensible".
struct AudioStrfCase {
    const char* name;
    WORD tag;
    WORD cbSize;
    DWORD expectedStrf;
};

class WriterAudioStrf : public Writer, public ::testing::WithParamInterface<AudioStrfCase> {};

TEST_P(WriterAudioStrf, AudioFormatIsCopiedWithTheExtraBytesItCounts) {
    const AudioStrfCase& c = GetParam();
    auto video = VideoType(16, 16, kH264, 24, 400000);
    auto audio =
        std::make_unique<OwnedType>(MEDIATYPE_Audio, FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX) + c.cbSize);
    auto* wf = audio->At<WAVEFORMATEX>(0);
    wf->wFormatTag = c.tag;
    wf->nChannels = 2;
    wf->nSamplesPerSec = 48000;
    wf->nAvgBytesPerSec = 24000;
    // With a non-zero byte rate and these block sizes the writer has nothing to adjust, so the
    // header can be compared byte for byte below. A block size of 1152 for MP3 would be changed to
    // 1 and break that comparison.
    wf->nBlockAlign = c.tag == 1 ? 4 : 1;
    wf->wBitsPerSample = c.tag == 1 ? 16 : 0;
    wf->cbSize = c.cbSize;
    // A rising pattern makes shifted or truncated extra bytes visible in the comparison.
    for (WORD i = 0; i < c.cbSize; ++i) audio->block[sizeof(WAVEFORMATEX) + i] = static_cast<BYTE>(0x40 + i);
    FakeSourceStream v(1, &video->mt), a(2, &audio->mt);
    const auto path = ScratchPath(std::string("audio-strf-") + c.name + ".avi");
    ASSERT_EQ(S_OK, OpenOn(path, {&v, &a}));
    ASSERT_EQ(S_OK, writer_->Close());
    riff::File f(path.string());
    const auto top = f.walk();
    const riff::Chunk* strf = riff::find(top, "RIFF:AVI /LIST:hdrl/LIST:strl#1/strf");
    ASSERT_TRUE(strf);
    EXPECT_EQ(c.expectedStrf, strf->size);
    EXPECT_EQ(f.read(strf->dataOffset(), c.expectedStrf),
              std::vector<uint8_t>(audio->block.begin(),
                                   audio->block.begin() + static_cast<std::ptrdiff_t>(c.expectedStrf)));
}

INSTANTIATE_TEST_SUITE_P(Cases, WriterAudioStrf,
                         ::testing::Values(AudioStrfCase{"Pcm", 1, 0, 18}, AudioStrfCase{"Mp3", 0x55, 12, 30},
                                           AudioStrfCase{"Extensible", 0xFFFE, 22, 40}),
                         [](const auto& p) { return std::string(p.param.name); });

// The BITMAPINFOHEADER sits at offset 48 (VideoInfo, MPEG-1) or 72 (VideoInfo2, MPEG-2).
TEST_F(Writer, VideoFormatsOfEveryKindGiveTheirBitmapHeader) {
    // Describes one format structure: its total size, the offset of its bitmap header, and the
    // offset and value of the field that counts sequence header bytes. An offset of 0 means that
    // the structure has no such field.
    struct Kind {
        GUID format;
        size_t size;
        size_t bih;
        size_t sequenceField;
        DWORD sequenceBytes;
    };
    const Kind kinds[] = {{FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER2), 72, 0, 0},
                          {FORMAT_MPEG2Video, offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + 20, 72, 116, 20},
                          {FORMAT_MPEGVideo, offsetof(MPEG1VIDEOINFO, bSequenceHeader) + 8, 48, 92, 8}};
    for (const Kind& k : kinds) {
        OwnedType t(MEDIATYPE_Video, k.format, k.size);
        *t.At<REFERENCE_TIME>(40) = 333667;
        auto* bih = t.At<BITMAPINFOHEADER>(k.bih);
        bih->biSize = 40;
        bih->biWidth = 720;
        bih->biHeight = -576;  // top-down
        bih->biBitCount = 12;
        bih->biCompression = kH264;
        // The count has to match the bytes allocated after the structure, 20 or 8, so that the
        // block is consistent in itself.
        if (k.sequenceField) *t.At<DWORD>(k.sequenceField) = k.sequenceBytes;
        FakeSourceStream v(1, &t.mt);
        const auto path = ScratchPath("video-kind.avi");
        ASSERT_EQ(S_OK, OpenOn(path, {&v}));
        ASSERT_EQ(S_OK, writer_->Close());
        riff::File f(path.string());
        const auto top = f.walk();
        const riff::Chunk* strf = riff::find(top, "RIFF:AVI /LIST:hdrl/LIST:strl/strf");
        const riff::Chunk* strh = riff::find(top, "RIFF:AVI /LIST:hdrl/LIST:strl/strh");
        const riff::Chunk* avih = riff::find(top, "RIFF:AVI /LIST:hdrl/avih");
        ASSERT_TRUE(strf && strh && avih);
        // The sequence header is not carried over: the chunk holds just the 40-byte bitmap header
        // for each of the three kinds.
        EXPECT_EQ(40u, strf->size);
        EXPECT_EQ(720u, f.u32(strf->dataOffset() + 4));
        EXPECT_EQ(29970u, f.u32(strh->dataOffset() + 24));
        EXPECT_EQ(720u, f.u32(avih->dataOffset() + 32));  // dwWidth
        EXPECT_EQ(576u, f.u32(avih->dataOffset() + 36));  // dwHeight: the absolute value
    }
}

}  // namespace

namespace {

// Asks for the error after a refused sample while the file is still open, then reopens the same
// path, which finalises the first file and must clear both code and text.
TEST_F(Writer, EveryFailureLeavesItsTextAndASuccessfulOpenClearsIt) {
    auto video = VideoType(16, 16, kH264, 24, 400000);
    FakeSourceStream v(1, &video->mt);
    const auto path = ScratchPath("failure-text.avi");
    ASSERT_EQ(S_OK, OpenOn(path, {&v}));
    ASSERT_EQ(E_FAIL, Write(9, MEDIATYPE_Video, 10));
    com_ptr<IQARNWriterErrorInfo> info;
    ASSERT_EQ(S_OK, writer_->QueryInterface(IID_IQARNWriterErrorInfo, info.put_void()));
    HRESULT code = S_OK;
    BSTR text = nullptr;
    ASSERT_EQ(S_OK, info->GetLastRunError(&code, &text));
    EXPECT_EQ(E_FAIL, code);
    ASSERT_NE(nullptr, text);
    const std::string utf8 = qarn::to_utf8(qarn::wstring_view(text));
    SysFreeString(text);
    EXPECT_EQ(0u, utf8.find("Writing \"")) << utf8;
    EXPECT_NE(std::string::npos, utf8.find("failure-text.avi")) << utf8;

    ASSERT_EQ(S_OK, OpenOn(path, {&v}));
    // A null text pointer is accepted, so a caller may ask for the code alone.
    EXPECT_EQ(S_FALSE, info->GetLastRunError(&code, nullptr));
    EXPECT_EQ(S_OK, code);
    ASSERT_EQ(S_OK, writer_->Close());
}

}  // namespace

namespace {

// Field values from another filter that would overflow the header arithmetic.
TEST_F(Writer, ExtremeVideoFieldsAreStoredWithoutOverflow) {
    auto video = VideoType(0x10000, 0x8000, kH264, 32, 1);  // product 2^36; 10^10 frames per second
    // The most negative LONG has no positive counterpart in 32 bits, so taking its absolute value
    // needs wider or unsigned arithmetic.
    video->At<VIDEOINFOHEADER>(0)->bmiHeader.biWidth = LONG(0x80000000u);
    FakeSourceStream v(1, &video->mt);
    const auto path = ScratchPath("extreme.avi");
    const HRESULT hr = OpenOn(path, {&v});
    // The file writer may refuse such a size; the header arithmetic itself must stay defined.
    if (SUCCEEDED(hr)) {
        ASSERT_EQ(S_OK, writer_->Close());
        riff::File f(path.string());
        const auto top = f.walk();
        const riff::Chunk* strh = riff::find(top, "RIFF:AVI /LIST:hdrl/LIST:strl/strh");
        ASSERT_TRUE(strh);
        // A duration of 1 would give a dwRate of 10000000 × 1000 = 10^10, which exceeds 32 bits,
        // so the largest signed value is stored instead.
        EXPECT_EQ(0x7FFFFFFFu, f.u32(strh->dataOffset() + 24));
    }
}

}  // namespace

namespace {

// An MPEG-1 Layer III frame at 44.1 kHz: 128 kbit/s (417 bytes) or 64 kbit/s (208 bytes).
std::vector<BYTE> Mp3Frame(bool high) {
    std::vector<BYTE> f(high ? 417 : 208, 0x21);
    f[0] = 0xFF, f[1] = 0xFB, f[2] = high ? 0x90 : 0x50, f[3] = 0x64;
    return f;
}

// Builds a stereo format without extra bytes. A byte rate of 0 stands for "not given" and makes
// the writer work it out from the samples or the other fields.
std::unique_ptr<OwnedType> WaveType(WORD tag, DWORD rate, DWORD avgBytes, WORD blockAlign) {
    auto t = std::make_unique<OwnedType>(MEDIATYPE_Audio, FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX));
    auto* wf = t->At<WAVEFORMATEX>(0);
    wf->wFormatTag = tag;
    wf->nChannels = 2;
    wf->nSamplesPerSec = rate;
    wf->nAvgBytesPerSec = avgBytes;
    wf->nBlockAlign = blockAlign;
    wf->wBitsPerSample = tag == 1 ? 16 : 0;
    return t;
}

// The input fields are what a source filter might declare; the rest is what the file has to say
// after correction.
struct AudioTimingCase {
    const char* name;
    WORD tag;
    DWORD avgBytes;
    WORD blockAlign;
    // What the finished file must say: strh dwSampleSize, dwScale, dwRate, dwLength; strf
    // nBlockAlign and nAvgBytesPerSec; the number of audio chunks.
    DWORD sampleSize, scale, rate, length, strfBlockAlign, strfAvgBytes;
    size_t chunks;
};

class WriterAudioTiming : public Writer, public ::testing::WithParamInterface<AudioTimingCase> {};

// Whatever nBlockAlign the type brings, 'strh' and 'strf' agree with each other and with how the
// chunks are cut: readers time audio by them.
TEST_P(WriterAudioTiming, HeadersAgreeWithTheChunks) {
    const AudioTimingCase& c = GetParam();
    auto video = VideoType(32, 24, kH264, 24, 400000);
    auto audio = WaveType(c.tag, c.tag == 0x2000 ? 48000 : 44100, c.avgBytes, c.blockAlign);
    FakeSourceStream v(1, &video->mt), a(2, &audio->mt);
    const auto path = ScratchPath(std::string("timing-") + c.name + ".avi");
    ASSERT_EQ(S_OK, OpenOn(path, {&v, &a}));
    // Three rounds of audio: two MP3 frames each (625 bytes), or AC-3 frames, or PCM.
    std::vector<BYTE> round;
    if (c.tag == 0x55) {
        // A 417-byte and a 208-byte frame make one 625-byte sample, and the change of bit rate
        // between them is what makes the stream variable.
        for (bool high : {true, false}) {
            const auto f = Mp3Frame(high);
            round.insert(round.end(), f.begin(), f.end());
        }
    } else {
        round.assign(625, 0x33);
        if (c.tag == 0x2000)
            round[0] = 0x0B, round[1] = 0x77, round[4] = 0x14, round[5] = 0x40;  // 192 kbit/s
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(S_OK, Write(1, MEDIATYPE_Video, 100));
        com_ptr<IEMBaseMuxerSample> s;
        // The 2 is the audio input's identifier. The buffer is passed directly because the writer
        // has to parse real frame headers here.
        ASSERT_EQ(S_OK, CreateSampleFromBuffer(LONG(round.size()), round.data(), s.put(), 0, 1, 2,
                                               &MEDIATYPE_Audio));
        ASSERT_EQ(S_OK, writer_->WriteSample(s.get()));
    }
    ASSERT_EQ(S_OK, writer_->Close());

    riff::File f(path.string());
    const auto top = f.walk();
    const riff::Chunk* strh = riff::find(top, "RIFF:AVI /LIST:hdrl/LIST:strl#1/strh");
    const riff::Chunk* strf = riff::find(top, "RIFF:AVI /LIST:hdrl/LIST:strl#1/strf");
    ASSERT_TRUE(strh && strf);
    EXPECT_EQ(c.sampleSize, f.u32(strh->dataOffset() + 44));
    EXPECT_EQ(c.scale, f.u32(strh->dataOffset() + 20));
    EXPECT_EQ(c.rate, f.u32(strh->dataOffset() + 24));
    EXPECT_EQ(c.length, f.u32(strh->dataOffset() + 32));
    EXPECT_EQ(c.strfBlockAlign, f.u16(strf->dataOffset() + 12));
    EXPECT_EQ(c.strfAvgBytes, f.u32(strf->dataOffset() + 8));
    const auto ids = MoviChunks(f);
    // Variable-rate MP3 is split into 6 chunks although only 3 samples were written; the other
    // formats keep one chunk per sample.
    EXPECT_EQ(c.chunks, size_t(std::count(ids.begin(), ids.end(), "01wb")));
}

// The three rounds hold 3 × 625 = 1875 bytes. The average 1875 × 44100 / 6912 = 11962.9 is cut to
// 11962, and PCM counts only whole blocks: 1875 / 4 gives 468. The AC-3 header's 192 kbit/s are
// 24000 bytes per second.
INSTANTIATE_TEST_SUITE_P(
    Formats, WriterAudioTiming,
    ::testing::Values(
        // Variable-rate MP3: one frame per chunk, 1152 samples each at 44.1 kHz, whatever the type's
        // nBlockAlign; the average byte rate is 1875 bytes × 44100 / (6 × 1152).
        AudioTimingCase{"Mp3Vbr1152", 0x55, 0, 1152, 0, 1152, 44100, 6, 1152, 11962, 6},
        AudioTimingCase{"Mp3Vbr1", 0x55, 0, 1, 0, 1152, 44100, 6, 1152, 11962, 6},
        AudioTimingCase{"Mp3Vbr0", 0x55, 0, 0, 0, 1152, 44100, 6, 1152, 11962, 6},
        // Constant-rate MP3 is timed by its bytes: everything in units of one byte.
        AudioTimingCase{"Mp3Cbr1152", 0x55, 16000, 1152, 1, 1, 16000, 1875, 1, 16000, 3},
        AudioTimingCase{"Mp3Cbr1", 0x55, 16000, 1, 1, 1, 16000, 1875, 1, 16000, 3},
        // AC-3 without a byte rate takes its frame header's.
        AudioTimingCase{"Ac3NoRate", 0x2000, 0, 1536, 1, 1, 24000, 1875, 1, 24000, 3},
        // PCM without a byte rate: nSamplesPerSec × nBlockAlign.
        AudioTimingCase{"PcmNoRate", 1, 0, 4, 4, 4, 176400, 468, 4, 176400, 3}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
