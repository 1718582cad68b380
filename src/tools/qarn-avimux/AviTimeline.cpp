#include "AviTimeline.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "MpegAudio.h"
#include "SilenceEncoder.h"

namespace avimux {
namespace {

constexpr REFERENCE_TIME kSecond = 10000000;
// How much of the input is held to learn its timing, by time and by bytes. High-rate media (raw
// video) stop at kLearnBytes once every stream has shown its first packet: a few frames tell their
// rate, and what is held here is the peak of the run's memory. A stream not seen yet (it starts
// late) is waited for up to kLearnBytesMost.
constexpr REFERENCE_TIME kLearnTime = 10 * kSecond;
constexpr size_t kLearnBytes = 16u * 1024 * 1024;
constexpr size_t kLearnBytesMost = 64u * 1024 * 1024;
// A frame time may stray this far from its rate's grid (Matroska rounds times to milliseconds).
constexpr REFERENCE_TIME kGridTolerance = 12000;
// Gaps longer than this are a break in the input's clock, not dropped frames.
constexpr REFERENCE_TIME kLongestGap = 60 * kSecond;
// Silence is handed out in pieces of at most this length.
constexpr REFERENCE_TIME kSilencePiece = kSecond / 2;

PacketPtr NewPacket(size_t size, uint8_t fill) {
    PacketPtr p(av_packet_alloc());
    if (!p) throw std::bad_alloc();
    // Even an empty packet gets a buffer: a sample without a data pointer is refused downstream.
    if (av_new_packet(p.get(), static_cast<int>(size)) < 0) throw std::bad_alloc();
    std::memset(p->data, fill, size);
    return p;
}

REFERENCE_TIME DecodeTime(const MediaPacket& p) {
    return p.dts != kNoTime ? p.dts : p.start;
}
REFERENCE_TIME ShowTime(const MediaPacket& p) {
    return p.pts != kNoTime ? p.pts : DecodeTime(p);
}

// Whether every time lies on a grid of `step` from the first, each on its own point.
bool FitsGrid(const std::vector<REFERENCE_TIME>& times, REFERENCE_TIME step) {
    if (step <= 0) return false;
    const REFERENCE_TIME tolerance = std::min(kGridTolerance, step / 4);
    int64_t last = -1;
    for (REFERENCE_TIME t : times) {
        const double exact = static_cast<double>(t - times.front()) / static_cast<double>(step);
        const int64_t point = std::llround(exact);
        if (point <= last) return false;
        if (std::fabs(exact - static_cast<double>(point)) * static_cast<double>(step) > tolerance)
            return false;
        last = point;
    }
    return true;
}

// A step measured from rounded times, put on the usual rate it stands for (whole frames per second,
// or their 1000/1001 television variants), so that a long file does not drift by the rounding.
REFERENCE_TIME UsualStep(REFERENCE_TIME step) {
    for (int rate = 1; rate <= 300; ++rate)
        for (const double r : {static_cast<double>(rate), rate * 1000.0 / 1001.0}) {
            const double usual = static_cast<double>(kSecond) / r;
            if (std::fabs(usual - static_cast<double>(step)) <= std::max(11.0, usual * 0.001))
                return static_cast<REFERENCE_TIME>(std::llround(usual));
        }
    return step;
}

std::string Fps(REFERENCE_TIME duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(kSecond) / static_cast<double>(duration));
    return text;
}

}  // namespace

struct AviTimeline::Track {
    size_t index = 0;
    StreamFormat* format = nullptr;
    bool begun = false;
    // Video: frame k of the file starts at k × frame duration.
    REFERENCE_TIME frame_duration = 0;
    REFERENCE_TIME first_decode = 0;  // decoding time of the first frame
    int64_t lead = 0;                 // empty frames before the first
    int64_t next_slot = 0;            // the next frame position of the file
    // MPEG audio: its first frame, when read while learning.
    bool mpeg = false;
    MpegFrameHeader mpeg_first;
    bool mpeg_constant = false;
    bool silence_tag_frame = false;
    REFERENCE_TIME unpadded = 0;  // a late start that no silence could fill
};

