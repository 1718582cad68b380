// The AVI muxer writer's files judged by ffprobe, and real disk failures: Linux only.
#include <QARNAviWriterMS/IQARNWriterErrorInfo.h>
#include <avimuxwriter/CreateQARNAviWriterMSFileWriter.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mediacheck/MediaCheck.h>
#include <mediacheck/Readers.h>
#include <mediacheck/Tmpfs.h>
#include <muxer/CQARNAviAudioSynchronizer.h>
#include <platform/com.h>
#include <riffwalker/riff.h>
#include <testfakes/FakeMediaSample.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "WriterTestSupport.h"

using namespace writer_test;
using qarn::com_ptr;

namespace {

// Writes AVI files through the real writer and lets independent readers judge them, then checks
// how the writer reports a full disk. Each test names the file, opens it with a list of fake
// source streams, writes samples addressed by stream id, and closes or releases the writer before
// anything reads the file. The streams and their media types are declared before the writer, so
// they outlive it. LastErrorText fetches the stored error code and text from the writer, and gives
// an empty string when there is none.
std::string LastErrorText(IEMBaseMuxerWriter* writer, HRESULT* code) {
    com_ptr<IQARNWriterErrorInfo> info;
    if (FAILED(writer->QueryInterface(IID_IQARNWriterErrorInfo, info.put_void()))) return {};
    BSTR text = nullptr;
    if (info->GetLastRunError(code, &text) != S_OK || !text) return {};
    std::string utf8 = qarn::to_utf8(qarn::wstring_view(text));
    // The text has been converted by now; the BSTR belongs to this function and is freed here.
    SysFreeString(text);
    return utf8;
}

// Each round covers one video frame of 40 ms, so 25 rounds make exactly one second. The audio
// sizes match that: 44,100 Hz stereo gives 1,764 sample frames of 4 bytes, or 7,056, and 48,000 Hz
// mono gives 1,920 of 2 bytes, or 3,840.
TEST(WriterProbe, FfprobeReadsTheStreamsAndPacketsOfAFinalisedFile) {
    auto video = VideoType(32, 24, 0, 24, 400000);
    auto audioA = PcmType(44100, 2);
    auto audioB = PcmType(48000, 1);
    FakeSourceStream v(1, &video->mt), a(2, &audioA->mt), b(3, &audioB->mt);
    const auto path = ScratchPath("probe.avi");
    const auto name = Wide(path);
    com_ptr<IEMBaseMuxerWriter> writer;
    ASSERT_EQ(S_OK, CreateQARNAviWriterMSFileWriter(writer.put()));
    ASSERT_EQ(S_OK, writer->SetFileName(name.c_str()));
    // The order of this list sets the stream order in the file: ids 1, 2 and 3 are read back as
    // streams 0, 1 and 2.
    EMSourceStreamList inputs = {&v, &a, &b};
    ASSERT_EQ(S_OK, writer->Open(&inputs, 0));
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(S_OK, writer->WriteSample(Sample(1, MEDIATYPE_Video, 32 * 24 * 3, true, BYTE(i)).get()));
        ASSERT_EQ(S_OK, writer->WriteSample(Sample(2, MEDIATYPE_Audio, 7056).get()));
        ASSERT_EQ(S_OK, writer->WriteSample(Sample(3, MEDIATYPE_Audio, 3840).get()));
    }
    ASSERT_EQ(S_OK, writer->Close());

    const auto streams = mediacheck::ReadStreams(path.string());
    std::vector<std::string> codecs;
    for (const mediacheck::StreamInfo& stream : streams.items)
        codecs.push_back(stream.codecName + "," + stream.codecType);
    EXPECT_EQ((std::vector<std::string>{"rawvideo,video", "pcm_s16le,audio", "pcm_s16le,audio"}), codecs);
    std::map<int, int> packets;
    std::map<int, long> bytes;
    for (const mediacheck::Packet& p : mediacheck::ReadPackets(path.string()).items) {
        // A packet without a known stream must not slip into the maps as a key that nothing looks
        // at.
        ASSERT_NE(-1, p.stream);
        ++packets[p.stream];
        bytes[p.stream] += long(p.size);
    }
    EXPECT_EQ(25, packets[0]);
    // Audio is compared by its total bytes only, which holds however ffprobe divides the chunks
    // into packets.
    EXPECT_EQ(25L * 32 * 24 * 3, bytes[0]);
    EXPECT_EQ(25L * 7056, bytes[1]);
    EXPECT_EQ(25L * 3840, bytes[2]);
    // The codec comparison above does not stop the test, so this guards the access to the first
    // stream.
    ASSERT_FALSE(streams.items.empty());
    EXPECT_EQ("1.000000", streams.items.at(0).duration);
}

