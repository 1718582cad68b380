/*
 * Writes AVI files with predictable content through AVIOutputFile and checks the result against a
 * log of what was written. `Writer` prepares the stream headers and formats, opens the file, and
 * records each chunk's id, size, key flag and serial in `chunks`. After a test has parsed the file
 * into a RIFF tree, `dataChunks` lists the chunks found in it and `checkOpenDmlIndexes` pairs them
 * with the log by position within each stream. The log therefore has to keep the order of writing.
 */
#include "AviTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>

namespace avitest {

namespace {
// Stores the low 16 bits in little-endian order whatever the host's own order: 0x1234 becomes
// 0x34, 0x12. The caller must have sized the vector, since indexing does not grow it.
void put16(std::vector<BYTE>& b, size_t at, uint32_t v) {
    b[at] = BYTE(v);
    b[at + 1] = BYTE(v >> 8);
}
void put32(std::vector<BYTE>& b, size_t at, uint32_t v) {
    put16(b, at, v);
    put16(b, at + 2, v >> 16);
}
}  // namespace

// Lays out a BITMAPINFOHEADER by hand, so `formatSize` must cover at least the 24 bytes written
// here; header fields after them stay zero.
std::vector<BYTE> videoFormatBytes(const VideoSpec& s) {
    std::vector<BYTE> f(s.formatSize, 0);
    put32(f, 0, s.formatSize);  // biSize
    put32(f, 4, DWORD(s.width));
    put32(f, 8, DWORD(s.height));
    put16(f, 12, 1);  // biPlanes
    put16(f, 14, s.bitCount);
    put32(f, 16, s.compression);
    put32(f, 20, DWORD(s.width * s.height * s.bitCount / 8));
    // Bytes past the 40-byte header get a recognisable pattern, starting with 25 (40 * 7 + 1 =
    // 281, cut to a byte), so that lost or shifted extra format data shows up in a comparison.
    for (size_t i = 40; i < f.size(); ++i) f[i] = BYTE(i * 7 + 1);
    return f;
}

// Lays out a WAVEFORMATEX, whose fixed part is 18 bytes; `formatSize` must not be smaller. A size
// of 30 gives a cbSize of 12, and those 12 extra bytes are filled with a pattern.
std::vector<BYTE> audioFormatBytes(const AudioSpec& s) {
    std::vector<BYTE> f(s.formatSize, 0);
    put16(f, 0, s.formatTag);
    put16(f, 2, s.channels);
    put32(f, 4, s.samplesPerSec);
    put32(f, 8, s.avgBytesPerSec);
    put16(f, 12, s.blockAlign);
    put16(f, 14, s.bitsPerSample);
    put16(f, 16, WORD(s.formatSize - 18));  // cbSize
    for (size_t i = 18; i < f.size(); ++i) f[i] = BYTE(i * 5 + 3);
    return f;
}

void setupVideo(AVIVideoOutputStream& video, const VideoSpec& s) {
    avi::StreamHeader& h = video.header();
    h = avi::StreamHeader{};
    h.fccType = avi::fourcc("vids");
    h.fccHandler = s.compression;
    h.dwScale = s.scale;
    h.dwRate = s.rate;
    h.dwSuggestedBufferSize = DWORD(s.width * s.height * s.bitCount) / 8;
    h.dwQuality = 0xFFFFFFFF;
    h.rcFrame = {0, 0, SHORT(s.width), SHORT(s.height)};
    // Uncompressed video gets the "db" chunk type and everything else "dc".
    video.setChunkId(s.compression == 0 ? avi::fourcc("00db") : avi::fourcc("00dc"));
    const auto f = videoFormatBytes(s);
    // The format buffer must exist before the copy. A failed assertion leaves only this function,
    // so the caller carries on with the failure recorded.
    ASSERT_TRUE(video.allocFormat(DWORD(f.size())));
    std::memcpy(video.format(), f.data(), f.size());
}

void setupAudio(AVIAudioOutputStream& audio, const AudioSpec& s) {
    avi::StreamHeader& h = audio.header();
    h = avi::StreamHeader{};
    h.fccType = avi::fourcc("auds");
    // One unit of the stream is one block, so rate divided by scale is blocks per second: 176400 /
    // 4 = 44100. A block size of zero becomes 1 to keep the divisor valid.
    h.dwScale = s.blockAlign ? s.blockAlign : 1;
    h.dwRate = s.avgBytesPerSec;
    h.dwLength = 0xFFFFFFFF;
    h.dwSuggestedBufferSize = s.blockAlign;
    h.dwQuality = 0xFFFFFFFF;
    h.dwSampleSize = h.dwScale;
    const auto f = audioFormatBytes(s);
    ASSERT_TRUE(audio.allocFormat(DWORD(f.size())));
    std::memcpy(audio.format(), f.data(), f.size());
}

qarn::wstring widePath(const std::filesystem::path& path) {
#if defined(_WIN32)
    return path.wstring();
#else
    // Here wchar_t is usually 32 bits wide, so the UTF-16 form is taken to match the 16-bit
    // characters of qarn::wstring.
    return path.u16string();
#endif
}

ScratchDir::ScratchDir(const std::string& tag) {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The counter keeps two directories apart when they are made within the same clock tick.
    path_ = std::filesystem::temp_directory_path() /
            ("qarn-avioutput-" + tag + "-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal through `ec` instead of throwing out of the
    // destructor; the failure is ignored.
    std::filesystem::remove_all(path_, ec);
}

std::vector<BYTE> payload(uint32_t serial, DWORD size) {
    std::vector<BYTE> b(size);
    // The first term repeats after 256 bytes, so `i >> 8` makes successive 256-byte blocks differ,
    // and the serial makes chunks differ. Serial 1 at i = 2 gives 62 ^ 131 = 189. Serials 256
    // apart give the same bytes.
    for (DWORD i = 0; i < size; ++i) b[i] = BYTE((i * 31u) ^ (serial * 131u) ^ (i >> 8));
    return b;
}

// The expected size is taken from `bytes` itself, so this compares content only; the length needs
// its own check.
bool isPayload(const std::vector<uint8_t>& bytes, uint32_t serial) {
    return bytes == payload(serial, DWORD(bytes.size()));
}

Writer::Writer(const std::filesystem::path& path, const VideoSpec& video, const std::vector<AudioSpec>& audio,
               DWORD segmentLimit)
    : file(std::make_unique<AVIOutputFile>()) {
    // The stream objects have to exist before their headers and formats are filled in, and all of
    // that, with the segment limit, is in place before `init` opens the file. A `segmentLimit` of
    // 0 keeps the file's own limit.
    EXPECT_TRUE(file->initOutputStreams(int(audio.size())));
    setupVideo(*file->getVideoOutput(), video);
    for (size_t i = 0; i < audio.size(); ++i) setupAudio(*file->getAudioOutput(int(i)), audio[i]);
    if (segmentLimit) file->setSegmentLimitForTesting(segmentLimit);
    const auto name = widePath(path);
    const bool ok = file->init(name.c_str(), video.width, video.height, 1, int(audio.size()), 100000, true);
    EXPECT_TRUE(ok);
}

void Writer::write(int stream, DWORD size, bool key) {
    // One serial runs across all streams, so a chunk that ends up in the wrong stream carries the
    // wrong bytes.
    const uint32_t serial = nextSerial++;
    const auto data = payload(serial, size);
    const DWORD flags = key ? avi::kKeyFrame : 0;
    if (stream == 0) {
        file->getVideoOutput()->write(flags, data.data(), size, 1, 0);
        chunks.push_back({file->getVideoOutput()->chunkId(), size, key, serial});
    } else {
        // Stream 0 is video, so audio output n belongs to stream n + 1.
        file->getAudioOutput(stream - 1)->write(flags, data.data(), size, 0, stream);
        chunks.push_back({AVIAudioOutputStream::chunkIdFor(stream), size, key, serial});
    }
}

namespace {
bool isIndexChunk(DWORD id) {
    // The first character of a fourcc is in the low byte, so the low 16 bits hold "ix" and the
    // stream digits are ignored.
    return (id & 0xFFFF) == (avi::fourcc("ix00") & 0xFFFF);
}
// The first two characters are the stream number in decimal: "01wb" gives 1. An id without digits
// lands far outside the range, as "JUNK" does with 297.
int streamOf(DWORD id) {
    return int((id & 0xFF) - '0') * 10 + int(((id >> 8) & 0xFF) - '0');
}
}  // namespace

std::vector<FileChunk> dataChunks(const riff::File&, const std::vector<riff::Chunk>& top) {
    std::vector<FileChunk> out;
    for (const riff::Chunk& segment : top) {
        if (segment.id != riff::fourcc("RIFF")) continue;
        for (const riff::Chunk* movi : segment.childrenOf(riff::fourcc("LIST"), riff::fourcc("movi")))
            for (const riff::Chunk& c : movi->children)
                if (!isIndexChunk(c.id)) out.push_back({c.id, c.size, c.offset});
    }
    return out;
}

std::vector<std::vector<uint32_t>> checkOpenDmlIndexes(const riff::File& file,
                                                       const std::vector<riff::Chunk>& top,
                                                       const std::vector<WrittenChunk>& written, int streams,
                                                       const std::vector<DWORD>& sampleSizes) {
    // Holds, for each stream, the entry count of each of its index chunks in order. It is returned
    // partly filled when a check stops early.
    std::vector<std::vector<uint32_t>> perStream{size_t(streams)};
    const riff::Chunk* hdrl = riff::find(top, "RIFF:AVI /LIST:hdrl");
    if (!hdrl) {
        ADD_FAILURE() << "no header list";
        return perStream;
    }
    const auto inFile = dataChunks(file, top);
    for (int s = 0; s < streams; ++s) {
        SCOPED_TRACE("stream " + std::to_string(s));
        std::vector<const WrittenChunk*> mine;
        std::vector<const FileChunk*> placed;
        for (const auto& w : written)
            if (streamOf(w.id) == s) mine.push_back(&w);
        for (const auto& c : inFile)
            if (streamOf(c.id) == s) placed.push_back(&c);
        EXPECT_EQ(placed.size(), mine.size());

        const riff::Chunk* strl = riff::find(*hdrl, "LIST:strl#" + std::to_string(s));
        if (!strl || strl->children.size() != 3) {
            ADD_FAILURE() << "stream list";
            continue;
        }
        const riff::Chunk& slot = strl->children[2];
        if (mine.empty()) {
            EXPECT_EQ(riff::fourccText(slot.id), "JUNK") << "a stream without chunks keeps its placeholder";
            continue;
        }
        EXPECT_EQ(riff::fourccText(slot.id), "indx");
        // A 24-byte header plus room for 256 entries of 16 bytes: 24 + 4096 = 4120.
        EXPECT_EQ(slot.size, 4120u);
        const uint64_t d = slot.dataOffset();
        EXPECT_EQ(file.u16(d), 4);     // wLongsPerEntry
        EXPECT_EQ(file.u8(d + 2), 0);  // bIndexSubType
        EXPECT_EQ(file.u8(d + 3), 0);  // bIndexType: index of indexes
        const uint32_t used = file.u32(d + 4);
        EXPECT_EQ(file.u32(d + 8), mine.front()->id);
        EXPECT_EQ(file.u32(d + 12) | file.u32(d + 16) | file.u32(d + 20), 0u);
        EXPECT_GE(used, 1u);
        EXPECT_LE(used, 256u);

        // Runs on across all index chunks of the stream, so entry 0 of the second one continues
        // where the first ended.
        size_t next = 0;
        const std::string ixName = "ix" + riff::fourccText(mine.front()->id).substr(0, 2);
        for (uint32_t i = 0; i < used && i < 256; ++i) {
            const uint64_t e = d + 24 + 16 * uint64_t(i);
            const uint64_t qwOffset = file.u64(e);
            const uint32_t dwSize = file.u32(e + 8);
            const uint32_t dwDuration = file.u32(e + 12);
            EXPECT_EQ(file.text(qwOffset, 4), ixName);
            const uint32_t n = file.u32(qwOffset + 12);
            perStream[size_t(s)].push_back(n);
            // `qwOffset` points at the chunk header, so the size here leaves out the 8 header
            // bytes that `dwSize` includes: 48 against 56 for three entries.
            EXPECT_EQ(file.u32(qwOffset + 4), 24 + 8 * n);
            EXPECT_EQ(dwSize, 32 + 8 * n);
            EXPECT_EQ(file.u16(qwOffset + 8), 2);  // wLongsPerEntry
            EXPECT_EQ(file.u8(qwOffset + 10), 0);
            EXPECT_EQ(file.u8(qwOffset + 11), 1);  // index of chunks
            EXPECT_EQ(file.u32(qwOffset + 16), mine.front()->id);
            const uint64_t base = file.u64(qwOffset + 20);
            EXPECT_EQ(file.u32(qwOffset + 28), 0u);
            uint64_t bytes = 0;
            const auto entries = file.read(qwOffset + 32, size_t(8) * n);
            for (uint32_t j = 0; j < n; ++j, ++next) {
                if (next >= placed.size()) {
                    ADD_FAILURE() << "more index entries than chunks";
                    return perStream;
                }
                const uint32_t dwOffset = uint32_t(entries[8 * j]) | uint32_t(entries[8 * j + 1]) << 8 |
                                          uint32_t(entries[8 * j + 2]) << 16 |
                                          uint32_t(entries[8 * j + 3]) << 24;
                const uint32_t sizeWord = uint32_t(entries[8 * j + 4]) | uint32_t(entries[8 * j + 5]) << 8 |
                                          uint32_t(entries[8 * j + 6]) << 16 |
                                          uint32_t(entries[8 * j + 7]) << 24;
                // Entries point at the chunk's data, while `placed` holds the offset of its
                // header, 8 bytes earlier.
                EXPECT_EQ(base + dwOffset, placed[next]->offset + 8) << "entry " << next;
                EXPECT_EQ(sizeWord & 0x7FFFFFFF, mine[next]->size) << "entry " << next;
                // The top bit marks a chunk that is not a key frame: 0x80000064 is 100 bytes
                // without the key flag.
                EXPECT_EQ((sizeWord & 0x80000000u) == 0, mine[next]->key) << "entry " << next;
                // Stops after the first bad entry instead of reporting every later one. If the
                // counts above already differed, it also returns before `mine[next]` could run
                // past the end.
                if (::testing::Test::HasFailure()) return perStream;
                bytes += sizeWord & 0x7FFFFFFF;
            }
            const DWORD z = sampleSizes[size_t(s)];
            // With a sample size the duration counts samples, so 17640 bytes at 4 each give 4410;
            // with 0 it counts chunks.
            EXPECT_EQ(dwDuration, z ? uint32_t(bytes / z) : n);
        }
        EXPECT_EQ(next, mine.size()) << "every chunk is indexed once";
        for (uint32_t i = used; i < 256; ++i) EXPECT_EQ(file.u64(d + 24 + 16 * uint64_t(i)), 0u);
    }
    return perStream;
}

}  // namespace avitest