AviTimeline::AviTimeline(std::unique_ptr<PacketSource> inner, std::vector<std::string>& warnings)
    : inner_(std::move(inner)), formats_(inner_->streams()) {
    try {
        for (size_t i = 0; i < formats_.size(); ++i) {
            auto* t = new Track;
            tracks_.push_back(t);
            t->index = i;
            t->format = &formats_[i];
        }
        // Learn: hold the first seconds of the input.
        size_t bytes = 0;
        REFERENCE_TIME first = kNoTime;
        std::vector<bool> seen(formats_.size(), false);
        size_t unseen = formats_.size();
        for (;;) {
            MediaPacket p;
            if (!inner_->Read(p)) break;
            if (first == kNoTime) first = p.start;
            bytes += p.packet ? static_cast<size_t>(p.packet->size) : 0;
            if (p.stream < seen.size() && !seen[p.stream]) {
                seen[p.stream] = true;
                --unseen;
            }
            const bool enough = (p.start != kNoTime && p.start - first >= kLearnTime) ||
                                bytes >= kLearnBytesMost || (bytes >= kLearnBytes && unseen == 0);
            held_.push_back(std::move(p));
            if (enough) break;
        }
        // The file starts where the earliest stream starts. Video counts from its first decoding
        // time: readers show frames that many frame durations late when the codec reorders them.
        origin_ = std::numeric_limits<REFERENCE_TIME>::max();
        for (const MediaPacket& p : held_)
            origin_ = std::min(origin_, formats_[p.stream].is_video ? DecodeTime(p) : ShowTime(p));
        if (held_.empty()) origin_ = 0;
        for (Track* t : tracks_) (t->format->is_video ? PlanVideo(*t, warnings) : PlanAudio(*t));
        // What comes before each stream's first packet is handed out first.
        for (Track* t : tracks_)
            for (const MediaPacket& p : held_)
                if (p.stream == t->index) {
                    Begin(*t, p);
                    break;
                }
        for (const Track* t : tracks_)
            if (t->unpadded > 0)
                warnings.push_back(
                    t->format->description + " starts " + std::to_string(t->unpadded / 10000) +
                    " ms after the file, and no silence can be made for its codec: it plays that "
                    "much early");
    } catch (...) {
        for (Track* t : tracks_) delete t;
        throw;
    }
}

AviTimeline::~AviTimeline() {
    for (Track* t : tracks_) delete t;
}

void AviTimeline::PlanVideo(Track& track, std::vector<std::string>& warnings) {
    std::vector<REFERENCE_TIME> times;
    for (const MediaPacket& p : held_) {
        if (p.stream != track.index) continue;
        times.push_back(DecodeTime(p));
    }
    track.frame_duration = track.format->frame_duration;
    if (times.size() < 2) return;
    // The packets' own times decide, not the rate the input announces: a variable rate is written
    // at its shortest step, with empty frames where a frame lasts longer. Times rounded to
    // milliseconds make some steps a little short, so the shortest step whose grid holds every
    // frame is taken.
    std::vector<REFERENCE_TIME> steps;
    for (size_t i = 1; i < times.size(); ++i)
        if (times[i] > times[i - 1]) steps.push_back(times[i] - times[i - 1]);
    std::sort(steps.begin(), steps.end());
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    if (steps.empty() || FitsGrid(times, track.frame_duration) || steps.front() < kSecond / 1000) return;
    REFERENCE_TIME shortest = UsualStep(steps.front());
    bool fits = false;
    for (size_t i = 0; i < steps.size() && i < 64 && !fits; ++i) {
        const REFERENCE_TIME candidate = UsualStep(steps[i]);
        if (FitsGrid(times, candidate)) {
            shortest = candidate;
            fits = true;
        }
    }
    const REFERENCE_TIME announced = track.frame_duration;
    track.frame_duration = shortest;
    warnings.push_back(track.format->description + ": variable frame rate (announced " + Fps(announced) +
                       " frames per second); written at " + Fps(shortest) +
                       " frames per second, with empty frames where a frame lasts longer" +
                       (fits ? "" : ", each frame at the nearest position"));
    track.format->frame_duration = shortest;
    if (track.format->format.size() >= sizeof(VIDEOINFOHEADER))
        std::memcpy(track.format->format.data() + offsetof(VIDEOINFOHEADER, AvgTimePerFrame), &shortest,
                    sizeof shortest);
}

