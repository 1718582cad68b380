// Where the remuxer's media comes from: demuxed files or the generated test pattern.
#pragma once

#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

#include <platform/dshow.h>

namespace avimux {

constexpr REFERENCE_TIME kNoTime = static_cast<REFERENCE_TIME>(0x8000000000000000ULL);

struct PacketDeleter {
    void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// One stream as the AVI writer filter will see it on its input pin.
struct StreamFormat {
    bool is_video = false;
    GUID majortype{};
    GUID subtype{};
    GUID formattype{};
    std::vector<BYTE> format;  // VIDEOINFOHEADER or WAVEFORMATEX block
    REFERENCE_TIME frame_duration = 0;  // video only
    ULONG sample_size = 0;              // fixed sample size, 0 when variable
    std::string description;            // for messages: "stream #0:1 (mp3)"
    std::string conversion;             // how the stream was changed on the way, for the summary, or empty
};

// A media unit with times in 100 ns units relative to the start of the media.
struct MediaPacket {
    size_t stream = 0;  // index into streams()
    PacketPtr packet;
    REFERENCE_TIME start = kNoTime;
    REFERENCE_TIME stop = kNoTime;
    // The input's own decoding and presentation times, not clamped at the start; kNoTime when absent.
    REFERENCE_TIME dts = kNoTime;
    REFERENCE_TIME pts = kNoTime;
    bool key = false;
};

class PacketSource {
public:
    virtual ~PacketSource() = default;
    virtual const std::vector<StreamFormat>& streams() const = 0;
    // False at the end of the media; throws std::runtime_error with a user-facing text on a read error.
    virtual bool Read(MediaPacket& out) = 0;
    // Length of the media, or 0 when unknown.
    virtual REFERENCE_TIME Duration() const = 0;
};

}  // namespace avimux
