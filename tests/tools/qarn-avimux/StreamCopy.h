// The opening the input-making tools share: IN opened and probed, OUT created with the same
// streams (codec tags cleared, so OUT's muxer chooses its own) and its header written.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

inline bool OpenStreamCopy(const char* in_path, const char* out_path, AVFormatContext** in,
                           AVFormatContext** out) {
    if (avformat_open_input(in, in_path, nullptr, nullptr) < 0 || avformat_find_stream_info(*in, nullptr) < 0)
        return false;
    if (avformat_alloc_output_context2(out, nullptr, nullptr, out_path) < 0) return false;
    for (unsigned i = 0; i < (*in)->nb_streams; ++i) {
        AVStream* s = avformat_new_stream(*out, nullptr);
        if (!s || avcodec_parameters_copy(s->codecpar, (*in)->streams[i]->codecpar) < 0) return false;
        s->codecpar->codec_tag = 0;
        s->time_base = (*in)->streams[i]->time_base;
    }
    return avio_open(&(*out)->pb, out_path, AVIO_FLAG_WRITE) >= 0 &&
           avformat_write_header(*out, nullptr) >= 0;
}
