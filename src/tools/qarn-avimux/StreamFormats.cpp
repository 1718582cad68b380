/*
 * Translates libavformat and libavcodec stream parameters into DirectShow media types for an AVI
 * writer, or into a refusal text when the stream cannot be stored. DescribeStream handles an input
 * stream: video gets a VIDEOINFOHEADER with a frame duration and a compression code, PCM goes
 * through WaveFormat, and MP3, MP2 and AC-3 get a wave header built in place. DecodedPcmFormat
 * serves audio that is decoded first and ends in the same WaveFormat. Packets are not touched
 * here: AnnexBFilterFor and PcmSwapWidth only report the conversion that a described format
 * presumes. No state is kept between calls.
 */
#include "StreamFormats.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

namespace avimux {
namespace {

// Copies a header struct into a byte block with `extra` bytes of room behind it. The vector
// zero-fills that tail, and the caller copies codec data into it. T must be trivially copyable,
// since the copy is a plain memcpy.
template <typename T>
std::vector<BYTE> Bytes(const T& value, size_t extra = 0) {
    std::vector<BYTE> bytes(sizeof(T) + extra);
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

std::string Describe(int input, int index, const AVCodecParameters* par) {
    return "stream #" + std::to_string(input) + ":" + std::to_string(index) + " (" + avcodec_get_name(par->codec_id) +
           ")";
}

// Looks for a start code, 00 00 01 or 00 00 00 01, at the front. Length-prefixed codec data (avcC,
// hvcC) begins with a version byte of 1, so it fails on the first test. Fewer than four bytes
// never count as Annex B.
bool IsAnnexB(const uint8_t* data, int size) {
    return size >= 4 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || (data[2] == 0 && data[3] == 1));
}

// Keeps the input's own tag when it names the same codec; otherwise the first tag libavformat lists.
DWORD FourccFor(const AVCodecParameters* par, const AVCodecTag* const* tags) {
    // A zero tag means the container gave none. The reverse lookup guards against a tag from
    // another container that means a different codec, or nothing, in the RIFF tables.
    if (par->codec_tag && av_codec_get_id(tags, par->codec_tag) == par->codec_id) return par->codec_tag;
    return av_codec_get_tag(tags, par->codec_id);
}

// The first character lands in the lowest byte, so the value reads in order in a little-endian
// file: 'H264' is 0x34363248. The casts to BYTE keep a negative char from sign-extending over the
// other characters.
constexpr DWORD FourCC(char a, char b, char c, char d) {
    return static_cast<DWORD>(static_cast<BYTE>(a)) | static_cast<DWORD>(static_cast<BYTE>(b)) << 8 |
           static_cast<DWORD>(static_cast<BYTE>(c)) << 16 | static_cast<DWORD>(static_cast<BYTE>(d)) << 24;
}

// The four-character code of video as it is written. H.264 and HEVC are always Annex B here, which
// 'H264' and 'H265' name ('avc1' and 'hvc1' mean length-prefixed units); ffmpeg, GStreamer and
// mediainfo read both back. 0 with a reason for codecs that AVI readers do not map back.
DWORD VideoFourcc(const AVCodecParameters* par, std::string& why_not) {
    switch (par->codec_id) {
        case AV_CODEC_ID_H264:
            return FourCC('H', '2', '6', '4');
        case AV_CODEC_ID_HEVC:
            return FourCC('H', '2', '6', '5');
        case AV_CODEC_ID_VP9:
        case AV_CODEC_ID_AV1:
            // libavformat writes 'VP90'/'AV01', but GStreamer and mediainfo do not know them in AVI.
            why_not = "AVI has no four-character code for it that readers other than ffmpeg know";
            return 0;
        default:
            break;
    }
    // libavformat walks this list up to the null entry, so the terminator must stay.
    const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
    const DWORD tag = FourccFor(par, tags);
    if (!tag) why_not = "libavformat knows no AVI four-character code for this codec";
    return tag;
}

// Frame duration in 100 ns units, rounded to nearest: 25/1 gives 400000 and 30000/1001 gives
// 333667. The average rate is preferred, r_frame_rate is the fallback, and 0 means that neither is
// usable, which DescribeStream turns into a refusal.
REFERENCE_TIME FrameDuration(const AVStream* st) {
    AVRational rate = st->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = st->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) return 0;
    return av_rescale(10000000, rate.den, rate.num);
}

}  // namespace

