// Writes one OpenDML AVI file: header image, data chunks in RIFF segments of at most the segment
// limit, the legacy and OpenDML indexes, and the final headers. Failures raise MyError,
// MyMemoryError or MyWin32Error; nothing here takes a lock.
#pragma once

#include <avioutput/AVIFormat.h>
#include <avioutput/AVIOutput.h>
#include <avioutput/ChunkIndex.h>
#include <platform/files.h>
#include <platform/wintypes.h>

#include <memory>
#include <vector>

class AVIOutputFile : public AVIOutput {
public:
    static constexpr DWORD kSegmentLimit = 0x7F000000;
    static constexpr int kMaxSegments = 64;
    static constexpr int kMaxAudioStreams = 99;  // two decimal digits in 'NNwb'
    static constexpr DWORD kInitialHeaderImageSize = 65536;
    static constexpr LONGLONG kExtensionStep = 8 * 1024 * 1024;

    AVIOutputFile();
    // Without finalisation the file is cut after its last complete chunk and closed.
    ~AVIOutputFile() override;

    // Replaces the audio stream objects by audioCount new ones and creates the video stream.
    bool initOutputStreams(int audioCount) override;
    // audioCount: 0 (drops the audio streams) or the number of audio stream objects; more than 99
    // audio streams are refused. False without a file when the streams or indexes are not there;
    // MyError when the file cannot be created.
    bool init(const WCHAR* fileName, LONG width, LONG height, BOOL reserved1, int audioCount, LONG reserved2,
              bool interleaved) override;
    // Writes the indexes and final headers and closes the file; true when the file was never created.
    bool finalize() override;
    bool isStreaming() const override { return false; }
    // chunkId: '00dc'/'00db' (video) or 'NNwb' (audio stream NN). One write, no copy; while
    // gathering, the write is deferred (see setGathering).
    void writeIndexedChunk(DWORD chunkId, DWORD flags, const void* data, DWORD size) override;

    // Gathering: chunks are not written at once but collected (without copying) and written
    // together by flushGathered, by any other write, by finalize or by the destructor, and at
    // the latest when kGatherChunks chunks or kGatherBytes bytes are waiting. The caller keeps
    // every gathered chunk's data valid until then. A failed gathered write loses the chunks it
    // held: the file can then only be abandoned, and ends after the last chunk written before.
    static constexpr int kGatherChunks = 256;
    static constexpr DWORD kGatherBytes = 8 * 1024 * 1024;
    void setGathering(bool on);
    void flushGathered();
    DWORD gatheredBytes() const { return gatheredBytes_; }

    // Current write position: the bytes of the file written so far.
    LONGLONG position() const noexcept { return position_; }
    // Number of RIFF segments begun so far (1 after init).
    int segmentCount() const noexcept { return closedSegments_ + (handle_ ? 1 : 0); }

    // Smaller segments, so that tests can reach rollover, the segment limit and the index limit
    // without writing gigabytes. Call before init.
    void setSegmentLimitForTesting(DWORD limit) noexcept { segmentLimit_ = limit; }

    // A stream's standard indexes as finalisation will write them, kept up with every chunk: each
    // takes up to 3072 consecutive chunks that lie within the span of one index.
    struct IndexExtent {
        ULONGLONG chunks = 0;
        ULONGLONG indexes = 0;
        LONGLONG groupBase = 0;
        ULONGLONG groupCount = 0;

        IndexExtent with(LONGLONG offset, ULONGLONG span) const noexcept;
        ULONGLONG bytes() const noexcept { return 8 * chunks + 32 * indexes; }
    };

private:
    struct AudioStreamRecord {
        DWORD strhOffset = 0;
        DWORD strfOffset = 0;
        DWORD superIndexOffset = 0;
        std::unique_ptr<ChunkIndex> index;
        IndexExtent extent;
    };
    struct SuperIndex;

    // Header image
    void imagePut(const void* data, DWORD size);
    DWORD imageChunk(DWORD id, const void* data, DWORD size);
    DWORD imageOpenList(DWORD listType);
    void imageCloseList(DWORD listOffset);
    void imageSuperIndexSlot();

    // File
    [[noreturn]] void raiseWin32(DWORD errorCode) const;
    void seek(LONGLONG target);
    void writeRaw(const void* data, DWORD size);
    void writeRawGathered(const qarn::WriteSegment* parts, int count, DWORD size);
    // Keeps the file extended ahead of what the next `size` bytes need.
    void reserveFor(DWORD size);
    void writeReserved(const void* data, DWORD size);
    bool extendFile(LONGLONG target);
    void rewindTo(LONGLONG target) noexcept;
    void commit() noexcept;
    void gatherChunk(DWORD chunkId, const void* data, DWORD size);

    // Segments and indexes
    void requireAnotherSegment() const;
    void startNextSegment();  // closeRiff, then beginRiff
    void requireIntact() const;
    void beginRiff();
    void closeRiff();
    void writeIdx1();
    void buildSuperIndex(ChunkIndex* index, DWORD chunkId, DWORD sampleSize, SuperIndex& out);
    size_t writeStandardIndex(avi::SuperIndexEntry& entry, const ChunkIndexEntry* entries, size_t count,
                              DWORD chunkId, DWORD sampleSize);
    ULONGLONG standardIndexSpan() const noexcept;
    // Refuses a chunk after which the file could no longer be finalised within 64 segments and 256
    // standard indexes per stream.
    void requireFinalisableWith(const IndexExtent& changed, const IndexExtent* replaced, bool newSegment,
                                LONGLONG cost) const;

    HANDLE handle_ = nullptr;
    LONGLONG position_ = 0;
    LONGLONG segmentAccounted_ = 0;
    LONGLONG moviPos_[kMaxSegments] = {};
    LONGLONG moviSize_[kMaxSegments] = {};
    LONGLONG riffPos_[kMaxSegments] = {};
    LONGLONG riffSize_[kMaxSegments] = {};
    int closedSegments_ = 0;

    DWORD avihOffset_ = 0;
    DWORD videoStrhOffset_ = 0;
    DWORD videoSuperIndexOffset_ = 0;
    DWORD dmlhOffset_ = 0;

    std::unique_ptr<ChunkIndex> idx1_;
    std::unique_ptr<ChunkIndex> videoIndex_;
    IndexExtent videoExtent_;
    std::vector<AudioStreamRecord> audioRecords_;

    std::vector<BYTE> image_;  // grows past its initial size when many streams need it
    DWORD imagePos_ = 0;
    DWORD imageLength_ = 0;

    avi::MainHeader mainHeader_{};
    DWORD segmentLimit_ = kSegmentLimit;
    bool created_ = false;
    LONGLONG allocatedSize_ = 0;
    LONGLONG highestWritten_ = 0;
    LONGLONG completeEnd_ = 0;  // end of the last completely written unit (chunk, index, headers)

    struct ChunkStats {
        DWORD largestGap[2] = {};
        LONGLONG lastChunkPos[2] = {};
        DWORD chunkCount[2] = {};
    } stats_;
    LONGLONG indexReserve_ = 0;
    bool extensionFailed_ = false;
    bool broken_ = false;  // a segment was closed and the next could not be begun
    bool writeLost_ = false;  // a gathered write failed: chunks already indexed are not in the file

    bool gathering_ = false;
    std::vector<qarn::WriteSegment> gathered_;  // header, data, pad per chunk
    std::vector<DWORD> gatheredHeaders_;        // id, size per chunk; reserved, so never moved
    DWORD gatheredBytes_ = 0;
};
