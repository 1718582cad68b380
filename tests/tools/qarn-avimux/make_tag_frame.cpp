// make_tag_frame IN OUT TAG: copies IN into OUT with the first MP3 packet turned into the tag frame
// an encoder writes at the start of a stream ("Xing" or "Info"), at a bit rate of its own (256 kbit/s)
// that no other frame has, as an encoder writes it to fit the tag.
#include "StreamCopy.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 4 || std::strlen(argv[3]) != 4) {
        std::fprintf(stderr, "usage: make_tag_frame IN OUT Xing|Info\n");
        return 2;
    }
    AVFormatContext* in = nullptr;
    AVFormatContext* out = nullptr;
    if (!OpenStreamCopy(argv[1], argv[2], &in, &out)) return 1;
    AVPacket* p = av_packet_alloc();
    bool tagged = false;
    while (av_read_frame(in, p) >= 0) {
        const AVCodecParameters* par = in->streams[p->stream_index]->codecpar;
        if (!tagged && par->codec_id == AV_CODEC_ID_MP3 && p->size >= 4) {
            tagged = true;
            // MPEG-1 Layer III, 256 kbit/s, the stream's sampling rate and channel mode, no CRC.
            const int rate_index = (p->data[2] >> 2) & 3;
            const int rates[3] = {44100, 48000, 32000};
            const int length = 144000 * 256 / rates[rate_index];
            AVPacket* tag = av_packet_alloc();
            if (av_new_packet(tag, length) < 0) return 1;
            std::memset(tag->data, 0, length);
            tag->data[0] = 0xFF;
            tag->data[1] = 0xFB;
            tag->data[2] = static_cast<uint8_t>(0xD0 | (rate_index << 2));
            tag->data[3] = p->data[3];
            const bool mono = (p->data[3] >> 6) == 3;
            std::memcpy(tag->data + 4 + (mono ? 17 : 32), argv[3], 4);
            av_packet_copy_props(tag, p);
            av_packet_unref(p);
            av_packet_move_ref(p, tag);
            av_packet_free(&tag);
        }
        av_packet_rescale_ts(p, in->streams[p->stream_index]->time_base,
                             out->streams[p->stream_index]->time_base);
        if (av_interleaved_write_frame(out, p) < 0) return 1;
    }
    av_packet_free(&p);
    av_write_trailer(out);
    avio_closep(&out->pb);
    avformat_free_context(out);
    avformat_close_input(&in);
    return tagged ? 0 : 1;
}
