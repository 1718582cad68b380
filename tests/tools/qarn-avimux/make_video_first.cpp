// make_video_first IN OUT: copies every stream of IN into OUT, all video packets before any audio.
#include "StreamCopy.h"

#include <cstdio>
#include <vector>

// Video packets are written while reading; clones of all the others stay in memory until the input
// ends, then follow in reading order.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_video_first IN OUT\n");
        return 2;
    }
    AVFormatContext* in = nullptr;
    AVFormatContext* out = nullptr;
    if (!OpenStreamCopy(argv[1], argv[2], &in, &out)) return 1;
    std::vector<AVPacket*> audio;
    AVPacket* p = av_packet_alloc();
    while (av_read_frame(in, p) >= 0) {
        const bool video = in->streams[p->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        // Done before the branch, so the packets held back already carry the output's time base.
        av_packet_rescale_ts(p, in->streams[p->stream_index]->time_base,
                             out->streams[p->stream_index]->time_base);
        if (video) {
            // Written as they come, without interleaving.
            if (av_write_frame(out, p) < 0) return 1;
        } else {
            // The clone has its own reference to the payload, which therefore outlives the unref
            // of p below.
            audio.push_back(av_packet_clone(p));
        }
        av_packet_unref(p);
    }
    for (AVPacket* a : audio) {
        if (av_write_frame(out, a) < 0) return 1;
        av_packet_free(&a);
    }
    av_packet_free(&p);
    // The trailer still goes through out->pb, so it must precede the close.
    av_write_trailer(out);
    avio_closep(&out->pb);
    avformat_free_context(out);
    avformat_close_input(&in);
    return 0;
}
