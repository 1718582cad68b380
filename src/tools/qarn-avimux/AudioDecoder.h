// Audio that AVI cannot carry, decoded with libavcodec into the PCM the writer takes.
#pragma once

#include <string>

#include "PacketSource.h"

struct AVCodecContext;
struct AVFrame;
struct AVStream;

namespace avimux {

class AudioDecoder {
public:
    // Throws std::runtime_error naming the stream when there is no decoder or no PCM for its samples.
    AudioDecoder(const AVStream* stream, const std::string& description);
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // The PCM stream as the writer sees it.
    const StreamFormat& Format() const { return format_; }
    // Hands over one packet; null at the end of the input.
    void Send(const AVPacket* packet);
    // The next decoded PCM, times in the stream's time base; false when the decoder needs input.
    bool Receive(PacketPtr& out);

private:
    void Pack(const AVFrame* frame, uint8_t* out) const;
    void Release();

    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    StreamFormat format_;
    int sample_format_ = -1;
    int channels_ = 0;
    int bytes_out_ = 0;  // per sample, as written
    std::string description_;
};

}  // namespace avimux
