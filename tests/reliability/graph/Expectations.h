// What every interrupted or faulty run must leave: a finished file in which ffprobe reads every
// chunk the writer wrote, and the chunks are the scripted ones, in order.
#pragma once

#include <gtest/gtest.h>

#include "GraphHarness.h"

namespace qarn::graphtest {

// Finished, readable as written, and video chunk k is frame first_frame + k of a VideoFrames
// script whose sizes come from size_of. Audio chunks hold their input's fill byte.
inline void ExpectIntact(const FileVerdict& v, int first_frame, const std::function<LONG(int)>& size_of,
                         const std::vector<BYTE>& audio_fills) {
    EXPECT_TRUE(v.finished) << Describe(v);
    ASSERT_EQ(1 + audio_fills.size(), v.streams.size()) << Describe(v);
    // A video chunk is one packet, except an empty one, which readers take for a dropped frame:
    // the packets keep the frame numbers of their chunks. PCM chunks may be read as several
    // packets: their bytes count.
    std::vector<int64_t> frames_with_data;
    for (size_t k = 0; k < v.streams[0].sizes.size(); ++k)
        if (v.streams[0].sizes[k]) frames_with_data.push_back(int64_t(k));
    EXPECT_EQ(frames_with_data, v.streams[0].readable_pts) << Describe(v);
    for (size_t s = 0; s < v.streams.size(); ++s)
        EXPECT_EQ(v.streams[s].written_bytes(), v.streams[s].readable_bytes)
            << "stream " << s << ": " << Describe(v);
    const StreamVerdict& video = v.streams[0];
    EXPECT_TRUE(video.uniform);
    for (size_t k = 0; k < video.sizes.size(); ++k) {
        const int frame = first_frame + int(k);
        if (video.sizes[k] != uint32_t(size_of(frame)) ||
            (video.sizes[k] && video.first_bytes[k] != BYTE(frame % 251))) {
            ADD_FAILURE() << "video chunk " << k << " is not frame " << frame << " (size " << video.sizes[k]
                          << ", byte " << int(video.first_bytes[k]) << ")";
            break;
        }
    }
    for (size_t a = 0; a < audio_fills.size(); ++a) {
        const StreamVerdict& audio = v.streams[a + 1];
        EXPECT_TRUE(audio.uniform) << "audio " << a;
        for (size_t k = 0; k < audio.first_bytes.size(); ++k) {
            if (audio.first_bytes[k] != audio_fills[a]) {
                ADD_FAILURE() << "audio " << a << " chunk " << k << " holds " << int(audio.first_bytes[k]);
                break;
            }
        }
    }
}

// A run ended by Stop: one EC_USERABORT, no completion, no error.
inline void ExpectUserAbort(WriterGraph& graph) {
    graph.TakeEvents();
    EXPECT_EQ(1, graph.Seen(EC_USERABORT));
    EXPECT_EQ(0, graph.Seen(EC_COMPLETE));
    EXPECT_EQ(0, graph.Seen(EC_ERRORABORT));
    HRESULT code = E_FAIL;
    std::string text;
    EXPECT_EQ(S_FALSE, graph.LastRunError(&code, &text)) << text;
}

inline LONG Bytes(int) {
    return 64 * 48 * 4;
}

}  // namespace qarn::graphtest
