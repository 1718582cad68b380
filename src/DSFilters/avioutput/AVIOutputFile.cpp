/*
 * Writes an AVI file as a chain of RIFF segments. init writes a header image that stays in memory,
 * writeIndexedChunk appends and indexes chunks, and finalize adds the indexes, rewrites the image
 * and patches the segment sizes. The streams must exist before init. position_ is the logical end
 * of the data; while chunks are gathered it runs ahead of the file pointer by gatheredBytes_.
 * completeEnd_ marks the end of the last whole piece, where the destructor cuts an unfinished
 * file.
 */
#include <avioutput/AVIOutputFile.h>
#include <avioutput/MyError.h>
#include <avioutput/MyMemoryError.h>
#include <avioutput/MyWin32Error.h>
#include <platform/windows.h>

#include <algorithm>
#include <cstring>
#include <new>

using avi::fourcc;

namespace {
constexpr const char* kClassName = "AVIOutput";
constexpr ULONGLONG k4GiB = 1ull << 32;

struct ChunkHeader {
    DWORD id;
    DWORD size;
};

void putLE32(BYTE* p, DWORD v) {
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
    p[2] = BYTE(v >> 16);
    p[3] = BYTE(v >> 24);
}
DWORD getLE32(const BYTE* p) {
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

// Stream number of a data chunk identifier ("NN.."), or -1 when its first two characters are no digits.
int streamNumberOf(DWORD chunkId) {
    // The first character sits in the low byte, so "12wb" gives 1 * 10 + 2 = 12.
    const int c0 = int(chunkId & 0xFF) - '0';
    const int c1 = int((chunkId >> 8) & 0xFF) - '0';
    if (c0 < 0 || c0 > 9 || c1 < 0 || c1 > 9) return -1;
    return c0 * 10 + c1;
}
DWORD chunkTypeOf(DWORD chunkId) {
    return chunkId >> 16;
}
constexpr DWORD kTypeDb = DWORD('d') | DWORD('b') << 8;
constexpr DWORD kTypeDc = DWORD('d') | DWORD('c') << 8;
constexpr DWORD kTypeWb = DWORD('w') | DWORD('b') << 8;
}  // namespace

// Laid out as a complete chunk with its own id and size, so that finalize can copy it over a whole
// 'JUNK' slot of the image.
struct AVIOutputFile::SuperIndex {
    avi::SuperIndexHeader header{};
    avi::SuperIndexEntry entries[avi::kSuperIndexEntries]{};
};

AVIOutputFile::AVIOutputFile() : image_(kInitialHeaderImageSize, 0) {}

AVIOutputFile::~AVIOutputFile() {
    idx1_.reset();
    audioRecords_.clear();
    videoIndex_.reset();
    image_.clear();
    // The gathered segments point into the caller's buffers, so those must still be valid here if
    // a batch is pending. A failed flush is swallowed because a destructor must not throw;
    // completeEnd_ then still leaves the batch out.
    if (handle_ && gatheredBytes_ && !writeLost_ && !broken_) {
        // What was gathered was acknowledged to the caller: it goes out before the cut.
        try {
            flushGathered();
        } catch (...) {
        }
    }
    if (handle_) {
        // Abandoned: drop the pre-extended space and any chunk that was not written completely.
        LONG high = LONG(completeEnd_ >> 32);
        // A low word of 0xFFFFFFFF can be a valid position, so only the last error, cleared first,
        // tells failure from success. When positioning failed the cut is skipped, because
        // SetEndOfFile would cut wherever the pointer happens to be.
        SetLastError(NO_ERROR);
        const DWORD low = SetFilePointer(handle_, LONG(DWORD(completeEnd_)), &high, FILE_BEGIN);
        if (low != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR) SetEndOfFile(handle_);
        CloseHandle(handle_);
        handle_ = nullptr;
    }
}

bool AVIOutputFile::initOutputStreams(int audioCount) {
    // Has to run before init, which accepts only the number of audio streams made here, or 0,
    // which drops them.
    audio_.clear();
    for (int i = 0; i < audioCount; ++i) audio_.push_back(std::make_unique<AVIAudioOutputStream>(this));
    video_ = std::make_unique<AVIVideoOutputStream>(this);
    return true;
}

// ---- header image ----

void AVIOutputFile::imagePut(const void* data, DWORD size) {
    const size_t end = size_t(imagePos_) + size;
    // Growing can move the image, which is why the helpers below return offsets into it and not
    // pointers.
    if (end > image_.size()) image_.resize(std::max(end, image_.size() * 2), 0);
    if (size) std::memcpy(image_.data() + imagePos_, data, size);
    imagePos_ = DWORD(end);
    imageLength_ = std::max(imageLength_, imagePos_);
}

DWORD AVIOutputFile::imageChunk(DWORD id, const void* data, DWORD size) {
    const DWORD offset = imagePos_;
    const ChunkHeader header{id, size};
    imagePut(&header, sizeof header);
    imagePut(data, size);
    // The size field leaves out the pad byte: 5 bytes of data store size 5 but take 8 + 6 = 14
    // bytes, so the next chunk starts at an even offset.
    if (size & 1) {
        const BYTE pad = 0;
        imagePut(&pad, 1);
    }
    return offset;
}

DWORD AVIOutputFile::imageOpenList(DWORD listType) {
    const DWORD offset = imagePos_;
    // The size stays 0 until imageCloseList gets the returned offset.
    const DWORD words[3] = {fourcc("LIST"), 0, listType};
    imagePut(words, sizeof words);
    return offset;
}

void AVIOutputFile::imageCloseList(DWORD listOffset) {
    // The size counts what follows the size field, the list type included: a list holding one
    // 56-byte chunk spans 12 + 8 + 56 = 76 bytes and gets 68.
    putLE32(image_.data() + listOffset + 4, imagePos_ - listOffset - 8);
}

void AVIOutputFile::imageSuperIndexSlot() {
    // Keeps room for a super index that is known only at the end. Readers skip 'JUNK', so a file
    // with one segment can leave the slot as it is.
    static const BYTE zeros[avi::kSuperIndexSlotSize] = {};
    imageChunk(fourcc("JUNK"), zeros, avi::kSuperIndexSlotSize);
}

// ---- init ----

bool AVIOutputFile::init(const WCHAR* fileName, LONG width, LONG height, BOOL, int audioCount, LONG,
                         bool interleaved) {
    // One object writes one file: a second call is refused, also after finalize and after an init
    // that threw with the file already open.
    if (handle_ || created_) return false;
    if (audioCount < 0) return false;
    if (audioCount == 0) {
        audio_.clear();
    } else if (size_t(audioCount) != audio_.size()) {
        return false;
    }
    if (audio_.size() > size_t(kMaxAudioStreams)) return false;
    for (const auto& a : audio_)
        if (!a) return false;
    if (!video_) return false;

    idx1_.reset(new (std::nothrow) ChunkIndex);
    videoIndex_.reset(new (std::nothrow) ChunkIndex);
    if (!idx1_ || !videoIndex_) return false;
    audioRecords_.clear();
    audioRecords_.resize(audio_.size());
    for (auto& r : audioRecords_) {
        r.index.reset(new (std::nothrow) ChunkIndex);
        if (!r.index) return false;
    }

    avi::StreamHeader& vh = video_->header();
    mainHeader_ = avi::MainHeader{};
    // The video header must be filled in before init. Scale over rate becomes microseconds,
    // rounded by MulDiv: 1001 / 30000 gives 33367.
    mainHeader_.dwMicroSecPerFrame = DWORD(MulDiv(int(vh.dwScale), 1000000, int(vh.dwRate)));
    mainHeader_.dwFlags = avi::kFlagHasIndex | (interleaved ? avi::kFlagIsInterleaved : 0);
    mainHeader_.dwTotalFrames = vh.dwLength;
    mainHeader_.dwStreams = DWORD(audio_.size() + 1);
    mainHeader_.dwWidth = DWORD(width);
    mainHeader_.dwHeight = DWORD(height);

    // CREATE_ALWAYS empties an existing file, so the checks above come first: a refused call
    // leaves that file alone.
    HANDLE h = CreateFileW(fileName, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) throw MyError("AVIOutputFile::_init - error opening file");
    handle_ = h;

    imagePos_ = 0;
    imageLength_ = 0;
    const DWORD riff[3] = {fourcc("RIFF"), 0, fourcc("AVI ")};
    imagePut(riff, sizeof riff);
    const DWORD hdrl = imageOpenList(fourcc("hdrl"));
    avihOffset_ = imageChunk(fourcc("avih"), &mainHeader_, sizeof mainHeader_);

    DWORD strl = imageOpenList(fourcc("strl"));
    videoStrhOffset_ = imageChunk(fourcc("strh"), &vh, sizeof vh);
    imageChunk(fourcc("strf"), video_->format(), video_->format() ? video_->formatSize() : 0);
    videoSuperIndexOffset_ = imagePos_;
    imageSuperIndexSlot();
    imageCloseList(strl);
    // The image now holds the caller's value. From here on the field grows to the size of the
    // largest chunk written, and finalize copies it back into the image.
    vh.dwSuggestedBufferSize = 0;

    for (size_t i = 0; i < audio_.size(); ++i) {
        AVIAudioOutputStream& a = *audio_[i];
        AudioStreamRecord& r = audioRecords_[i];
        strl = imageOpenList(fourcc("strl"));
        r.strhOffset = imageChunk(fourcc("strh"), &a.header(), sizeof(avi::StreamHeader));
        r.strfOffset = imageChunk(fourcc("strf"), a.format(), a.format() ? a.formatSize() : 0);
        r.superIndexOffset = imagePos_;
        imageSuperIndexSlot();
        imageCloseList(strl);
        a.header().dwSuggestedBufferSize = 0;
    }

    const DWORD odml = imageOpenList(fourcc("odml"));
    static const BYTE dmlh[248] = {};
    dmlhOffset_ = imageChunk(fourcc("dmlh"), dmlh, sizeof dmlh);
    imageCloseList(odml);
    imageCloseList(hdrl);

    // Fills up to a 2048-byte boundary, counting the 8 bytes of the 'JUNK' header: at position
    // 2100, 2108 % 2048 is 60, so 1988 bytes of fill end the image at 4096.
    const DWORD junk = (2048 - (imagePos_ + 8) % 2048) % 2048;
    if (junk) {
        std::vector<BYTE> fill(junk, 0);
        if (junk > 80) fill[0] = 0x20;
        imageChunk(fourcc("JUNK"), fill.data(), junk);
    }

    seek(0);
    writeRaw(image_.data(), imageLength_);
    position_ = imageLength_;
    commit();
    beginRiff();

    DWORD high = 0;
    // beginRiff may already have extended the file, so the real size is asked for. The fallback of
    // 0 makes the next reservation extend again.
    SetLastError(NO_ERROR);
    const DWORD low = GetFileSize(handle_, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        allocatedSize_ = 0;
    } else {
        allocatedSize_ = LONGLONG(ULONGLONG(high) << 32 | low);
    }
    created_ = true;
    return true;
}

// ---- file ----

void AVIOutputFile::raiseWin32(DWORD errorCode) const {
    throw MyWin32Error("%s: %%s", errorCode, kClassName);
}

void AVIOutputFile::seek(LONGLONG target) {
    // Gathered chunks belong at the current file pointer, so they must go out before it moves.
    flushGathered();
    LONG high = LONG(target >> 32);
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(handle_, LONG(DWORD(target)), &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER) {
        const DWORD error = GetLastError();
        if (error != NO_ERROR) raiseWin32(error);
    }
    position_ = target;
}

void AVIOutputFile::rewindTo(LONGLONG target) noexcept {
    // Serves the failure paths, so it neither throws nor flushes. Bytes past the target stay in
    // the file until they are overwritten or cut off.
    LONG high = LONG(target >> 32);
    SetFilePointer(handle_, LONG(DWORD(target)), &high, FILE_BEGIN);
    position_ = target;
}

void AVIOutputFile::writeRaw(const void* data, DWORD size) {
    const qarn::WriteSegment part{data, size};
    writeRawGathered(&part, 1, size);
}

void AVIOutputFile::writeRawGathered(const qarn::WriteSegment* parts, int count, DWORD size) {
    // position_ already counts the gathered chunks, so a direct write has to come after them in
    // the file too.
    flushGathered();
    DWORD written = 0;
    if (!qarn::WriteFileGather(handle_, parts, count, &written) || written != size) {
        DWORD error = GetLastError();
        if (error == NO_ERROR) error = ERROR_WRITE_FAULT;  // a short write that reported success
        // Keep the file pointer where the position says, whatever part of the data went out.
        if (written) rewindTo(position_);
        raiseWin32(error);
    }
    position_ += size;
    highestWritten_ = std::max(highestWritten_, position_);
}

void AVIOutputFile::writeReserved(const void* data, DWORD size) {
    reserveFor(size);
    writeRaw(data, size);
}

void AVIOutputFile::reserveFor(DWORD size) {
    if (!extensionFailed_) {
        // Extends in whole steps and keeps at least one spare step past the end: with step S and
        // an end of 2.5 S the target is 4 S. When the file cannot be extended this is no error
        // here; later calls stop trying and the write itself decides.
        const LONGLONG end = indexReserve_ + position_ + size;
        if (end > allocatedSize_ - kExtensionStep) {
            const LONGLONG target =
                (end + kExtensionStep + kExtensionStep - 1) / kExtensionStep * kExtensionStep;
            if (!extendFile(target)) extensionFailed_ = true;
        }
    }
}

bool AVIOutputFile::extendFile(LONGLONG target) {
    if (target < allocatedSize_) return true;
    // SetEndOfFile works at the file pointer, so the pointer travels to the target and back. The
    // first seek also flushes a pending batch at its proper place.
    const LONGLONG here = position_;
    seek(target);
    const bool ok = SetEndOfFile(handle_) != FALSE;
    try {
        seek(here);
    } catch (...) {
        position_ = here;  // the data position is unchanged whatever the file pointer did
        throw;
    }
    if (ok) allocatedSize_ = target;
    return ok;
}

void AVIOutputFile::commit() noexcept {
    // Gathered chunks are complete only once they are in the file.
    completeEnd_ = std::max(completeEnd_, position_ - LONGLONG(gatheredBytes_));
}

void AVIOutputFile::setGathering(bool on) {
    if (!on) flushGathered();
    gathering_ = on;
    if (on) {
        // gathered_ holds pointers into gatheredHeaders_, so that vector must not reallocate while
        // a batch is pending. Room for two words per chunk is reserved up front, and gatherChunk
        // flushes before it would be exceeded.
        gathered_.reserve(3 * kGatherChunks);
        gatheredHeaders_.reserve(2 * kGatherChunks);
    }
}

void AVIOutputFile::gatherChunk(DWORD chunkId, const void* data, DWORD size) {
    // The data is queued by pointer, not copied: the caller's buffer must stay valid and unchanged
    // until the next flush. position_ advances at once, so offsets come out as if the chunk were
    // written. 1001 bytes count as 8 + 1001 + 1 = 1010.
    const DWORD total = DWORD(sizeof(ChunkHeader)) + size + (size & 1);
    if (gatheredHeaders_.size() >= 2 * size_t(kGatherChunks) ||
        (gatheredBytes_ && total > kGatherBytes - gatheredBytes_))
        flushGathered();
    static const BYTE pad = 0;
    gatheredHeaders_.push_back(chunkId);
    gatheredHeaders_.push_back(size);
    gathered_.push_back({&gatheredHeaders_[gatheredHeaders_.size() - 2], DWORD(sizeof(ChunkHeader))});
    gathered_.push_back({data, size});
    gathered_.push_back({&pad, size & 1});
    gatheredBytes_ += total;
    position_ += total;
}

void AVIOutputFile::flushGathered() {
    if (!gatheredBytes_) return;
    const DWORD bytes = gatheredBytes_;
    DWORD written = 0;
    const bool ok =
        qarn::WriteFileGather(handle_, gathered_.data(), int(gathered_.size()), &written) != FALSE &&
        written == bytes;
    DWORD error = ok ? NO_ERROR : GetLastError();
    // The batch is emptied before a failure is raised, so that a later seek or the destructor does
    // not send it again.
    gathered_.clear();
    gatheredHeaders_.clear();
    gatheredBytes_ = 0;
    if (!ok) {
        if (error == NO_ERROR) error = ERROR_WRITE_FAULT;
        // The chunks are indexed and counted already; the file cannot be finalised with them
        // missing, so it is only cut after the last complete chunk before them.
        writeLost_ = true;
        rewindTo(position_ - bytes);
        raiseWin32(error);
    }
    highestWritten_ = std::max(highestWritten_, position_);
    commit();
}

// ---- segments ----

void AVIOutputFile::requireAnotherSegment() const {
    // The open segment has index closedSegments_, so the next one has closedSegments_ + 1, which
    // must stay below kMaxSegments.
    if (closedSegments_ + 1 >= kMaxSegments)
        throw MyError("%s: Exceeded maximum RIFF count (%d)", kClassName, kMaxSegments);
}

void AVIOutputFile::beginRiff() {
    const int c = closedSegments_;
    if (c >= kMaxSegments) throw MyError("%s: Exceeded maximum RIFF count (%d)", kClassName, kMaxSegments);
    const LONGLONG start = position_;
    try {
        // The first RIFF header is already in the image, so only its 'movi' list is opened here.
        // Later segments start with 24 bytes: a RIFF header and a list header. The sizes are
        // placeholders until finalize patches them.
        if (c == 0) {
            riffPos_[0] = 0;
            moviPos_[0] = position_;
            const DWORD movi[3] = {fourcc("LIST"), 0x7FFFFFFF, fourcc("movi")};
            writeReserved(movi, sizeof movi);
        } else {
            riffPos_[c] = position_;
            const DWORD avix[6] = {fourcc("RIFF"), 0x7F000000, fourcc("AVIX"),
                                   fourcc("LIST"), 0x7F000000, fourcc("movi")};
            writeReserved(avix, sizeof avix);
            // Back over id, size and list type to the start of the LIST header, the same point
            // that moviPos_[0] names.
            moviPos_[c] = position_ - 12;
        }
    } catch (...) {
        rewindTo(start);
        throw;
    }
    commit();
}

void AVIOutputFile::startNextSegment() {
    // If this throws, closedSegments_ has not moved and the current segment still counts as open,
    // so broken_ is not set.
    closeRiff();
    try {
        beginRiff();
    } catch (...) {
        // The previous segment is closed (for the first one, 'idx1' is written) but no other is
        // open: nothing more can be appended. The destructor keeps what is complete.
        broken_ = true;
        throw;
    }
}

void AVIOutputFile::requireIntact() const {
    if (broken_) throw MyError("%s: the file cannot be continued after a failed segment start", kClassName);
    if (writeLost_) throw MyError("%s: the file cannot be continued after a failed write", kClassName);
}

void AVIOutputFile::closeRiff() {
    const int c = closedSegments_;
    if (c >= kMaxSegments) throw MyError("%s: Exceeded maximum RIFF count (%d)", kClassName, kMaxSegments);
    // Both sizes leave out the 8 bytes of id and size. The 'movi' size is taken before writeIdx1
    // because 'idx1' follows the list but still lies inside the RIFF.
    moviSize_[c] = position_ - moviPos_[c] - 8;
    if (c == 0) {
        mainHeader_.dwTotalFrames = video_->frameCount();
        if (idx1_) writeIdx1();
    }
    riffSize_[c] = position_ - riffPos_[c] - 8;
    ++closedSegments_;
    segmentAccounted_ = 0;
}

void AVIOutputFile::writeIdx1() {
    const size_t n = idx1_->size();
    // The chunk's size field has 32 bits.
    if (ULONGLONG(n) * sizeof(avi::LegacyIndexEntry) > 0xFFFFFFFFull) throw MyMemoryError();
    std::vector<avi::LegacyIndexEntry> entries;
    try {
        entries.reserve(n);
    } catch (const std::bad_alloc&) {
        throw MyMemoryError();
    }
    // Offsets count from the list type of the first 'movi' list: the first chunk, 12 bytes after
    // the list start, has offset 4.
    idx1_->forEach([&](const ChunkIndexEntry& e) {
        entries.push_back({e.chunkId, e.isKeyFrame() ? avi::kKeyFrame : 0u, DWORD(e.offset), e.size()});
    });
    const LONGLONG start = position_;
    try {
        const ChunkHeader header{fourcc("idx1"), DWORD(n * sizeof(avi::LegacyIndexEntry))};
        writeReserved(&header, sizeof header);
        writeReserved(entries.data(), header.size);
    } catch (...) {
        rewindTo(start);
        throw;
    }
    commit();
    // A null idx1_ also marks the first segment as over: later chunks get no entry here and are
    // not charged for one. It is dropped only after the write succeeded, so a failed close keeps
    // the entries.
    idx1_.reset();
}

// ---- chunks ----

void AVIOutputFile::writeIndexedChunk(DWORD chunkId, DWORD flags, const void* data, DWORD size) {
    // Find the stream before anything is written, so that a bad identifier changes nothing.
    const int stream = streamNumberOf(chunkId);
    const DWORD type = chunkTypeOf(chunkId);
    AVIOutputStream* target = nullptr;
    ChunkIndex* streamIndex = nullptr;
    const char* addError = nullptr;
    if (type == kTypeDb || type == kTypeDc) {
        target = video_.get();
        streamIndex = videoIndex_.get();
        addError = "%s error: couldn't add video chunk to index";
    } else {
        addError = "%s error: couldn't add audio chunk to index";
        // Stream 0 is the video, so audio stream 1 uses element 0 of both vectors.
        if (type == kTypeWb && stream >= 1 && size_t(stream) <= audioRecords_.size()) {
            target = audio_[size_t(stream - 1)].get();
            streamIndex = audioRecords_[size_t(stream - 1)].index.get();
        }
    }
    if (!target || !streamIndex) throw MyError(addError, kClassName);
    requireIntact();

    // The chunk, 8 bytes of its standard-index entry, and in the first segment its 16-byte 'idx1'
    // entry, so that the first RIFF keeps its legacy index within the limit as well.
    const LONGLONG ownCost = LONGLONG(size) + (size & 1) + 16;
    const bool newSegment = segmentAccounted_ + ownCost + (idx1_ ? 16 : 0) > LONGLONG(segmentLimit_);
    // A 1001-byte chunk costs 1001 + 1 + 16 = 1018, and 1034 while 'idx1' is kept. A chunk that
    // opens a new segment pays no 'idx1' entry, since closing the first segment ends that index.
    const LONGLONG cost = ownCost + (idx1_ && !newSegment ? 16 : 0);
    if (newSegment) requireAnotherSegment();
    // A new segment puts its 24 bytes of headers before the chunk.
    const LONGLONG p = position_ + (newSegment ? 24 : 0);
    IndexExtent* extent =
        streamIndex == videoIndex_.get() ? &videoExtent_ : &audioRecords_[size_t(stream - 1)].extent;
    const IndexExtent grown = extent->with(p - moviPos_[0] - 8, standardIndexSpan());
    // A chunk whose indexes could not be written at the end is refused here, while nothing has
    // changed yet. grown is stored only once the chunk has been accepted.
    requireFinalisableWith(grown, extent, newSegment, cost);

    const ChunkStats savedStats = stats_;
    // Kind 0 is stream "00"; streams from "01" up share kind 1. The comparison works on the two
    // characters as a little-endian word.
    const int kind = (chunkId & 0xFFFF) <= (fourcc("00  ") & 0xFFFF) ? 0 : 1;
    const DWORD gap = DWORD(p - stats_.lastChunkPos[kind]);
    if (LONG(gap) > LONG(stats_.largestGap[kind])) stats_.largestGap[kind] = gap;
    ++stats_.chunkCount[kind];

    // Estimates the standard indexes still to be written. w is how many entries one index can hold
    // if chunks lie g bytes apart: a gap of 2 MiB gives 2048, so 5000 chunks need 3 indexes, and
    // the reserve is 96 + 80000 + 8 = 80104 bytes. g has 32 bits, so w is at least 1.
    ULONGLONG blocks = 0;
    for (int k = 0; k < 2; ++k) {
        if (const DWORD g = stats_.largestGap[k]) {
            const ULONGLONG w = std::min<ULONGLONG>(k4GiB / g, avi::kStandardIndexMaxEntries);
            blocks += (stats_.chunkCount[k] + w - 1) / w;
        }
    }
    indexReserve_ = LONGLONG(32 * blocks + 16 * (ULONGLONG(stats_.chunkCount[0]) + stats_.chunkCount[1]) + 8);

    // Rounds down to a multiple of 2048, which takes at most 2047 of the 6166 added, so at least
    // 4119 bytes remain past the chunk and the reserve. A sum of 10000 gives 14336.
    const LONGLONG need = (p + size + indexReserve_ + 6166) & ~LONGLONG(2047);
    bool fits = false;
    try {
        // Unlike in reserveFor, failing to extend is an error here. It comes before any segment or
        // index is touched, so only the statistics need restoring.
        fits = extendFile(need);
    } catch (...) {
        stats_ = savedStats;
        throw;
    }
    if (!fits) {
        stats_ = savedStats;
        throw MyError("Not enough disk space to write additional data.");
    }
    stats_.lastChunkPos[kind] = p;

    if (newSegment) {
        try {
            startNextSegment();
        } catch (...) {
            stats_ = savedStats;
            throw;
        }
    }

    const LONGLONG chunkStart = position_;
    // Chunks of later segments also count from the first 'movi' list, so offsets can pass 4 GiB;
    // the standard indexes store them relative to a 64-bit base.
    const LONGLONG offset = position_ - moviPos_[0] - 8;
    const bool keyFrame = (flags & avi::kKeyFrame) != 0;
    const DWORD savedSuggested = target->header().dwSuggestedBufferSize;
    bool inStreamIndex = false;
    bool inIdx1 = false;
    try {
        // The index entries are made before the write: a failed add then leaves no unindexed chunk
        // in the file, and a failed write is undone with removeLast.
        if (size > target->header().dwSuggestedBufferSize) target->header().dwSuggestedBufferSize = size;
        if (!streamIndex->add(offset, chunkId, size, keyFrame)) throw MyError(addError, kClassName);
        inStreamIndex = true;
        if (idx1_) {
            if (!idx1_->add(offset, chunkId, size, keyFrame))
                throw MyError("%s error: couldn't add chunk to index", kClassName);
            inIdx1 = true;
        }

        // Header, data and pad go out in one gathered write: no copy, one system call where the
        // platform can.
        const ChunkHeader header{chunkId, size};
        const BYTE pad = 0;
        const qarn::WriteSegment parts[] = {{&header, sizeof header}, {data, size}, {&pad, size & 1}};
        const DWORD total = DWORD(sizeof header) + size + (size & 1);
        reserveFor(total);
        if (gathering_) {
            gatherChunk(chunkId, data, size);
        } else {
            writeRawGathered(parts, 3, total);
        }
        segmentAccounted_ += cost;
        *extent = grown;
    } catch (...) {
        // A chunk that is not completely in the file is not counted: a later finalisation then
        // indexes only whole chunks and writes its indexes where this chunk began.
        if (inIdx1) idx1_->removeLast();
        if (inStreamIndex) streamIndex->removeLast();
        target->header().dwSuggestedBufferSize = savedSuggested;
        // After a lost batch position_ already stands at the start of that batch, and moving it
        // forward to chunkStart would step over missing data.
        if (position_ != chunkStart && !writeLost_) {
            segmentAccounted_ -= cost;
            rewindTo(chunkStart);
        }
        stats_ = savedStats;
        throw;
    }
    commit();
}

// ---- OpenDML indexes ----

AVIOutputFile::IndexExtent AVIOutputFile::IndexExtent::with(LONGLONG offset, ULONGLONG span) const noexcept {
    // Repeats the grouping of buildSuperIndex one chunk at a time: a new index starts with the
    // first chunk, after a full index, or when the offset lies a whole span past the group's base.
    // It works on a copy, so a refused chunk leaves the extent as it was.
    IndexExtent e = *this;
    if (!e.chunks || e.groupCount == ULONGLONG(avi::kStandardIndexMaxEntries) ||
        ULONGLONG(offset - e.groupBase) >= span) {
        ++e.indexes;
        e.groupBase = offset;
        e.groupCount = 0;
    }
    ++e.groupCount;
    ++e.chunks;
    return e;
}

void AVIOutputFile::requireFinalisableWith(const IndexExtent& changed, const IndexExtent* replaced,
                                           bool newSegment, LONGLONG cost) const {
    const int segment = closedSegments_ + (newSegment ? 1 : 0);
    if (segment == 0) return;  // one segment: 'idx1' only, within the segment's accounting
    if (changed.indexes > ULONGLONG(avi::kSuperIndexEntries))
        throw MyError("Maximum number of extended AVI indices exceeded (%d)\n", avi::kSuperIndexEntries);
    // Before the last segment there is no need to check: an index that does not fit can still move
    // to a new segment in writeStandardIndex.
    if (segment < kMaxSegments - 1) return;
    // The last segment keeps room for every stream's standard indexes.
    ULONGLONG indexes = 0;
    // The extent about to change is recognised by its address and counted with the new chunk
    // included.
    auto add = [&](const IndexExtent& e) { indexes += (&e == replaced ? changed : e).bytes(); };
    add(videoExtent_);
    for (const auto& r : audioRecords_) add(r.extent);
    const LONGLONG accounted = (newSegment ? 0 : segmentAccounted_) + cost;
    if (ULONGLONG(accounted) + indexes > segmentLimit_)
        throw MyError("%s: Exceeded maximum RIFF count (%d)", kClassName, kMaxSegments);
}

ULONGLONG AVIOutputFile::standardIndexSpan() const noexcept {
    // dwOffset = (offset - base) + first movi position + 16 must stay below 2^32.
    return k4GiB - ULONGLONG(moviPos_[0]) - 16;
}

void AVIOutputFile::buildSuperIndex(ChunkIndex* index, DWORD chunkId, DWORD sampleSize, SuperIndex& out) {
    // The header stays zero for a stream without chunks, and finalize tests its entry count.
    if (!index || index->empty()) return;
    std::vector<ChunkIndexEntry> all;
    try {
        all = index->takeAll();
    } catch (const std::bad_alloc&) {
        throw MyMemoryError();
    }
    const size_t m = all.size();

    // Each standard index takes as many of the following entries as lie within its span, up to
    // 3072: the fewest indexes, and the same grouping that the chunk writer keeps up with.
    const size_t groupSize = avi::kStandardIndexMaxEntries;
    DWORD used = 0;
    for (size_t done = 0; done < m;) {
        if (used == avi::kSuperIndexEntries)
            throw MyError("Maximum number of extended AVI indices exceeded (%d)\n", avi::kSuperIndexEntries);
        done += writeStandardIndex(out.entries[used], all.data() + done, std::min(m - done, groupSize),
                                   chunkId, sampleSize);
        ++used;
    }
    // Each entry has four DWORDs: a 64-bit offset, a size and a duration. Type 0 means an index of
    // indexes.
    out.header =
        avi::SuperIndexHeader{fourcc("indx"), avi::kSuperIndexSlotSize, 4, 0, 0, used, chunkId, {0, 0, 0}};
}

size_t AVIOutputFile::writeStandardIndex(avi::SuperIndexEntry& entry, const ChunkIndexEntry* entries,
                                         size_t count, DWORD chunkId, DWORD sampleSize) {
    // Needs at least one entry, which the caller's loop ensures. The entries must be in rising
    // offset order, because the search below stops at the first one outside the span.
    const LONGLONG base = entries[0].offset;
    const ULONGLONG span = standardIndexSpan();
    size_t n = 1;
    while (n < count && ULONGLONG(entries[n].offset - base) < span) ++n;

    // Each entry takes 8 bytes; the 32 added below are the chunk header and 24 bytes of index
    // header. 100 entries make a chunk of 832 bytes.
    const LONGLONG bytes = LONGLONG(8 * n);
    // A standard index is not split across segments: if it does not fit whole, a new segment is
    // opened for it. Finalisation can therefore add segments.
    if (segmentAccounted_ + bytes + 32 > LONGLONG(segmentLimit_)) {
        requireAnotherSegment();
        startNextSegment();
    }

    // Counted in chunks, or in samples when the stream has a fixed sample size: 17640 bytes at 4
    // bytes a sample give 4410.
    ULONGLONG duration = n;
    if (sampleSize) {
        ULONGLONG total = 0;
        for (size_t i = 0; i < n; ++i) total += entries[i].size();
        duration = total / sampleSize;
    }
    const LONGLONG start = position_;
    try {
        // The id is "ix" plus the stream's two digits, so "01wb" gives "ix01".
        const avi::StandardIndexHeader header{DWORD('i') | DWORD('x') << 8 | (chunkId & 0xFFFF) << 16,
                                              DWORD(bytes + 24),
                                              2,
                                              0,
                                              1,
                                              DWORD(n),
                                              chunkId,
                                              ULONGLONG(base),
                                              0};
        writeReserved(&header, sizeof header);
        // Makes base plus entry offset point at the chunk's data. With the first 'movi' list at
        // 4096, a chunk at 4108 has offset 4; as first entry it stores 4112, and 4 + 4112 = 4116
        // is 8 bytes past its header.
        const DWORD moviBase = DWORD(moviPos_[0]) + 16;
        avi::StandardIndexEntry group[64];
        for (size_t i = 0; i < n;) {
            const size_t k = std::min<size_t>(64, n - i);
            for (size_t j = 0; j < k; ++j, ++i)
                group[j] = {DWORD(entries[i].offset - base) + moviBase, entries[i].sizeWord};
            writeReserved(group, DWORD(k * sizeof group[0]));
        }
    } catch (...) {
        rewindTo(start);
        throw;
    }
    commit();
    // Index chunks count like data: no segment grows past the limit by its indexes.
    segmentAccounted_ += bytes + 32;
    // Filled only after the whole index is written. The offset is that of the index chunk's header
    // in the file, and the size includes that header.
    entry.qwOffset = ULONGLONG(start);
    entry.dwSize = DWORD(bytes + 32);
    entry.dwDuration = DWORD(duration);
    return n;
}

// ---- finalisation ----

bool AVIOutputFile::finalize() {
    // Nothing to do before init has succeeded or after the file was closed by an earlier call.
    if (!created_ || !handle_) return true;
    requireIntact();
    flushGathered();

    // The streams come first, because their finalize sets header fields such as dwSampleSize that
    // the index building below reads.
    if (!video_->finalize()) return false;
    for (auto& a : audio_)
        if (!a->finalize()) return false;

    static_assert(sizeof(SuperIndex) == 8 + avi::kSuperIndexSlotSize, "a super index fills its slot");
    std::vector<SuperIndex> supers;
    try {
        supers.resize(1 + audio_.size());
    } catch (const std::bad_alloc&) {
        throw MyMemoryError();
    }
    // A file that never left its first segment needs no standard indexes: closeRiff writes its
    // 'idx1'.
    if (closedSegments_ >= 1) {
        buildSuperIndex(videoIndex_.get(), video_->chunkId(), video_->header().dwSampleSize, supers[0]);
        for (size_t k = 0; k < audio_.size(); ++k)
            buildSuperIndex(audioRecords_[k].index.get(), AVIAudioOutputStream::chunkIdFor(int(k + 1)),
                            audio_[k]->header().dwSampleSize, supers[k + 1]);
    }
    closeRiff();
    // The file pointer stands at position_ after the last write, so this drops the space that was
    // extended ahead.
    SetEndOfFile(handle_);
    allocatedSize_ = position_;

    mainHeader_.dwSuggestedBufferSize = video_->header().dwSuggestedBufferSize;
    BYTE* image = image_.data();
    // The 8 skips the id and size of the chunk laid out by init; only its contents are replaced.
    std::memcpy(image + avihOffset_ + 8, &mainHeader_, sizeof mainHeader_);
    std::memcpy(image + videoStrhOffset_ + 8, &video_->header(), sizeof(avi::StreamHeader));
    for (size_t k = 0; k < audio_.size(); ++k) {
        const AudioStreamRecord& r = audioRecords_[k];
        std::memcpy(image + r.strhOffset + 8, &audio_[k]->header(), sizeof(avi::StreamHeader));
        // Never past the 'strf' chunk laid out at init, whatever the format became since.
        const DWORD room = getLE32(image + r.strfOffset + 4);
        if (audio_[k]->format())
            std::memcpy(image + r.strfOffset + 8, audio_[k]->format(),
                        std::min(room, audio_[k]->formatSize()));
    }
    putLE32(image + dmlhOffset_ + 8, video_->header().dwLength);
    // closeRiff has counted the last segment by now, so this is the same case in which the super
    // indexes were built above. The copy replaces the slot's 'JUNK' header as well.
    if (closedSegments_ > 1) {
        // A stream without chunks has no standard index and keeps its 'JUNK' slot.
        if (supers[0].header.nEntriesInUse)
            std::memcpy(image + videoSuperIndexOffset_, &supers[0], sizeof(SuperIndex));
        for (size_t k = 0; k < audio_.size(); ++k)
            if (supers[k + 1].header.nEntriesInUse)
                std::memcpy(image + audioRecords_[k].superIndexOffset, &supers[k + 1], sizeof(SuperIndex));
    }

    // The image goes out before the sizes, since it still holds 0 as the first RIFF size and would
    // overwrite the patched value. It ends where the first 'movi' list begins.
    seek(0);
    writeRaw(image, imageLength_);
    for (int i = 0; i < closedSegments_; ++i) {
        DWORD v = DWORD(riffSize_[i]);
        seek(riffPos_[i] + 4);
        writeRaw(&v, sizeof v);
        v = DWORD(moviSize_[i]);
        seek(moviPos_[i] + 4);
        writeRaw(&v, sizeof v);
    }

    // handle_ is cleared before closing, so that the destructor neither cuts the finished file nor
    // closes the handle again, even when the close fails.
    HANDLE h = handle_;
    handle_ = nullptr;
    if (!CloseHandle(h)) throw MyError("AVIOutputFile::finalize() - File closing failed");
    return true;
}