void AviTimeline::PlanAudio(Track& track) {
    if (track.format->format.size() < sizeof(WAVEFORMATEX)) return;
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, track.format->format.data(), sizeof wfx);
    if (wfx.wFormatTag != WAVE_FORMAT_MPEGLAYER3 && wfx.wFormatTag != WAVE_FORMAT_MPEG) return;
    std::vector<std::vector<uint8_t>> packets;
    for (const MediaPacket& p : held_)
        if (p.stream == track.index && p.packet && p.packet->size > 0)
            packets.emplace_back(p.packet->data, p.packet->data + p.packet->size);
    const MpegAudioTiming timing = ScanMpegAudio(packets, int64_t{wfx.nAvgBytesPerSec} * 8);
    if (!timing.found) {
        if (wfx.nAvgBytesPerSec == 0)
            throw std::runtime_error(
                track.format->description +
                ": no MPEG audio frame in its first seconds, so its byte rate is unknown");
        return;
    }
    track.mpeg = true;
    track.mpeg_first = timing.first;
    track.mpeg_constant = !timing.variable;
    track.silence_tag_frame = timing.tag_frame;
    // Constant-rate frames give the exact byte rate; the writer cuts such audio by bytes. Varying
    // frames are announced without a byte rate and with one frame's samples as the block: the writer
    // then stores one frame per chunk, and readers time them by frames.
    const int frame_bytes = timing.first.length - (timing.first.padding ? 1 : 0);
    if (track.mpeg_constant) {
        wfx.nAvgBytesPerSec = static_cast<DWORD>(timing.first.bitrate_kbps) * 125;
        wfx.nBlockAlign = 1;
    } else {
        wfx.nAvgBytesPerSec = 0;
        wfx.nBlockAlign = static_cast<WORD>(timing.first.samples);
    }
    std::memcpy(track.format->format.data(), &wfx, sizeof wfx);
    if (wfx.wFormatTag == WAVE_FORMAT_MPEGLAYER3 &&
        track.format->format.size() >= sizeof(MPEGLAYER3WAVEFORMAT)) {
        const WORD block = static_cast<WORD>(
            track.mpeg_constant ? frame_bytes
                                : std::lround(timing.average_bytes_per_second * timing.first.samples /
                                              timing.first.sample_rate));
        std::memcpy(track.format->format.data() + offsetof(MPEGLAYER3WAVEFORMAT, nBlockSize), &block,
                    sizeof block);
    }
}

void AviTimeline::Begin(Track& track, const MediaPacket& first) {
    track.begun = true;
    const StreamFormat& f = *track.format;
    if (f.is_video) {
        track.first_decode = DecodeTime(first);
        track.lead = std::max<int64_t>(0, std::llround(static_cast<double>(track.first_decode - origin_) /
                                                       static_cast<double>(track.frame_duration)));
        for (; track.next_slot < track.lead; ++track.next_slot) {
            MediaPacket empty;
            empty.stream = track.index;
            empty.packet = NewPacket(0, 0);
            empty.start = track.next_slot * track.frame_duration;
            empty.stop = empty.start + track.frame_duration;
            ready_.push_back(std::move(empty));
        }
        return;
    }
    const REFERENCE_TIME gap = ShowTime(first) - origin_;
    if (gap <= 0 || f.format.size() < sizeof(WAVEFORMATEX)) return;
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, f.format.data(), sizeof wfx);
    auto hand_out = [&](PacketPtr packet, REFERENCE_TIME start, REFERENCE_TIME stop) {
        MediaPacket p;
        p.stream = track.index;
        p.packet = std::move(packet);
        p.start = start;
        p.stop = stop;
        p.key = true;
        ready_.push_back(std::move(p));
    };
    const bool pcm = wfx.wFormatTag == WAVE_FORMAT_PCM || wfx.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
                     wfx.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
    if (pcm && wfx.nBlockAlign && wfx.nSamplesPerSec) {
        const int64_t samples = std::llround(static_cast<double>(gap) * wfx.nSamplesPerSec / kSecond);
        const int64_t piece = std::max<int64_t>(1, kSilencePiece * wfx.nSamplesPerSec / kSecond);
        // 8-bit samples are unsigned; there is no 8-bit float.
        const uint8_t zero = wfx.wFormatTag != WAVE_FORMAT_IEEE_FLOAT && wfx.wBitsPerSample == 8 ? 0x80 : 0;
        for (int64_t done = 0; done < samples;) {
            const int64_t n = std::min(piece, samples - done);
            hand_out(NewPacket(static_cast<size_t>(n) * wfx.nBlockAlign, zero),
                     done * kSecond / wfx.nSamplesPerSec, (done + n) * kSecond / wfx.nSamplesPerSec);
            done += n;
        }
    } else if (track.mpeg) {
        const MpegFrameHeader& h = track.mpeg_first;
        const int64_t frames = std::llround(static_cast<double>(gap) * h.sample_rate / kSecond / h.samples);
        // Padding as the encoder would set it, so that constant-rate silence keeps the byte rate.
        const double exact = static_cast<double>(h.bitrate_kbps) * 1000 / 8 * h.samples / h.sample_rate;
        const int64_t whole = static_cast<int64_t>(exact);
        double total = 0;
        int64_t written = 0;
        for (int64_t i = 0; i < frames; ++i) {
            total += exact;
            const bool padding = h.layer != 1 && static_cast<int64_t>(total) - written > whole;
            std::vector<uint8_t> frame = SilentMpegFrame(h, padding);
            written += static_cast<int64_t>(frame.size());
            PacketPtr packet = NewPacket(frame.size(), 0);
            std::memcpy(packet->data, frame.data(), frame.size());
            hand_out(std::move(packet), i * h.samples * kSecond / h.sample_rate,
                     (i + 1) * h.samples * kSecond / h.sample_rate);
        }
    } else if (wfx.wFormatTag == WAVE_FORMAT_DVM) {
        int samples = 0;
        const auto frames =
            EncodeSilence(AV_CODEC_ID_AC3, static_cast<int>(wfx.nSamplesPerSec), wfx.nChannels,
                          int64_t{wfx.nAvgBytesPerSec} * 8, static_cast<double>(gap) / kSecond, samples);
        for (size_t i = 0; i < frames.size(); ++i) {
            PacketPtr packet = NewPacket(frames[i].size(), 0);
            std::memcpy(packet->data, frames[i].data(), frames[i].size());
            hand_out(std::move(packet), static_cast<int64_t>(i) * samples * kSecond / wfx.nSamplesPerSec,
                     static_cast<int64_t>(i + 1) * samples * kSecond / wfx.nSamplesPerSec);
        }
        if (frames.empty() && gap >= kSecond / 50) track.unpadded = gap;
    } else if (gap >= kSecond / 50) {
        track.unpadded = gap;
    }
}