// The decision rests on the codec data alone: without any, or when it already starts with a start
// code, the stream is taken as Annex B and no filter is named. Other codecs with codec data also
// get null, because the codec is checked afterwards.
const char* AnnexBFilterFor(const AVCodecParameters* par) {
    const bool length_prefixed = par->extradata_size > 0 && !IsAnnexB(par->extradata, par->extradata_size);
    if (!length_prefixed) return nullptr;
    if (par->codec_id == AV_CODEC_ID_H264) return "h264_mp4toannexb";
    if (par->codec_id == AV_CODEC_ID_HEVC) return "hevc_mp4toannexb";
    return nullptr;
}

// A positive height means bottom-up rows and a negative one top-down, as in any RGB bitmap header.
// The caller fills in the description.
StreamFormat RawVideoFormat(LONG width, LONG height, REFERENCE_TIME frame_duration) {
    VIDEOINFOHEADER vih{};
    vih.AvgTimePerFrame = frame_duration;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = 24;
    vih.bmiHeader.biCompression = BI_RGB;
    // Rows are padded to a multiple of four bytes: 321 pixels take 963 bytes, stored as 964. The
    // sign of the height only gives the row order, so it is dropped for the size.
    vih.bmiHeader.biSizeImage = static_cast<DWORD>(((width * 3 + 3) & ~3) * (height < 0 ? -height : height));
    // Computed in double because the product outgrows 32 bits: 230400 bytes at a duration of
    // 400000 give 46080000 bits per second. A zero duration gives 0 and avoids the division.
    vih.dwBitRate = frame_duration ? static_cast<DWORD>(static_cast<double>(vih.bmiHeader.biSizeImage) * 8 *
                                                        10000000.0 / static_cast<double>(frame_duration))
                                   : 0;
    StreamFormat f;
    f.is_video = true;
    f.majortype = MEDIATYPE_Video;
    f.subtype = MEDIASUBTYPE_RGB24;
    f.formattype = FORMAT_VideoInfo;
    f.format = Bytes(vih);
    f.frame_duration = frame_duration;
    f.sample_size = vih.bmiHeader.biSizeImage;
    return f;
}

