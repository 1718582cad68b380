// On-disk structures and four-character codes of RIFF AVI files with OpenDML extensions.
// Field names and order are the documented ones; the layouts are what the file holds.
#pragma once

#include <platform/wintypes.h>

#include <cstdint>

namespace avi {

// A four-character code as stored: its four ASCII bytes in order, read little-endian.
constexpr DWORD fourcc(const char (&s)[5]) noexcept {
    return DWORD(BYTE(s[0])) | DWORD(BYTE(s[1])) << 8 | DWORD(BYTE(s[2])) << 16 | DWORD(BYTE(s[3])) << 24;
}

constexpr DWORD kFlagHasIndex = 0x10;
constexpr DWORD kFlagIsInterleaved = 0x100;
// Chunk flag of writeIndexedChunk and of 'idx1' entries.
constexpr DWORD kKeyFrame = 0x10;
// Bit 31 of an index size word: the chunk is not a key frame.
constexpr DWORD kNotKeyFrameBit = 0x80000000u;

constexpr DWORD kSuperIndexSlotSize = 4120;  // data bytes of an 'indx' or its 'JUNK' placeholder
constexpr int kSuperIndexEntries = 256;
constexpr int kStandardIndexMaxEntries = 3072;  // chunks covered by one 'ix##'

#pragma pack(push, 1)
struct MainHeader {  // 'avih'
    DWORD dwMicroSecPerFrame;
    DWORD dwMaxBytesPerSec;
    DWORD dwPaddingGranularity;
    DWORD dwFlags;
    DWORD dwTotalFrames;
    DWORD dwInitialFrames;
    DWORD dwStreams;
    DWORD dwSuggestedBufferSize;
    DWORD dwWidth;
    DWORD dwHeight;
    DWORD dwReserved[4];
};

struct FrameRect {
    SHORT left;
    SHORT top;
    SHORT right;
    SHORT bottom;
};

struct StreamHeader {  // 'strh'
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    WORD wPriority;
    WORD wLanguage;
    DWORD dwInitialFrames;
    DWORD dwScale;
    DWORD dwRate;
    DWORD dwStart;
    DWORD dwLength;
    DWORD dwSuggestedBufferSize;
    DWORD dwQuality;
    DWORD dwSampleSize;
    FrameRect rcFrame;
};

struct LegacyIndexEntry {  // one 'idx1' entry
    DWORD dwChunkId;
    DWORD dwFlags;
    DWORD dwChunkOffset;
    DWORD dwChunkLength;
};

struct SuperIndexHeader {  // the first 32 bytes of 'indx'
    DWORD fcc;
    DWORD cb;
    WORD wLongsPerEntry;
    BYTE bIndexSubType;
    BYTE bIndexType;
    DWORD nEntriesInUse;
    DWORD dwChunkId;
    DWORD dwReserved[3];
};

struct SuperIndexEntry {
    ULONGLONG qwOffset;
    DWORD dwSize;
    DWORD dwDuration;
};

struct StandardIndexHeader {  // the first 32 bytes of 'ix##'
    DWORD fcc;
    DWORD cb;
    WORD wLongsPerEntry;
    BYTE bIndexSubType;
    BYTE bIndexType;
    DWORD nEntriesInUse;
    DWORD dwChunkId;
    ULONGLONG qwBaseOffset;
    DWORD dwReserved;
};

struct StandardIndexEntry {
    DWORD dwOffset;
    DWORD dwSize;
};
#pragma pack(pop)

static_assert(sizeof(MainHeader) == 56);
static_assert(sizeof(StreamHeader) == 56);
static_assert(sizeof(LegacyIndexEntry) == 16);
static_assert(sizeof(SuperIndexHeader) == 32);
static_assert(sizeof(SuperIndexEntry) == 16);
static_assert(sizeof(StandardIndexHeader) == 32);
static_assert(sizeof(StandardIndexEntry) == 8);
static_assert(sizeof(SuperIndexHeader) + kSuperIndexEntries * sizeof(SuperIndexEntry) ==
              kSuperIndexSlotSize + 8);

}  // namespace avi
