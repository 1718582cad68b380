/*
 * Encodes silent audio with libavcodec and returns each packet as its own byte copy. The context,
 * frame and packet are held by unique_ptr, so every early return frees them. A failure returns
 * what was gathered so far, which is nothing before the encode loop.
 */
#include "SilenceEncoder.h"

#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace avimux {
namespace {
struct CodecContextDeleter {
    // The free function nulls the pointer it is given, here only the by-value parameter.
    void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
}  // namespace

std::vector<std::vector<uint8_t>> EncodeSilence(int codec_id, int sample_rate, int channels, int64_t bit_rate,
                                                double seconds, int& samples_per_frame) {
    std::vector<std::vector<uint8_t>> frames;
    // Stays 0 if the encoder does not open; a later failure can return no frames with the length
    // already set.
    samples_per_frame = 0;
    const AVCodec* codec = avcodec_find_encoder(static_cast<AVCodecID>(codec_id));
    if (!codec || channels <= 0 || sample_rate <= 0) return frames;
    std::unique_ptr<AVCodecContext, CodecContextDeleter> c(avcodec_alloc_context3(codec));
    if (!c) return frames;
    c->sample_rate = sample_rate;
    c->bit_rate = bit_rate;
    av_channel_layout_default(&c->ch_layout, channels);
    const enum AVSampleFormat* formats = codec->sample_fmts;
    c->sample_fmt = formats ? formats[0] : AV_SAMPLE_FMT_FLTP;
    // A frame_size of 0 would break the buffer allocation and the division below.
    if (avcodec_open2(c.get(), codec, nullptr) < 0 || c->frame_size <= 0) return frames;
    samples_per_frame = c->frame_size;
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!frame || !packet) return frames;
    frame->nb_samples = c->frame_size;
    frame->format = c->sample_fmt;
    frame->sample_rate = sample_rate;
    if (av_channel_layout_copy(&frame->ch_layout, &c->ch_layout) < 0 ||
        av_frame_get_buffer(frame.get(), 0) < 0)
        return frames;
    // Rounds to the nearest whole frame: 1 s at 48000 Hz with 1536-sample frames is 31.25, so 31.
    const long wanted = std::lround(seconds * sample_rate / c->frame_size);
    // Encoders hold frames back; feeding goes on until as many packets came out as frames are wanted.
    for (long fed = 0; static_cast<long>(frames.size()) < wanted && fed < wanted + 64; ++fed) {
        av_samples_set_silence(frame->data, 0, frame->nb_samples, channels, c->sample_fmt);
        frame->pts = fed * c->frame_size;
        if (avcodec_send_frame(c.get(), frame.get()) < 0) break;
        // Drained until no packet is ready, since a full encoder would refuse the next frame and
        // end the loop.
        while (avcodec_receive_packet(c.get(), packet.get()) == 0) {
            if (static_cast<long>(frames.size()) < wanted)
                frames.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet.get());
        }
    }
    // May hold fewer than wanted if sending failed or 64 extra frames were not enough.
    return frames;
}

}  // namespace avimux