// Callers must look at `refusal`, not at the returned format: it is cleared on entry and set on
// each path that gives up, where the format comes back without usable media type fields. `index`
// is not checked, so it must be below the context's stream count.
StreamFormat DescribeStream(const AVFormatContext* context, int index, int input_number, std::string& refusal,
                            std::vector<std::string>& warnings) {
    const AVStream* st = context->streams[index];
    const AVCodecParameters* par = st->codecpar;
    const std::string name = Describe(input_number, index, par);
    StreamFormat f;
    refusal.clear();

    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        const REFERENCE_TIME duration = FrameDuration(st);
        if (duration <= 0) {
            refusal = name + " refused: the frame rate is unknown, and AVI needs one";
            return f;
        }
        VIDEOINFOHEADER vih{};
        vih.AvgTimePerFrame = duration;
        // The header field has 32 bits, so an unknown rate or one too large for it is written as
        // 0.
        vih.dwBitRate = par->bit_rate > 0 && par->bit_rate < 0xFFFFFFFFLL ? static_cast<DWORD>(par->bit_rate) : 0;
        BITMAPINFOHEADER& bih = vih.bmiHeader;
        bih.biSize = sizeof(BITMAPINFOHEADER);
        bih.biWidth = par->width;
        bih.biHeight = par->height;
        bih.biPlanes = 1;
        std::vector<BYTE> extra;
        if (par->codec_id == AV_CODEC_ID_RAWVIDEO) {
            const auto pix = static_cast<AVPixelFormat>(par->format);
            const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pix);
            if (!desc) {
                refusal = name + " refused: raw video of an unknown pixel format";
                return f;
            }
            bih.biBitCount = static_cast<WORD>(av_get_bits_per_pixel(desc));
            const bool from_avi = std::strcmp(context->iformat->name, "avi") == 0;
            // Tag 0 is BI_RGB in an AVI, so such a stream keeps its uncompressed form whatever its
            // pixel format. This test has to come before the pixel format tests, which would
            // declare the rows top-down without looking at the marker.
            if (par->codec_tag == 0 && from_avi) {
                // libavformat marks an AVI's bottom-up rows with "BottomUp" codec data; without it
                // the rows were stored top-down, which a negative height says.
                const bool bottom_up = par->extradata_size >= 8 && std::memcmp(par->extradata, "BottomUp", 8) == 0;
                bih.biCompression = BI_RGB;
                if (!bottom_up) bih.biHeight = -par->height;
            } else if (pix == AV_PIX_FMT_BGR24 || pix == AV_PIX_FMT_BGRA || pix == AV_PIX_FMT_BGR0) {
                bih.biCompression = BI_RGB;
                bih.biHeight = -par->height;  // top-down rows
            } else {
                // Other layouts, such as planar YUV, need a code of their own. libavcodec returns
                // 0 when it has none, and 0 would read as BI_RGB, so the stream is refused.
                bih.biCompression = avcodec_pix_fmt_to_codec_tag(pix);
                if (!bih.biCompression) {
                    refusal = name + " refused: raw " + desc->name + " video has no AVI four-character code";
                    return f;
                }
            }
            // A negative result is an error code, which must not be cast into a huge size. An
            // example of a good one: yuv420p at 320x240 gives 115200.
            const int size = av_image_get_buffer_size(pix, par->width, par->height, 1);
            bih.biSizeImage = size > 0 ? static_cast<DWORD>(size) : 0;
            f.sample_size = bih.biSizeImage;
        } else {
            std::string why_not;
            bih.biCompression = VideoFourcc(par, why_not);
            if (!bih.biCompression) {
                refusal = name + " refused: " + why_not;
                return f;
            }
            // 24 is the customary depth for compressed video when the container states none.
            bih.biBitCount = static_cast<WORD>(par->bits_per_coded_sample > 0 ? par->bits_per_coded_sample : 24);
            // Three bytes per pixel, as for an uncompressed 24-bit picture: 1920x1080 gives
            // 6220800. The casts come first so that the multiplication is unsigned.
            bih.biSizeImage = static_cast<DWORD>(par->width) * static_cast<DWORD>(par->height) * 3;
            // Codec setup that AVI keeps after the bitmap header; Annex B streams carry theirs in-band.
            const bool in_band = par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC;
            if (par->extradata_size > 0 && !in_band)
                extra.assign(par->extradata, par->extradata + par->extradata_size);
        }
        // Readers find the codec data through biSize: 40 bytes of header plus 43 of data give 83.
        // `bih` refers into `vih`, so this must be set before Bytes copies `vih` below.
        bih.biSize = static_cast<DWORD>(sizeof(BITMAPINFOHEADER) + extra.size());
        f.is_video = true;
        f.majortype = MEDIATYPE_Video;
        // BI_RGB is 0 and not a four-character code, so the uncompressed subtypes are chosen by
        // bit depth instead.
        f.subtype = bih.biCompression == BI_RGB
                        ? (bih.biBitCount == 32 ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_RGB24)
                        : qarn::MediaSubtypeFromFourCC(bih.biCompression);
        f.formattype = FORMAT_VideoInfo;
        f.format = Bytes(vih, extra.size());
        // The bitmap header is the last member of VIDEOINFOHEADER, so bytes placed right after the
        // struct also follow the bitmap header directly, where biSize says they are.
        if (!extra.empty()) std::memcpy(f.format.data() + sizeof(VIDEOINFOHEADER), extra.data(), extra.size());
        f.frame_duration = duration;
        f.description = name;
        return f;
    }

    if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        const int channels = par->ch_layout.nb_channels;
        // nChannels is a 16-bit field, hence the upper limit. The sample rate must be positive
        // because it is a divisor in the MP3 case below.
        if (channels <= 0 || channels > 0xFFFF || par->sample_rate <= 0) {
            refusal = name + " refused: the channel count or sample rate is unknown";
            return f;
        }
        WAVEFORMATEX wfx{};
        wfx.nChannels = static_cast<WORD>(channels);
        wfx.nSamplesPerSec = static_cast<DWORD>(par->sample_rate);
        std::vector<BYTE> extra;
        switch (par->codec_id) {
            case AV_CODEC_ID_PCM_U8:
            case AV_CODEC_ID_PCM_S16LE:
            case AV_CODEC_ID_PCM_S24LE:
            case AV_CODEC_ID_PCM_S32LE:
            case AV_CODEC_ID_PCM_F32LE:
            case AV_CODEC_ID_PCM_F64LE:
            case AV_CODEC_ID_PCM_S16BE:
            case AV_CODEC_ID_PCM_S24BE:
            case AV_CODEC_ID_PCM_S32BE:
            case AV_CODEC_ID_PCM_F32BE:
            case AV_CODEC_ID_PCM_F64BE: {
                const AVCodecID id = par->codec_id;
                const bool is_float = id == AV_CODEC_ID_PCM_F32LE || id == AV_CODEC_ID_PCM_F64LE ||
                                      id == AV_CODEC_ID_PCM_F32BE || id == AV_CODEC_ID_PCM_F64BE;
                // The same call serves both byte orders, as a wave header has no field for them.
                // For big-endian input the result is therefore only true once the samples are
                // swapped, which `conversion` records.
                StreamFormat pcm = WaveFormat(wfx.nSamplesPerSec, wfx.nChannels,
                                              static_cast<WORD>(av_get_bits_per_sample(id)), is_float,
                                              WaveChannelMask(par->ch_layout));
                pcm.description = name;
                if (PcmSwapWidth(par)) pcm.conversion = "byte-swapped to little-endian";
                return pcm;
            }
            case AV_CODEC_ID_MP3:
            case AV_CODEC_ID_MP2:
            case AV_CODEC_ID_AC3: {
                const AVCodecTag* const tags[] = {avformat_get_riff_audio_tags(), nullptr};
                // The input's own tag is not consulted, unlike for video: the RIFF table alone
                // decides.
                wfx.wFormatTag = static_cast<WORD>(av_codec_get_tag(tags, par->codec_id));
                // MPEG audio takes its rate from its frame headers later (AviTimeline).
                if (par->bit_rate <= 0 && par->codec_id == AV_CODEC_ID_AC3) {
                    refusal = name + " refused: the bit rate is unknown, and AVI needs a byte rate for this codec";
                    return f;
                }
                // Bits to bytes: 128000 becomes 16000. Zero can remain only for MP3 and MP2, since
                // AC-3 without a rate was refused above.
                wfx.nAvgBytesPerSec = par->bit_rate > 0 ? static_cast<DWORD>(par->bit_rate / 8) : 0;
                wfx.nBlockAlign = 1;
                if (par->codec_id == AV_CODEC_ID_MP3) {
                    MPEGLAYER3WAVEFORMAT mp3{};
                    mp3.wID = MPEGLAYER3_ID_MPEG;
                    mp3.fdwFlags = MPEGLAYER3_FLAG_PADDING_OFF;
                    // Samples in one Layer III frame: 1152 for MPEG-1, whose rates start at 32000
                    // Hz, and 576 for the lower rates of MPEG-2.
                    const int frame_samples = par->sample_rate >= 32000 ? 1152 : 576;
                    // Bytes per frame without padding, evaluated left to right in 64 bits: 144 *
                    // 128000 / 44100 gives 417. An unknown bit rate gives 0.
                    mp3.nBlockSize = static_cast<WORD>(frame_samples / 8 * std::max<int64_t>(par->bit_rate, 0) / par->sample_rate);
                    mp3.nFramesPerBlock = 1;
                    mp3.nCodecDelay = 0;
                    // Only the 12 bytes behind the embedded WAVEFORMATEX are taken. That part of
                    // `mp3` stays zero, as the real values are in `wfx`, which is written in front
                    // of these bytes.
                    const auto* p = reinterpret_cast<const BYTE*>(&mp3) + sizeof(WAVEFORMATEX);
                    extra.assign(p, p + (sizeof(MPEGLAYER3WAVEFORMAT) - sizeof(WAVEFORMATEX)));
                }
                break;
            }
            default:
                refusal = name + " refused: " + avcodec_get_name(par->codec_id) +
                          " audio is not stored; qarn-avimux writes PCM (little-endian), MP3, MP2 and AC-3";
                return f;
        }
        wfx.cbSize = static_cast<WORD>(extra.size());
        f.majortype = MEDIATYPE_Audio;
        // Audio subtypes carry the wave format tag where video subtypes carry the four-character
        // code, so one helper serves both.
        f.subtype = qarn::MediaSubtypeFromFourCC(wfx.wFormatTag);
        f.formattype = FORMAT_WaveFormatEx;
        f.format = Bytes(wfx, extra.size());
        if (!extra.empty()) std::memcpy(f.format.data() + sizeof(WAVEFORMATEX), extra.data(), extra.size());
        f.description = name;
        return f;
    }

    refusal = name + " skipped: only video and audio streams go into an AVI file";
    return f;
}