// A WAVE_FORMAT_EXTENSIBLE block is kept whole: without its extension readers know neither the
// sample format nor the speakers.
TEST(WriterProbe, ExtensibleAudioKeepsItsSampleFormatAndChannelLayout) {
    struct Case {
        const char* name;
        WORD channels;
        WORD bits;
        DWORD mask;
        GUID subFormat;
        const char* probed;  // codec_name,channels,channel_layout
    };
    const Case cases[] = {
        {"pcm24-5.1", 6, 24, 0x3F, KSDATAFORMAT_SUBTYPE_PCM, "pcm_s24le,6,5.1"},
        {"float-stereo", 2, 32, 0x3, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, "pcm_f32le,2,stereo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto video = VideoType(32, 24, 0, 24, 400000);
        auto audio = ExtensibleType(48000, c.channels, c.bits, c.mask, c.subFormat);
        // Audio bytes for one 40 ms video frame. Six channels at 24 bits give 1,920 * 6 * 24 / 8 =
        // 34,560, and float stereo gives 1,920 * 2 * 32 / 8 = 15,360.
        const size_t perFrame = size_t{48000 / 25} * c.channels * c.bits / 8;
        FakeSourceStream v(1, &video->mt), a(2, &audio->mt);
        const auto path = ScratchPath(std::string("extensible-") + c.name + ".avi");
        const auto name = Wide(path);
        com_ptr<IEMBaseMuxerWriter> writer;
        ASSERT_EQ(S_OK, CreateQARNAviWriterMSFileWriter(writer.put()));
        ASSERT_EQ(S_OK, writer->SetFileName(name.c_str()));
        EMSourceStreamList inputs = {&v, &a};
        ASSERT_EQ(S_OK, writer->Open(&inputs, 0));
        for (int i = 0; i < 25; ++i) {
            ASSERT_EQ(S_OK, writer->WriteSample(Sample(1, MEDIATYPE_Video, 32 * 24 * 3, true, BYTE(i)).get()));
            ASSERT_EQ(S_OK, writer->WriteSample(Sample(2, MEDIATYPE_Audio, perFrame).get()));
        }
        ASSERT_EQ(S_OK, writer->Close());

        riff::File f(path.string());
        const auto top = f.walk();
        // The stream lists are numbered from 0, so #1 is the audio, the second input.
        const riff::Chunk* strf = riff::find(top, "RIFF:AVI /LIST:hdrl/LIST:strl#1/strf");
        ASSERT_TRUE(strf);
        EXPECT_EQ(sizeof(WAVEFORMATEXTENSIBLE), strf->size);
        // The whole format block must come back byte for byte, including the channel mask and the
        // sub-format, not just the right length.
        EXPECT_EQ(f.read(strf->dataOffset(), strf->size), audio->block);

        // Single quotes protect the path in the shell commands below, so the path itself must not
        // contain one.
        const std::string quoted = "'" + path.string() + "'";
        // A 5.1 or stereo layout and an s24 or f32 codec name can be reported only if the mask and
        // the sub-format were read from the file.
        EXPECT_EQ((std::vector<std::string>{c.probed}),
                  mediacheck::Lines(mediacheck::Sh("ffprobe -v error -select_streams a -show_entries "
                                                   "stream=codec_name,channels,channel_layout -of csv=p=0 " +
                                                   quoted)
                                        .out));
        // Sums one packet size per output line. For the 5.1 case the total has to be 25 * 34,560 =
        // 864,000 bytes.
        long bytes = 0;
        for (const std::string& line : mediacheck::Lines(
                 mediacheck::Sh("ffprobe -v error -select_streams a -show_entries packet=size -of csv=p=0 " +
                                quoted)
                     .out))
            bytes += std::stol(line);
        EXPECT_EQ(static_cast<long>(25 * perFrame), bytes);
    }
}

// Variable-rate MP3 through the AVI synchronizer and the writer, as the filter writes it: one frame
// per chunk, rounds of one video frame. Every reader must give the audio the duration of its frames,
// and the audio must end with the video (to within one MP3 frame).
TEST(WriterProbe, VariableRateMp3KeepsItsDurationInEveryReader) {
    const auto mp3 = ScratchPath("vbr-input.mp3");
    const auto path = ScratchPath("vbr.avi");
    // The volume climbs from 0.2 to 1.8 and drops back every two seconds, which makes the encoder
    // vary its frame sizes. The Xing frame and the ID3v2 tag are switched off, so the stream holds
    // nothing but audio frames. The comma inside mod is escaped because it would otherwise
    // separate filters.
    const std::string make =
        "ffmpeg -v error -y -f lavfi -i 'sine=frequency=300:sample_rate=44100:duration=12' -af "
        "'volume=eval=frame:volume=0.2+0.8*mod(t\\,2)' -ac 2 -c:a libmp3lame -q:a 1 -write_xing 0 "
        "-id3v2_version 0 -f mp3 '" +
        mp3.string() + "'";
    ASSERT_EQ(0, std::system(make.c_str()));
    std::ifstream in(mp3, std::ios::binary);
    const std::vector<BYTE> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The input's frames and their sizes, as ffprobe reads them: the rate must really vary.
    std::set<long> sizes;
    long inputFrames = 0;
    for (const mediacheck::Packet& p : mediacheck::ReadPackets(mp3.string()).items) {
        sizes.insert(long(p.size));
        ++inputFrames;
    }
    // A constant-rate stream at 44,100 Hz can also show two sizes, with and without the padding
    // byte, so more than one distinct size would prove nothing.
    ASSERT_GT(sizes.size(), 3u) << "the input is not variable-rate";

    auto video = VideoType(32, 24, 0, 24, 400000);
    auto audio = std::make_unique<OwnedType>(MEDIATYPE_Audio, FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX));
    auto* wf = audio->At<WAVEFORMATEX>(0);
    // The average byte rate keeps its zero from the block, so the format itself announces no bit
    // rate.
    wf->wFormatTag = 0x55, wf->nChannels = 2, wf->nSamplesPerSec = 44100, wf->nBlockAlign = 1;
    CQARNAviAudioSynchronizer sync;
    // The synchronizer gets the same 40 ms frame duration as the video type, so that one output
    // sample belongs to one video frame.
    ASSERT_EQ(S_OK, sync.Init(&audio->mt, 400000));
    FakeSourceStream v(1, &video->mt), a(2, &audio->mt);
    com_ptr<IEMBaseMuxerWriter> writer;
    ASSERT_EQ(S_OK, CreateQARNAviWriterMSFileWriter(writer.put()));
    const auto name = Wide(path);
    ASSERT_EQ(S_OK, writer->SetFileName(name.c_str()));
    EMSourceStreamList inputs = {&v, &a};
    ASSERT_EQ(S_OK, writer->Open(&inputs, 0));
    int rounds = 0;
    // Portions of 4,608 bytes take no notice of where MP3 frames begin, so a frame may start in
    // one portion and end in the next. The last portion is cut to what is left.
    for (size_t at = 0; at < stream.size(); at += 4608) {
        testfakes::FakeMediaSample portion(std::vector<BYTE>(
            stream.begin() + long(at), stream.begin() + long(std::min(stream.size(), at + 4608))));
        // Each portion carries the same times, so the durations checked below cannot come from the
        // sample times.
        portion.SetTimes(0, 1);
        EMMuxerSampleList out;
        ASSERT_EQ(S_OK, sync.Process(out, &portion, 2, &MEDIATYPE_Audio));
        for (const auto& s : out) {
            // Every output sample makes one round with one video frame. An MP3 frame lasts about
            // 26.12 ms, so a round of 40 ms carries about 1.53 of them on average.
            ASSERT_EQ(S_OK,
                      writer->WriteSample(Sample(1, MEDIATYPE_Video, 32 * 24 * 3, true, BYTE(rounds)).get()));
            // The audio write may return any success code, while the video write above must return
            // exactly S_OK.
            ASSERT_TRUE(SUCCEEDED(writer->WriteSample(s.get())));
            ++rounds;
        }
    }
    ASSERT_EQ(S_OK, writer->Close());

    const std::string quoted = "'" + path.string() + "'";
    // An MPEG-1 Layer III frame decodes to 1,152 samples per channel, about 26.12 ms at 44,100 Hz.
    // This is also the tolerance for the checks below.
    const double frame = 1152.0 / 44100;
    const double videoSeconds = rounds * 0.04;
    const long frames =
        long(mediacheck::ReadPackets(path.string(), mediacheck::PacketHashing::kNone, "a").items.size());
    // Nothing drains the synchronizer after the last portion, so what it still holds never reaches
    // the file; the bound leaves room for two frames.
    EXPECT_GE(frames, inputFrames - 2) << "at most the held frame is left";
    const double audioSeconds = static_cast<double>(frames) * frame;
    // Ties the two clocks together: rounds times 40 ms against MP3 frames times 26.12 ms.
    EXPECT_NEAR(videoSeconds, audioSeconds, frame);
    std::vector<std::string> ffprobeDuration;
    for (const mediacheck::StreamInfo& read : mediacheck::ReadStreams(path.string()).items)
        if (read.codecType == "audio") ffprobeDuration.push_back(read.duration);
    ASSERT_FALSE(ffprobeDuration.empty());
    EXPECT_NEAR(audioSeconds, std::stod(ffprobeDuration[0]), frame) << "ffprobe";
    // Decoded, not announced: the samples that come out.
    const auto decoded = mediacheck::Lines(
        mediacheck::Sh("ffmpeg -v error -i " + quoted +
                       " -map 0:a -f null - -progress pipe:1 | grep '^out_time_us=' | tail -1")
            .out);
    ASSERT_FALSE(decoded.empty());
    // The prefix "out_time_us=" is 12 characters long, and the number after it is in microseconds.
    // Only the last progress line is kept, which is the position at the end of decoding.
    EXPECT_NEAR(audioSeconds, std::stod(decoded[0].substr(12)) / 1e6, 2 * frame) << "ffmpeg decoding";
    const auto mediainfo = mediacheck::MediaInfo(path.string()).audio_durations;
    ASSERT_FALSE(mediainfo.empty());
    EXPECT_NEAR(audioSeconds, mediainfo[0], frame) << "mediainfo";
    // Empty output makes at(0) throw, which the test framework reports as a failure.
    EXPECT_EQ(
        "VBR",
        mediacheck::Lines(mediacheck::Sh("mediainfo --Inform='Audio;%BitRate_Mode%' " + quoted).out).at(0));
    const mediacheck::Discovered discovered = mediacheck::GstDiscover(path.string());
    ASSERT_GE(discovered.duration, 0) << discovered.problems;
    // This reader gives one duration for the whole file, so it is compared with the video; the
    // tolerance is a little over one video frame.
    EXPECT_NEAR(videoSeconds, discovered.duration, 0.05) << "GStreamer: " << discovered.problems;
}

