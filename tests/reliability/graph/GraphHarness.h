// The AVI writer driven through a real filter graph by scripted sources, and the files it leaves
// judged twice: by their chunk layout and by ffprobe. Shared by the fault, stop and soak tests.
#pragma once

#include <QARNAviWriterMS/qarn_avi_writer.h>
#include <platform/com.h>
#include <platform/comptr.h>
#include <platform/dshow.h>
#include <platform/wtext.h>
#include <testfilters/MediaType.h>
#include <testfilters/PushSource.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qarn::graphtest {

using testfilters::MediaType;
using testfilters::OutputPinScript;
using testfilters::PushSource;
using testfilters::PushSourceConfig;
using testfilters::ScriptedSample;

constexpr REFERENCE_TIME kFrame = 400000;  // 25 frames per second

// A fresh folder of the build tree for the running test.
std::filesystem::path TestDir();

// Runs `call` on a thread of its own (with COM) and waits for it; a call that has not returned by
// the deadline is a deadlock: the program reports it and ends, since the hung thread cannot be
// taken back.
HRESULT CallWithin(std::chrono::seconds deadline, const char* what, const std::function<HRESULT()>& call);

// Polls `done` until it holds or the deadline passes (for states that only a getter shows).
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline);

struct GraphEvent {
    LONG code = 0;
    LONG_PTR param1 = 0;
};

// source → writer: the source's pin i is connected to the writer's input i ("Video stream",
// "Audio stream[00]", ...).
class WriterGraph {
public:
    WriterGraph();
    ~WriterGraph();
    WriterGraph(const WriterGraph&) = delete;
    WriterGraph& operator=(const WriterGraph&) = delete;

    // Fatal gtest failures on the way; check with ASSERT_NO_FATAL_FAILURE.
    void Build(PushSourceConfig config, const std::filesystem::path& file, LONGLONG split_size = 0);

    HRESULT Run();
    // IMediaControl::Stop within 20 s (see CallWithin).
    HRESULT Stop();
    // Waits for the writer's end: EC_COMPLETE, EC_USERABORT or EC_ERRORABORT (code 0 on timeout).
    GraphEvent WaitForEnd(std::chrono::milliseconds deadline);
    // Every event still queued (none is waited for).
    std::vector<GraphEvent> TakeEvents();
    // Counts codes among the events seen by WaitForEnd and TakeEvents so far.
    int Seen(LONG code) const;

    // What the writer reports while it works.
    REFERENCE_TIME Position();
    wstring CurrentFileName();
    // IQARNWriterErrorInfo::GetLastRunError: S_FALSE when the run recorded no failure.
    HRESULT LastRunError(HRESULT* code, std::string* text);

    IGraphBuilder* graph() { return graph_.get(); }
    IBaseFilter* writer() { return writer_.get(); }
    PushSource* source() { return source_.get(); }
    IPin* WriterPin(size_t index);

private:
    com_ptr<IGraphBuilder> graph_;
    com_ptr<IBaseFilter> writer_;
    com_ptr<PushSource> source_;
    com_ptr<IMediaControl> control_;
    com_ptr<IMediaEvent> events_;
    std::vector<com_ptr<IPin>> writer_pins_;
    std::vector<GraphEvent> seen_;
    HRESULT com_;
};

// One stream of a written file, as its chunks say and as ffprobe reads it.
struct StreamVerdict {
    std::string chunk_id;               // "00db", "01wb", ...
    std::vector<uint32_t> sizes;        // data chunk sizes, in file order (all segments)
    std::vector<uint8_t> first_bytes;   // first data byte of each chunk (0 for an empty chunk)
    bool uniform = true;                // every chunk holds one byte value only (when payloads were read)
    int readable = -1;                  // ffprobe's packets of the stream (it cuts PCM chunks into several)
    uint64_t readable_bytes = 0;        // and their bytes
    std::vector<int64_t> readable_pts;  // and their presentation times (in the stream's time base)
    uint64_t written_bytes() const;
};

struct FileVerdict {
    bool finished = false;  // every size field final, the indexes present and complete
    std::string problems;   // why not, and anything ffprobe complained about
    int segments = 0;
    std::vector<StreamVerdict> streams;  // in stream order
    uint32_t total_frames = 0;           // avih dwTotalFrames
    uint64_t odml_entries = 0;           // standard-index entries that resolved to their chunk
};

struct JudgeOptions {
    bool read_payloads = true;  // read every chunk (small files) to check what it holds
    bool probe = true;          // let ffprobe count the packets
};

// Walks the file: RIFF/AVIX segments, 'movi' data chunks, 'idx1' against the chunks of the first
// segment, and, with several segments, every OpenDML standard index entry against the chunk it
// points at.
FileVerdict Judge(const std::filesystem::path& file, size_t stream_count, JudgeOptions options = {});
// "problems" plus the stream outline, for failure messages.
std::string Describe(const FileVerdict& verdict);

// Script helpers: frame i of a video script is `size_of(i)` bytes of the value i mod 251 (so
// order and identity survive in the file), stamped i*kFrame..(i+1)*kFrame.
std::vector<ScriptedSample> VideoFrames(int count, const std::function<LONG(int)>& size_of);
// Audio samples of one frame duration each for 44.1 kHz 16-bit stereo (7056 bytes).
std::vector<ScriptedSample> AudioFrames(int count, BYTE fill);
constexpr LONG kAudioFrameBytes = 7056;

OutputPinScript VideoPin(std::vector<ScriptedSample> samples, LONG width = 64, LONG height = 48);
OutputPinScript AudioPin(std::vector<ScriptedSample> samples);

}  // namespace qarn::graphtest