// DescribeStream uses the result as a yes or no. Every big-endian codec it accepts must be listed
// here too, or its samples would be labelled little-endian without a recorded swap.
int PcmSwapWidth(const AVCodecParameters* par) {
    switch (par->codec_id) {
        case AV_CODEC_ID_PCM_S16BE:
            return 2;
        case AV_CODEC_ID_PCM_S24BE:
            return 3;
        case AV_CODEC_ID_PCM_S32BE:
        case AV_CODEC_ID_PCM_F32BE:
            return 4;
        case AV_CODEC_ID_PCM_F64BE:
            return 8;
        default:
            return 0;
    }
}

DWORD WaveChannelMask(const AVChannelLayout& layout) {
    // libavutil's first 18 channel bits are the wave speaker bits.
    constexpr uint64_t kWaveSpeakers = 0x3FFFF;
    // The order is tested first because `u.mask` shares a union with the custom channel map and is
    // a mask only in native order. One speaker beyond the 18 bits discards the whole mask, as a
    // partial one would have fewer bits than there are channels. 5.1 with back speakers gives
    // 0x3F.
    if (layout.order != AV_CHANNEL_ORDER_NATIVE || (layout.u.mask & ~kWaveSpeakers) != 0) return 0;
    return static_cast<DWORD>(layout.u.mask);
}