// A tmpfs of a few MiB that the test mounts (as root) and unmounts.
class WriterFullDisk : public ::testing::Test {
protected:
    // The size is 4 << 20, or 4 MiB. When the mount is not possible the skip returns from here, so
    // dir_ stays empty and the test body does not run.
    void SetUp() override {
        tmpfs_ = std::make_unique<mediacheck::Tmpfs>(ScratchPath("tmpfs"), 4 << 20);
        if (!tmpfs_->mounted()) GTEST_SKIP() << tmpfs_->whyNot();
        dir_ = tmpfs_->dir();
    }
    // The locals of the test body are gone by this point, so the writer and the reader no longer
    // hold a file open on the disk being removed.
    void TearDown() override { tmpfs_.reset(); }
    std::unique_ptr<mediacheck::Tmpfs> tmpfs_;
    std::filesystem::path dir_;
};

// Offers 5,000 frames of 2,000 bytes, 10 MB in all, to a 4 MiB disk. The first refused frame ends
// the loop and its code stays in hr, to be compared with the error the writer has stored.
TEST_F(WriterFullDisk, AFullDiskIsAFailureResultNotAnException) {
    auto video = VideoType(64, 48, 0, 24, 400000);
    FakeSourceStream v(1, &video->mt);
    const auto name = Wide(dir_ / "full.avi");
    com_ptr<IEMBaseMuxerWriter> writer;
    ASSERT_EQ(S_OK, CreateQARNAviWriterMSFileWriter(writer.put()));
    ASSERT_EQ(S_OK, writer->SetFileName(name.c_str()));
    EMSourceStreamList inputs = {&v};
    HRESULT hr = writer->Open(&inputs, 0);
    ASSERT_EQ(S_OK, hr);
    int accepted = 0;
    // Small frames: their index is far larger than the slack of the file's growth steps.
    for (int i = 0; i < 5000 && SUCCEEDED(hr); ++i) {
        hr = writer->WriteSample(Sample(1, MEDIATYPE_Video, 2000).get());
        if (SUCCEEDED(hr)) ++accepted;
    }
    // Close is called only if every write went through, so hr keeps the first failure and not a
    // later one.
    if (SUCCEEDED(hr)) hr = writer->Close();
    EXPECT_TRUE(FAILED(hr)) << "10 MB fitted on a 4 MiB disk";
    HRESULT code = S_OK;
    const std::string text = LastErrorText(writer.get(), &code);
    EXPECT_EQ(hr, code);
    EXPECT_NE(std::string::npos, text.find("full.avi")) << text;
    // Guards the checks below against a file that failed almost at once and holds too little to
    // prove anything.
    ASSERT_GT(accepted, 1000);
    // Releasing the writer after the failure finalises what it can, quietly: every frame accepted
    // before the refused one, indexed, and nothing after them.
    writer.reset();

    const auto path = dir_ / "full.avi";
    riff::File f(path.string());
    const auto top = f.walk();
    SCOPED_TRACE(riff::outline(top));
    ASSERT_EQ(1u, top.size());
    EXPECT_FALSE(top[0].truncated);
    // The RIFF chunk must end exactly where the file ends, so no space reserved while growing and
    // no part of the refused frame is left behind it.
    EXPECT_EQ(top[0].end(), f.size());
    const riff::Chunk* movi = riff::find(top, "RIFF:AVI /LIST:movi");
    const riff::Chunk* idx1 = riff::find(top, "RIFF:AVI /idx1");
    ASSERT_NE(nullptr, movi);
    ASSERT_NE(nullptr, idx1);
    EXPECT_EQ(size_t(accepted), movi->children.size());
    for (const auto& chunk : movi->children) EXPECT_EQ(2000u, chunk.size);
    // An idx1 entry takes 16 bytes, so the index must have exactly one entry for each accepted
    // frame.
    EXPECT_EQ(16u * uint32_t(accepted), idx1->size);
    // Offset 48 is the RIFF header (12), the hdrl list header (12), the avih chunk header (8) and
    // the 16 bytes of fields before dwTotalFrames.
    EXPECT_EQ(uint32_t(accepted), f.u32(48)) << "avih dwTotalFrames";
    using ::testing::AllOf;
    using ::testing::Each;
    using ::testing::Field;
    using ::testing::SizeIs;
    // ffprobe must find the same frames as the chunk walk: as many packets as were accepted, all
    // in stream 0 and all 2,000 bytes long.
    EXPECT_THAT(mediacheck::ReadPackets(path.string()).items,
                AllOf(SizeIs(size_t(accepted)), Each(AllOf(Field(&mediacheck::Packet::stream, 0),
                                                           Field(&mediacheck::Packet::size, 2000)))));
}

// On Linux /dev/full can be opened, but every write to it fails for lack of space. The error
// therefore comes from the first data that Open writes, not from opening the path.
TEST(WriterProbe, DevFullFailsTheOpenWithTheSystemText) {
    auto video = VideoType(64, 48, 0, 24, 400000);
    FakeSourceStream v(1, &video->mt);
    com_ptr<IEMBaseMuxerWriter> writer;
    ASSERT_EQ(S_OK, CreateQARNAviWriterMSFileWriter(writer.put()));
    ASSERT_EQ(S_OK, writer->SetFileName(WSTR("/dev/full")));
    EMSourceStreamList inputs = {&v};
    const HRESULT hr = writer->Open(&inputs, 0);
    // The failed Win32 write comes out as the HRESULT of its code.
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    HRESULT code = S_OK;
    const std::string text = LastErrorText(writer.get(), &code);
    // The stored error has to stay readable from a writer whose Open failed, and must carry the
    // same code.
    EXPECT_EQ(hr, code);
    EXPECT_NE(std::string::npos, text.find("/dev/full")) << text;
    // Keeps the message in the test report, where its wording can be read even when the test
    // passes.
    RecordProperty("error_text", text);
}

}  // namespace
