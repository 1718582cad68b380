// Shared by the AVI file writer tests: stream set-ups as the muxer writer fills them, a scratch
// directory, the record of what a test wrote, and the layout checks of finished files.
#pragma once

#include <avioutput/AVIOutputFile.h>
#include <platform/wintypes.h>
#include <platform/wtext.h>
#include <riffwalker/riff.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace avitest {

struct VideoSpec {
    DWORD compression = avi::fourcc("XVID");
    LONG width = 16;
    LONG height = 16;
    WORD bitCount = 24;
    DWORD rate = 25000;  // frames per `scale` seconds
    DWORD scale = 1000;
    DWORD formatSize = 40;  // BITMAPINFOHEADER plus extra bytes
};

struct AudioSpec {
    WORD formatTag = 1;
    WORD channels = 1;
    DWORD samplesPerSec = 8000;
    DWORD avgBytesPerSec = 16000;
    WORD blockAlign = 2;
    WORD bitsPerSample = 16;
    DWORD formatSize = 18;  // WAVEFORMATEX plus cbSize bytes
};

// The headers and formats that the muxer writer puts into the stream objects before init.
void setupVideo(AVIVideoOutputStream& video, const VideoSpec& shape);
void setupAudio(AVIAudioOutputStream& audio, const AudioSpec& shape);
std::vector<BYTE> videoFormatBytes(const VideoSpec& shape);
std::vector<BYTE> audioFormatBytes(const AudioSpec& shape);

qarn::wstring widePath(const std::filesystem::path& path);

// A fresh directory under the system's temporary directory, removed with its files.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag);
    ~ScratchDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Deterministic chunk payloads: byte i of chunk `serial` is a function of both.
std::vector<BYTE> payload(uint32_t serial, DWORD size);
bool isPayload(const std::vector<uint8_t>& bytes, uint32_t serial);

struct WrittenChunk {
    DWORD id;
    DWORD size;
    bool key;
    uint32_t serial;
};

// Opens a file the way the muxer writer does: streams, headers, formats, init.
struct Writer {
    std::unique_ptr<AVIOutputFile> file;
    std::vector<WrittenChunk> chunks;
    uint32_t nextSerial = 0;

    Writer(const std::filesystem::path& path, const VideoSpec& video, const std::vector<AudioSpec>& audio,
           DWORD segmentLimit = 0);
    // stream 0 = video, k = audio stream k.
    void write(int stream, DWORD size, bool key = true);
    bool finalize() { return file->finalize(); }
};

struct FileChunk {
    DWORD id;
    DWORD size;
    uint64_t offset;  // header position
};

// Every data chunk of every 'movi' list in file order, standard-index chunks left out.
std::vector<FileChunk> dataChunks(const riff::File& file, const std::vector<riff::Chunk>& top);

// Checks an OpenDML file against what was written: per stream, the 'indx' entries lead to 'ix##'
// chunks whose entries, in order, resolve (qwBaseOffset + dwOffset) to the data of every chunk of
// that stream, with the right sizes, key flags and durations. Adds gtest failures; returns the
// number of entries of each standard index per stream.
std::vector<std::vector<uint32_t>> checkOpenDmlIndexes(const riff::File& file,
                                                       const std::vector<riff::Chunk>& top,
                                                       const std::vector<WrittenChunk>& written, int streams,
                                                       const std::vector<DWORD>& sampleSizes);

}  // namespace avitest
