// What the AVI writer filter is told about each input stream: libavformat parameters to media types.
#pragma once

#include <string>
#include <vector>

#include "PacketSource.h"

struct AVFormatContext;
struct AVCodecParameters;
struct AVChannelLayout;

namespace avimux {

// Describes stream `index` of `context`; `refusal` receives why it cannot be stored, if so.
// Big-endian PCM is described as the little-endian PCM it is turned into (see PcmSwapWidth).
StreamFormat DescribeStream(const AVFormatContext* context, int index, int input_number, std::string& refusal,
                            std::vector<std::string>& warnings);

// The bytes per sample of big-endian PCM, whose samples are byte-swapped on the way; 0 for other codecs.
int PcmSwapWidth(const AVCodecParameters* par);

// The PCM that decoded audio of this sample format is written as, or a refusal. 32-bit integers of
// which only 24 bits are used (FLAC, ALAC) are written as 24-bit samples.
StreamFormat DecodedPcmFormat(int sample_format, int bits_per_raw_sample, const AVChannelLayout& layout,
                              int sample_rate, const std::string& description, std::string& refusal);

// PCM for the writer; more than two channels or 16 bits as WAVE_FORMAT_EXTENSIBLE with this
// speaker mask (0: unknown).
StreamFormat WaveFormat(DWORD sample_rate, WORD channels, WORD bits, bool is_float, DWORD channel_mask = 0);
// The wave speaker mask of a libavutil layout, 0 when it has none.
DWORD WaveChannelMask(const AVChannelLayout& layout);

// The bitstream filter that turns length-prefixed H.264/HEVC into Annex B, or null when none is needed.
const char* AnnexBFilterFor(const AVCodecParameters* par);

// Builds the media type pieces of an uncompressed RGB24 video stream.
StreamFormat RawVideoFormat(LONG width, LONG height, REFERENCE_TIME frame_duration);

}  // namespace avimux
