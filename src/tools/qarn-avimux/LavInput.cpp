/*
 * Demuxes one or more media files through libavformat and delivers their packets as a single
 * sequence, with times in 100 ns units counted from each input's own start. The constructor opens
 * the inputs, settles which streams AVI can hold, puts the video first and prepares a bitstream
 * filter, a decoder or a byte swap where a stream needs one. After that a packet goes from
 * ReadFrom straight to Stamp, or by way of Convert and Pull when a filter or decoder stands
 * between. Read keeps one stamped packet per input and hands out the earliest. The raw pointers in
 * inputs_ and selected_ are owning, and Close frees them.
 */
#include "LavInput.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "AudioDecoder.h"
#include "LavError.h"
#include "StreamFormats.h"

namespace avimux {

namespace {
// The unit of REFERENCE_TIME as a libav time base: 90000 ticks of a 1/90000 stream rescale to
// 10000000.
constexpr AVRational kHundredNanoseconds{1, 10000000};

// Big-endian PCM to little-endian, sample by sample.
void SwapBytes(AVPacket& packet, int width) {
    // Packet data is reference counted and may be shared, so it needs a buffer of its own before
    // it is changed in place.
    if (av_packet_make_writable(&packet) < 0) throw std::bad_alloc();
    // Bytes of an incomplete last sample stay as they are: with 3-byte samples a packet of 1000
    // bytes is reversed up to byte 999. The width must not be zero, which ReadFrom checks before
    // the call.
    const int whole = packet.size - packet.size % width;
    for (int i = 0; i < whole; i += width) std::reverse(packet.data + i, packet.data + i + width);
}
}  // namespace

struct LavInput::Input {
    std::string path;
    AVFormatContext* context = nullptr;
    // Subtracted from each time stamp of this input, so that inputs with different first stamps
    // all begin near zero.
    int64_t start_time = 0;  // in 100 ns
    // Set at the end of the file. From then on ReadFrom still drains the filters and decoders but
    // does not call av_read_frame again.
    bool ended = false;
    // One packet read ahead, so that inputs can be merged in time order.
    std::deque<MediaPacket> ahead;
};

struct LavInput::Selected {
    size_t input = 0;
    int stream = 0;
    // Index into formats_, and the stream number that Stamp writes into each packet. Entries of
    // selected_ and formats_ are added in step, so it is also this entry's own position.
    size_t format_index = 0;
    AVBSFContext* bsf = nullptr;
    std::unique_ptr<AudioDecoder> decoder;
    int swap_width = 0;  // big-endian PCM: bytes per sample to reverse
    REFERENCE_TIME frame_duration = 0;
    // Where the previous packet of this stream ended; a packet without any time stamp is placed
    // here.
    REFERENCE_TIME last_stop = 0;
};

LavInput::LavInput(const std::vector<std::string>& paths, const std::vector<StreamChoice>& choices,
                   bool decode_audio, std::vector<std::string>& warnings) {
    // libavformat's own remarks (probing, estimates) are not the user's concern; errors still reach
    // the user through the texts below.
    av_log_set_level(AV_LOG_ERROR);
    // The destructor does not run for an object whose constructor throws, so the handler has to
    // release what was opened so far. For the same reason each Input and Selected goes into its
    // vector right after it is allocated, before anything that can fail.
    try {
        for (size_t i = 0; i < paths.size(); ++i) {
            auto* input = new Input;
            inputs_.push_back(input);
            input->path = paths[i];
            int rc = avformat_open_input(&input->context, paths[i].c_str(), nullptr, nullptr);
            if (rc < 0) throw std::runtime_error("cannot open input '" + paths[i] + "': " + AvError(rc));
            rc = avformat_find_stream_info(input->context, nullptr);
            if (rc < 0) throw std::runtime_error("cannot read the streams of '" + paths[i] + "': " + AvError(rc));
            // libavformat gives this in microseconds: a start of 1400000 becomes 14000000. An
            // unknown start counts as zero.
            input->start_time = input->context->start_time == AV_NOPTS_VALUE
                                    ? 0
                                    : av_rescale_q(input->context->start_time, AV_TIME_BASE_Q, kHundredNanoseconds);
            // The longest input decides the duration of the whole; inputs of unknown length do not
            // take part.
            if (input->context->duration != AV_NOPTS_VALUE)
                duration_ = std::max<REFERENCE_TIME>(
                    duration_, av_rescale_q(input->context->duration, AV_TIME_BASE_Q, kHundredNanoseconds));
        }

        // The video stream comes first, as the writer's first pin is its video input.
        std::vector<StreamChoice> wanted = choices;
        // Without a choice by the user, the first real video stream over all inputs is taken, and
        // every audio stream in input order.
        if (wanted.empty()) {
            bool have_video = false;
            for (size_t i = 0; i < inputs_.size(); ++i) {
                AVFormatContext* c = inputs_[i]->context;
                for (unsigned s = 0; s < c->nb_streams; ++s) {
                    const AVCodecParameters* par = c->streams[s]->codecpar;
                    // A cover picture is listed as a video stream too. Without the disposition
                    // test an audio file's artwork could take the place of the video.
                    if (par->codec_type == AVMEDIA_TYPE_VIDEO && !have_video &&
                        !(c->streams[s]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                        wanted.push_back({static_cast<int>(i), static_cast<int>(s)});
                        have_video = true;
                    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
                        wanted.push_back({static_cast<int>(i), static_cast<int>(s)});
                    }
                }
            }
        }

        // Two lists, so that the video can be put in front whatever order the streams were chosen
        // in, while audio streams keep their order among themselves.
        std::vector<std::pair<StreamChoice, StreamFormat>> video, audio;
        std::vector<std::unique_ptr<AudioDecoder>> decoders;  // parallel to audio
        for (const StreamChoice& choice : wanted) {
            // Matters for numbers typed by the user; the choices made above are in range by
            // construction.
            if (choice.input < 0 || static_cast<size_t>(choice.input) >= inputs_.size())
                throw std::runtime_error("there is no input number " + std::to_string(choice.input));
            AVFormatContext* c = inputs_[choice.input]->context;
            if (choice.stream < 0 || static_cast<unsigned>(choice.stream) >= c->nb_streams)
                throw std::runtime_error("input '" + inputs_[choice.input]->path + "' has no stream " +
                                         std::to_string(choice.stream));
            std::string refusal;
            StreamFormat format = DescribeStream(c, choice.stream, choice.input, refusal, warnings);
            std::unique_ptr<AudioDecoder> decoder;
            // A refused stream takes one of two ways. Audio is replaced by its decoded form, with
            // format and warning to match, or ends the run; any other kind falls through to the
            // warning below and is left out.
            if (!refusal.empty() && c->streams[choice.stream]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                // Audio is never dropped quietly: what AVI cannot carry becomes PCM, or the run fails.
                if (!decode_audio)
                    throw std::runtime_error(refusal + "; --no-decode keeps it from being decoded to PCM");
                const std::string name =
                    "stream #" + std::to_string(choice.input) + ":" + std::to_string(choice.stream) + " (" +
                    avcodec_get_name(c->streams[choice.stream]->codecpar->codec_id) + ")";
                decoder = std::make_unique<AudioDecoder>(c->streams[choice.stream], name);
                format = decoder->Format();
                warnings.push_back(name + " is " + format.conversion + ": AVI cannot carry " +
                                   avcodec_get_name(c->streams[choice.stream]->codecpar->codec_id) +
                                   " audio");
                refusal.clear();
            }
            if (!refusal.empty()) {
                warnings.push_back(refusal);
                continue;
            }
            // A null decoder is stored for audio that is copied as it is. Leaving it out would
            // shift the later entries against the audio list.
            if (!format.is_video) decoders.push_back(std::move(decoder));
            (format.is_video ? video : audio).emplace_back(choice, std::move(format));
        }
        if (video.size() > 1) {
            for (size_t i = 1; i < video.size(); ++i)
                warnings.push_back(video[i].second.description + " skipped: an AVI file holds one video stream");
            video.resize(1);
        }
        std::vector<std::pair<StreamChoice, StreamFormat>> all = std::move(video);
        for (auto& a : audio) all.push_back(std::move(a));
        // Moving the elements out one by one leaves the size of the audio list unchanged, so this
        // is the number of video streams, 0 or 1. With one video and two audio streams the index
        // is 1, and the stream at n = 2 takes decoders[1].
        const size_t first_audio = all.size() - audio.size();
        if (all.empty()) throw std::runtime_error("no stream of the input can be stored in an AVI file");

        for (size_t n = 0; n < all.size(); ++n) {
            auto& [choice, format] = all[n];
            auto* selected = new Selected;
            selected_.push_back(selected);
            selected->input = static_cast<size_t>(choice.input);
            selected->stream = choice.stream;
            selected->format_index = formats_.size();
            selected->frame_duration = format.frame_duration;
            AVStream* st = inputs_[choice.input]->context->streams[choice.stream];
            if (n >= first_audio) selected->decoder = std::move(decoders[n - first_audio]);
            if (!selected->decoder) selected->swap_width = PcmSwapWidth(st->codecpar);
            // libavcodec wants the input parameters and time base set between av_bsf_alloc and
            // av_bsf_init, so these steps cannot change places.
            if (const char* name = AnnexBFilterFor(st->codecpar)) {
                const AVBitStreamFilter* filter = av_bsf_get_by_name(name);
                if (!filter || av_bsf_alloc(filter, &selected->bsf) < 0)
                    throw std::runtime_error(std::string("the bitstream filter ") + name + " is not available");
                avcodec_parameters_copy(selected->bsf->par_in, st->codecpar);
                selected->bsf->time_base_in = st->time_base;
                const int rc = av_bsf_init(selected->bsf);
                if (rc < 0) throw std::runtime_error(format.description + ": " + name + " failed: " + AvError(rc));
            }
            formats_.push_back(std::move(format));
        }
        // Streams nobody reads are not demuxed.
        for (size_t i = 0; i < inputs_.size(); ++i) {
            AVFormatContext* c = inputs_[i]->context;
            for (unsigned s = 0; s < c->nb_streams; ++s) {
                const bool used = std::any_of(selected_.begin(), selected_.end(), [&](const Selected* sel) {
                    return sel->input == i && sel->stream == static_cast<int>(s);
                });
                c->streams[s]->discard = used ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
            }
        }
    } catch (...) {
        Close();
        throw;
    }
}

LavInput::~LavInput() { Close(); }

// Filters and decoders go before the inputs, since they were set up from streams that the format
// contexts own. Clearing the vectors makes a second call do nothing.
void LavInput::Close() {
    for (Selected* s : selected_) {
        av_bsf_free(&s->bsf);
        delete s;
    }
    selected_.clear();
    for (Input* i : inputs_) {
        avformat_close_input(&i->context);
        delete i;
    }
    inputs_.clear();
}

// Takes one finished packet out of the stream's filter or decoder and stamps it. False means it
// has none to give now, as before Convert has fed it enough or once it is drained; a stream with
// neither always gives false.
bool LavInput::Pull(Selected& selected, Input& input, MediaPacket& out) {
    AVPacket* raw = av_packet_alloc();
    if (!raw) throw std::bad_alloc();
    PacketPtr packet(raw);
    if (selected.bsf) {
        const int rc = av_bsf_receive_packet(selected.bsf, packet.get());
        if (rc < 0) return false;
    } else if (selected.decoder) {
        if (!selected.decoder->Receive(packet)) return false;
    } else {
        return false;
    }
    Stamp(selected, input, std::move(packet), out);
    return true;
}

// Feeds the filter or decoder; a null packet tells it that the stream has ended.
// av_bsf_send_packet takes over the packet's contents, hence the const_cast, and the caller must
// not use them afterwards. A filter can refuse new input while output is waiting, so ReadFrom
// empties it through Pull first.
void LavInput::Convert(Selected& selected, const AVPacket* packet) {
    if (selected.bsf) {
        if (av_bsf_send_packet(selected.bsf, const_cast<AVPacket*>(packet)) < 0)
            throw std::runtime_error(formats_[selected.format_index].description +
                                     ": the packet could not be converted to Annex B");
    } else if (selected.decoder) {
        selected.decoder->Send(packet);
    }
}

// Fills `out` from a packet whose stamps are in the stream's time base, which must hold for
// filtered and decoded packets too. For example, at 1/90000 with an input start of 14000000, a dts
// of 129600 is 14400000, so start is 400000; a duration of 3600 makes stop 800000.
void LavInput::Stamp(Selected& selected, Input& input, PacketPtr packet, MediaPacket& out) {
    AVStream* st = input.context->streams[selected.stream];
    const StreamFormat& format = formats_[selected.format_index];
    // Decode order is the order of an AVI file, so video takes its times from the decoding stamps.
    const int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    out.stream = selected.format_index;
    out.key = !format.is_video || (packet->flags & AV_PKT_FLAG_KEY);
    // Unlike start, these are not raised to zero, so a stamp before the input's start stays
    // negative. A missing stamp becomes kNoTime rather than a number.
    auto relative = [&](int64_t t) {
        return t == AV_NOPTS_VALUE ? kNoTime : av_rescale_q(t, st->time_base, kHundredNanoseconds) - input.start_time;
    };
    out.dts = relative(packet->dts);
    out.pts = relative(packet->pts);
    if (ts != AV_NOPTS_VALUE) {
        out.start = std::max<REFERENCE_TIME>(0, av_rescale_q(ts, st->time_base, kHundredNanoseconds) - input.start_time);
        const REFERENCE_TIME length = packet->duration > 0
                                          ? av_rescale_q(packet->duration, st->time_base, kHundredNanoseconds)
                                          : selected.frame_duration;
        // At least one unit long, so stop lies after start even when neither the packet nor the
        // format gives a duration.
        out.stop = out.start + std::max<REFERENCE_TIME>(length, 1);
    } else {
        out.start = selected.last_stop;
        out.stop = out.start + std::max<REFERENCE_TIME>(selected.frame_duration, 1);
    }
    selected.last_stop = out.stop;
    out.packet = std::move(packet);
}

// Loops until one packet for `out` is ready or the input is exhausted. A packet sent to a filter
// or decoder may yield none, one or several, so after each Convert the loop returns to the top to
// collect the results. The check of `ended` has to come after that collection, or the last packets
// would be lost.
bool LavInput::ReadFrom(Input& input, MediaPacket& out) {
    for (;;) {
        // Packets the bitstream filters still hold come first.
        for (Selected* s : selected_)
            if (&input == inputs_[s->input] && (s->bsf || s->decoder) && Pull(*s, input, out)) return true;
        if (input.ended) return false;
        AVPacket* raw = av_packet_alloc();
        if (!raw) throw std::bad_alloc();
        PacketPtr packet(raw);
        const int rc = av_read_frame(input.context, packet.get());
        if (rc == AVERROR_EOF) {
            input.ended = true;
            // Tells each filter and decoder of this input that no more is coming; the next rounds
            // of the loop then pull out what they held back.
            for (Selected* s : selected_)
                if (&input == inputs_[s->input] && (s->bsf || s->decoder)) Convert(*s, nullptr);
            continue;
        }
        if (rc < 0) throw std::runtime_error("error reading '" + input.path + "': " + AvError(rc));
        Selected* selected = nullptr;
        for (Selected* s : selected_)
            if (&input == inputs_[s->input] && s->stream == packet->stream_index) selected = s;
        // Demuxers may still deliver packets of streams marked for discarding.
        if (!selected) continue;
        if (selected->bsf || selected->decoder) {
            Convert(*selected, packet.get());
            continue;
        }
        if (selected->swap_width) SwapBytes(*packet, selected->swap_width);
        Stamp(*selected, input, std::move(packet), out);
        return true;
    }
}

bool LavInput::Read(MediaPacket& out) {
    // Merge the inputs: always hand out the earliest packet read ahead.
    Input* best = nullptr;
    // Each input needs its next packet in hand before the comparison, or a later one could be
    // handed out too early. On equal times the strict comparison favours the input listed first.
    // Packets of one input keep the order in which ReadFrom returned them.
    for (Input* input : inputs_) {
        if (input->ahead.empty()) {
            MediaPacket next;
            if (ReadFrom(*input, next)) input->ahead.push_back(std::move(next));
        }
        if (!input->ahead.empty() && (!best || input->ahead.front().start < best->ahead.front().start)) best = input;
    }
    if (!best) return false;
    out = std::move(best->ahead.front());
    best->ahead.pop_front();
    return true;
}

}  // namespace avimux