void AviTimeline::Place(Track& track, MediaPacket packet) {
    if (!track.begun) Begin(track, packet);
    if (!track.format->is_video) {
        if (track.silence_tag_frame) {
            // A tag frame describes the input file, not this one; it stays a frame of silence.
            track.silence_tag_frame = false;
            MpegFrameHeader h;
            if (packet.packet && ParseMpegHeader(packet.packet->data, packet.packet->size, h) &&
                IsMpegTagFrame(packet.packet->data, packet.packet->size, h) &&
                av_packet_make_writable(packet.packet.get()) >= 0) {
                const std::vector<uint8_t> silent = SilentMpegFrame(h, h.padding);
                std::memcpy(packet.packet->data, silent.data(),
                            std::min<size_t>(silent.size(), static_cast<size_t>(packet.packet->size)));
            }
        }
        const REFERENCE_TIME length =
            packet.stop != kNoTime && packet.start != kNoTime ? packet.stop - packet.start : 1;
        packet.start = std::max<REFERENCE_TIME>(0, ShowTime(packet) - origin_);
        packet.stop = packet.start + std::max<REFERENCE_TIME>(length, 1);
        ready_.push_back(std::move(packet));
        return;
    }
    const REFERENCE_TIME d = track.frame_duration;
    int64_t slot = track.lead + std::llround(static_cast<double>(DecodeTime(packet) - track.first_decode) /
                                             static_cast<double>(d));
    // Frames are never dropped or reordered: one that comes early takes the next position.
    slot = std::max(slot, track.next_slot);
    if ((slot - track.next_slot) * d > kLongestGap) {
        // A break in the input's clock: the frames go on from here.
        slot = track.next_slot;
        track.first_decode = DecodeTime(packet) - (slot - track.lead) * d;
    }
    for (; track.next_slot < slot; ++track.next_slot) {
        MediaPacket empty;
        empty.stream = track.index;
        empty.packet = NewPacket(0, 0);
        empty.start = track.next_slot * d;
        empty.stop = empty.start + d;
        ready_.push_back(std::move(empty));
    }
    packet.start = slot * d;
    packet.stop = packet.start + d;
    track.next_slot = slot + 1;
    ready_.push_back(std::move(packet));
}

bool AviTimeline::Pull(MediaPacket& out) {
    if (!held_.empty()) {
        out = std::move(held_.front());
        held_.pop_front();
        return true;
    }
    return inner_->Read(out);
}

bool AviTimeline::Read(MediaPacket& out) {
    while (ready_.empty()) {
        MediaPacket next;
        if (!Pull(next)) return false;
        if (next.stream >= tracks_.size()) continue;
        Place(*tracks_[next.stream], std::move(next));
    }
    out = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

}  // namespace avimux
