// What the AVI writer filter is told about each input stream: libavformat parameters to media types.
#pragma once

#include <string>
#include <vector>

#include "PacketSource.h"

struct AVFormatContext;
struct AVCodecParameters;

namespace avimux {

// Describes stream `index` of `context`; `refusal` receives why it cannot be stored, if so.
StreamFormat DescribeStream(const AVFormatContext* context, int index, int input_number, std::string& refusal,
                            std::vector<std::string>& warnings);

// The bitstream filter that turns length-prefixed H.264/HEVC into Annex B, or null when none is needed.
const char* AnnexBFilterFor(const AVCodecParameters* par);

// Builds the media type pieces of an uncompressed RGB24 video stream and a PCM stream.
StreamFormat RawVideoFormat(LONG width, LONG height, REFERENCE_TIME frame_duration);
StreamFormat PcmFormat(DWORD sample_rate, WORD channels, WORD bits);

}  // namespace avimux
