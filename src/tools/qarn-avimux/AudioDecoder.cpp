/*
 * Turns packets of one audio stream into interleaved PCM packets through libavcodec. The
 * constructor opens the decoder and fixes the output format before anything is decoded; Send feeds
 * packets in, and Receive takes frames out and has Pack write each into a packet of its own. After
 * each Send, call Receive until it returns false: a packet the decoder refuses because output is
 * still waiting is dropped without an error. A null packet starts the drain, after which Receive
 * delivers what the decoder still holds.
 */
#include "AudioDecoder.h"

#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include "LavError.h"
#include "StreamFormats.h"

namespace avimux {
AudioDecoder::AudioDecoder(const AVStream* stream, const std::string& description)
    : description_(description) {
    const AVCodecParameters* par = stream->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec)
        throw std::runtime_error(description + ": AVI cannot carry " + avcodec_get_name(par->codec_id) +
                                 " audio, and libavcodec has no decoder for it");
    context_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    // A constructor that throws never reaches the destructor, so each failure path from here on
    // calls Release itself. Release copes with one of the two being null.
    if (!context_ || !frame_) {
        Release();
        throw std::bad_alloc();
    }
    int rc = avcodec_parameters_to_context(context_, par);
    if (rc >= 0) {
        // Tells the decoder the unit of the packet times. Receive counts durations in the same
        // unit.
        context_->pkt_timebase = stream->time_base;
        rc = avcodec_open2(context_, codec, nullptr);
    }
    if (rc < 0) {
        Release();
        throw std::runtime_error(description + ": the " + codec->name +
                                 " decoder cannot be opened: " + AvError(rc));
    }
    // The opened decoder's layout wins; the container's stands in when the decoder gives no
    // channel count.
    const AVChannelLayout& layout =
        context_->ch_layout.nb_channels > 0 ? context_->ch_layout : par->ch_layout;
    std::string refusal;
    // A format that cannot be written comes back as text in refusal; an empty string means it was
    // accepted.
    format_ = DecodedPcmFormat(context_->sample_fmt, context_->bits_per_raw_sample, layout,
                               context_->sample_rate > 0 ? context_->sample_rate : par->sample_rate,
                               description, refusal);
    if (!refusal.empty()) {
        Release();
        throw std::runtime_error(refusal);
    }
    sample_format_ = context_->sample_fmt;
    channels_ = layout.nb_channels;
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(format_.format.data());
    // Width of one written sample, taken from the chosen format and not from the decoder's: 24-bit
    // PCM gives 3 although libavcodec holds it in 4 bytes.
    bytes_out_ = wfx->wBitsPerSample / 8;
    const auto packed = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(sample_format_));
    const bool is_float = packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL;
    format_.conversion = std::string("decoded to ") + std::to_string(wfx->wBitsPerSample) + "-bit " +
                         (is_float ? "float " : "") + "PCM, " + std::to_string(channels_) +
                         (channels_ == 1 ? " channel" : " channels");
}

AudioDecoder::~AudioDecoder() {
    Release();
}

void AudioDecoder::Release() {
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

void AudioDecoder::Send(const AVPacket* packet) {
    const int rc = avcodec_send_packet(context_, packet);
    // A damaged packet (a truncated recording) costs its samples, not the run.
    if (rc < 0 && rc != AVERROR_EOF && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA)
        throw std::runtime_error(description_ + ": decoding failed: " + AvError(rc));
}

bool AudioDecoder::Receive(PacketPtr& out) {
    for (;;) {
        const int rc = avcodec_receive_frame(context_, frame_);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return false;
        if (rc == AVERROR_INVALIDDATA) continue;
        if (rc < 0) throw std::runtime_error(description_ + ": decoding failed: " + AvError(rc));
        // The format was settled in the constructor and Pack relies on it, so a change midway ends
        // the run.
        if (frame_->format != sample_format_ || frame_->ch_layout.nb_channels != channels_) {
            av_frame_unref(frame_);
            throw std::runtime_error(description_ +
                                     ": the decoded audio changes its sample format or channels");
        }
        if (frame_->nb_samples <= 0) {
            av_frame_unref(frame_);
            continue;
        }
        AVPacket* raw = av_packet_alloc();
        // One frame becomes one packet: 1024 samples of 24-bit stereo take 1024 × 2 × 3 = 6144
        // bytes.
        if (!raw || av_new_packet(raw, frame_->nb_samples * channels_ * bytes_out_) < 0) {
            av_packet_free(&raw);
            av_frame_unref(frame_);
            throw std::bad_alloc();
        }
        PacketPtr packet(raw);
        Pack(frame_, packet->data);
        packet->pts = packet->dts = frame_->best_effort_timestamp;
        // Samples become time base units: 1024 samples at 48000 Hz last 21 units of 1/1000 s,
        // rounded to nearest.
        packet->duration =
            av_rescale_q(frame_->nb_samples, AVRational{1, frame_->sample_rate}, context_->pkt_timebase);
        av_frame_unref(frame_);
        out = std::move(packet);
        return true;
    }
}

void AudioDecoder::Pack(const AVFrame* frame, uint8_t* out) const {
    const auto fmt = static_cast<AVSampleFormat>(frame->format);
    const int bytes_in = av_get_bytes_per_sample(fmt);
    const bool planar = av_sample_fmt_is_planar(fmt);
    // 24 of 32 bits used: libavcodec puts them at the top, so the low byte is dropped.
    const int skip = bytes_in - bytes_out_;
    for (int i = 0; i < frame->nb_samples; ++i) {
        for (int c = 0; c < channels_; ++c) {
            // Planar audio has one buffer per channel; packed audio interleaves them in the first.
            // In packed 4-byte stereo, sample 2 of channel 1 lies at (2 × 2 + 1) × 4 = 20.
            const uint8_t* in =
                planar ? frame->extended_data[c] + static_cast<size_t>(i) * bytes_in
                       : frame->extended_data[0] + (static_cast<size_t>(i) * channels_ + c) * bytes_in;
            std::memcpy(out, in + skip, static_cast<size_t>(bytes_out_));
            out += bytes_out_;
        }
    }
}

}  // namespace avimux
