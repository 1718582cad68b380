// An AVI writer with its stream objects: one video stream and an ordered list of audio streams.
#pragma once

#include <avioutput/AVIAudioOutputStream.h>
#include <avioutput/AVIVideoOutputStream.h>
#include <platform/wintypes.h>

#include <memory>
#include <vector>

class AVIOutput {
public:
    AVIOutput() noexcept;
    AVIOutput(const AVIOutput&) = delete;
    AVIOutput& operator=(const AVIOutput&) = delete;
    // Deletes the audio streams, then the video stream.
    virtual ~AVIOutput();

    virtual bool initOutputStreams(int audioCount) = 0;
    // fileName: UTF-16 path. reserved1 and reserved2 carry no meaning.
    virtual bool init(const WCHAR* fileName, LONG width, LONG height, BOOL reserved1, int audioCount,
                      LONG reserved2, bool interleaved) = 0;
    virtual bool finalize() = 0;
    // Always false: this writer never hands data to a consumer while it writes.
    virtual bool isStreaming() const = 0;
    // flags: avi::kKeyFrame marks a key frame; size: data bytes.
    virtual void writeIndexedChunk(DWORD chunkId, DWORD flags, const void* data, DWORD size) = 0;

    AVIVideoOutputStream* getVideoOutput() noexcept { return video_.get(); }
    // Zero-based: audio stream object i is AVI stream i + 1. Null when absent.
    AVIAudioOutputStream* getAudioOutput(int i) noexcept;
    int audioStreamCount() const noexcept { return int(audio_.size()); }

protected:
    std::unique_ptr<AVIVideoOutputStream> video_;
    std::vector<std::unique_ptr<AVIAudioOutputStream>> audio_;
};
