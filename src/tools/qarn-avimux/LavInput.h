// Demuxing with libavformat: input files, their stream formats for the AVI writer, and packets.
#pragma once

#include <string>
#include <vector>

#include "PacketSource.h"

struct AVFormatContext;
struct AVBSFContext;

namespace avimux {

// A stream picked by the user as INPUT:STREAM (ffprobe numbering).
struct StreamChoice {
    int input = 0;
    int stream = 0;
};

// Opens every input and reads them as one source, in time order across inputs.
class LavInput final : public PacketSource {
public:
    // Throws std::runtime_error with the file name and libavformat's text when an input cannot be
    // opened, when no chosen stream can be stored in AVI, or when a chosen audio stream can be stored
    // neither as it is nor decoded to PCM (with `decode_audio` false: not as it is). Warnings
    // (refused streams with reasons, decoded audio, variable frame rate) are appended to `warnings`.
    LavInput(const std::vector<std::string>& paths, const std::vector<StreamChoice>& choices,
             bool decode_audio, std::vector<std::string>& warnings);
    ~LavInput() override;
    LavInput(const LavInput&) = delete;
    LavInput& operator=(const LavInput&) = delete;

    const std::vector<StreamFormat>& streams() const override { return formats_; }
    bool Read(MediaPacket& out) override;
    REFERENCE_TIME Duration() const override { return duration_; }

private:
    struct Input;
    struct Selected;

    void Close();
    bool ReadFrom(Input& input, MediaPacket& out);
    bool Pull(Selected& selected, Input& input, MediaPacket& out);
    void Convert(Selected& selected, const AVPacket* packet);
    void Stamp(Selected& selected, Input& input, PacketPtr packet, MediaPacket& out);

    std::vector<Input*> inputs_;
    std::vector<Selected*> selected_;
    std::vector<StreamFormat> formats_;
    REFERENCE_TIME duration_ = 0;
};

}  // namespace avimux