StreamFormat WaveFormat(DWORD sample_rate, WORD channels, WORD bits, bool is_float, DWORD channel_mask) {
    // A plain tag leaves readers to guess the speakers of more than two channels and the meaning of
    // samples wider than 16 bits: those are WAVE_FORMAT_EXTENSIBLE, with libavutil's channel order,
    // which is the order of the mask bits.
    const bool extensible = channels > 2 || bits > 16;
    WAVEFORMATEXTENSIBLE wfe{};
    // `wfx` is the front part of `wfe`, so the fields set through it serve both forms of the
    // header.
    WAVEFORMATEX& wfx = wfe.Format;
    wfx.wFormatTag = extensible ? WAVE_FORMAT_EXTENSIBLE
                     : is_float ? WAVE_FORMAT_IEEE_FLOAT
                                : WAVE_FORMAT_PCM;
    wfx.nChannels = channels;
    wfx.nSamplesPerSec = sample_rate;
    wfx.wBitsPerSample = bits;
    // Bytes for one sample of all channels: six channels of 24 bits give 18, and at 48000 Hz
    // 864000 bytes per second.
    wfx.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    wfx.nAvgBytesPerSec = sample_rate * wfx.nBlockAlign;
    StreamFormat f;
    f.majortype = MEDIATYPE_Audio;
    f.subtype = is_float ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
    f.formattype = FORMAT_WaveFormatEx;
    // The plain form keeps cbSize at 0 and drops the channel mask, having no field for it. In the
    // extensible form the tag no longer tells integer from float, so SubFormat must.
    if (extensible) {
        wfx.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        wfe.Samples.wValidBitsPerSample = bits;
        wfe.dwChannelMask = channel_mask;
        wfe.SubFormat = is_float ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
        f.format = Bytes(wfe);
    } else {
        f.format = Bytes(wfx);
    }
    f.sample_size = wfx.nBlockAlign;
    return f;
}

// Planar formats are mapped to their packed twin first, so the result describes interleaved
// samples even if the decoder delivers planes. `refusal` is written only on failure and not
// cleared here, so the caller must pass it in empty.
StreamFormat DecodedPcmFormat(int sample_format, int bits_per_raw_sample, const AVChannelLayout& layout,
                              int sample_rate, const std::string& description, std::string& refusal) {
    const auto fmt = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(sample_format));
    WORD bits = 0;
    bool is_float = false;
    switch (fmt) {
        case AV_SAMPLE_FMT_U8:
            bits = 8;
            break;
        case AV_SAMPLE_FMT_S16:
            bits = 16;
            break;
        case AV_SAMPLE_FMT_S32:
            // A raw depth of 20 or 24 gives 24 bits. An unknown depth, 0, keeps all 32 so that no
            // precision is lost.
            bits = bits_per_raw_sample > 0 && bits_per_raw_sample <= 24 ? 24 : 32;
            break;
        case AV_SAMPLE_FMT_FLT:
            bits = 32;
            is_float = true;
            break;
        case AV_SAMPLE_FMT_DBL:
            bits = 64;
            is_float = true;
            break;
        default:
            // The name is null for an unknown format, and appending a null pointer to a string is
            // undefined, hence the test.
            refusal = description + " refused: it decodes to samples of a format AVI has no PCM for (" +
                      (av_get_sample_fmt_name(fmt) ? av_get_sample_fmt_name(fmt) : "unknown") + ")";
            return {};
    }
    if (layout.nb_channels <= 0 || layout.nb_channels > 0xFFFF || sample_rate <= 0) {
        refusal = description + " refused: the channel count or sample rate is unknown";
        return {};
    }
    StreamFormat f = WaveFormat(static_cast<DWORD>(sample_rate), static_cast<WORD>(layout.nb_channels), bits,
                                is_float, WaveChannelMask(layout));
    f.description = description;
    return f;
}

}  // namespace avimux
