/*
 * Runs the AVI writer in a DirectShow graph fed by a scripted source, then judges the file it
 * leaves behind. The script helpers give samples known sizes, fill bytes and times, so that a
 * chunk can later be matched to the sample it came from. Build must succeed before a graph is run,
 * stopped or asked for events; events taken while waiting or draining collect in one list that
 * Seen counts. Judge works from the file alone: it walks the RIFF structure, resolves the indexes
 * against the chunks found, and can ask ffprobe what a reader gets.
 */
#include "GraphHarness.h"

#include <QARNAviWriterMS/IQARNWriterErrorInfo.h>
#include <gtest/gtest.h>
#include <mediacheck/MediaCheck.h>
#include <platform/windows.h>
#include <riffwalker/riff.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace qarn::graphtest {
namespace {

using DllGetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// The module stays loaded for the life of the program: the tests only create filters from it.
DllGetClassObjectFn ModuleEntry() {
    // Initialised once, on the first call, and a failure is remembered too: later calls return the
    // same null without trying again.
    static const DllGetClassObjectFn entry = [] {
        const HMODULE module = LoadLibraryW(from_utf8(QARN_AVIWRITER_MODULE_PATH).c_str());
        if (!module) return DllGetClassObjectFn(nullptr);
        // The step through void (*)() is the form that GCC's function cast warning accepts between
        // unrelated function types.
        return reinterpret_cast<DllGetClassObjectFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
    }();
    return entry;
}

// Creates the filter through the module's own class factory, so the writer needs no registration.
// A failed load and a missing export both arrive as a null entry and give ERROR_MOD_NOT_FOUND.
HRESULT CreateWriter(com_ptr<IBaseFilter>& out) {
    const DllGetClassObjectFn entry = ModuleEntry();
    if (!entry) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    com_ptr<IClassFactory> factory;
    const HRESULT hr = entry(CLSID_QARNAviWriterMS, IID_IClassFactory, factory.put_void());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(nullptr, IID_IBaseFilter, out.put_void());
}

// Indexed by source pin number: Build connects pin i to the input named here at i, so a script's
// first pin must be the video and its audio pins follow in order.
const WCHAR* const kInputNames[] = {WSTR("Video stream"),     WSTR("Audio stream[00]"),
                                    WSTR("Audio stream[01]"), WSTR("Audio stream[02]"),
                                    WSTR("Audio stream[03]"), WSTR("Audio stream[04]")};

}  // namespace

// Gives the running test an empty directory of its own. It deletes what was there, so a second
// call in the same test removes the files of the first. It must be called while a test is running,
// as the name comes from gtest's current test.
fs::path TestDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterised tests have slashes in their names, which would create nested folders:
    // "All/Suite.Case/0" becomes "All_Suite.Case_0".
    for (char& c : name)
        if (c == '/') c = '_';
    const fs::path dir = mediacheck::Scratch("reliability-graph") / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Runs the call on a thread of its own, so that a deadlock ends the program with a message instead
// of hanging it. A stuck thread cannot be cancelled and still uses the caller's objects by
// reference, so a timeout ends the whole process rather than returning an error.
HRESULT CallWithin(std::chrono::seconds deadline, const char* what, const std::function<HRESULT()>& call) {
    std::packaged_task<HRESULT()> task([&call] {
        // COM is initialised per thread. S_FALSE counts as success and needs its CoUninitialize as
        // well.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const HRESULT hr = call();
        if (SUCCEEDED(com)) CoUninitialize();
        return hr;
    });
    std::future<HRESULT> result = task.get_future();
    std::thread thread(std::move(task));
    if (result.wait_for(deadline) != std::future_status::ready) {
        std::fprintf(stderr, "\n%s did not return within %lld s: deadlock\n", what,
                     static_cast<long long>(deadline.count()));
        // _Exit runs no destructors or exit handlers and need not flush streams, so the message is
        // flushed by hand.
        std::fflush(stderr);
        std::_Exit(3);
    }
    // A std::thread destroyed while joinable terminates the program, so the join comes before get,
    // which rethrows anything the call threw.
    thread.join();
    return result.get();
}

// Tests the condition at least once, even with a zero deadline. The time is checked only between
// tests, so a condition that blocks can overrun it.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// ---- the graph ----

WriterGraph::WriterGraph() : com_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}

// Stops streaming before it takes the filters out, and releases every interface before
// CoUninitialize. The null checks matter because Build can return halfway, leaving only some of
// the members set.
WriterGraph::~WriterGraph() {
    if (control_) (void)Stop();
    if (graph_) {
        if (writer_) (void)graph_->RemoveFilter(writer_.get());
        if (source_) (void)graph_->RemoveFilter(source_->filter());
    }
    writer_pins_.clear();
    events_ = nullptr;
    control_ = nullptr;
    writer_ = nullptr;
    source_ = nullptr;
    graph_ = nullptr;
    if (SUCCEEDED(com_)) CoUninitialize();
}

// A failed ASSERT returns from Build alone, not from the test, so the caller has to check for a
// fatal failure before it goes on.
void WriterGraph::Build(PushSourceConfig config, const fs::path& file, LONGLONG split_size) {
    ASSERT_TRUE(SUCCEEDED(com_));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     graph_.put_void()));
    ASSERT_EQ(S_OK, CreateWriter(writer_)) << "the writer module " << QARN_AVIWRITER_MODULE_PATH;
    source_ = PushSource::Create(std::move(config));
    ASSERT_TRUE(source_);
    ASSERT_EQ(S_OK, graph_->AddFilter(source_->filter(), WSTR("Source")));
    ASSERT_EQ(S_OK, graph_->AddFilter(writer_.get(), WSTR("Writer")));

    com_ptr<IFileSinkFilter2> sink;
    ASSERT_EQ(S_OK, writer_.query(IID_IFileSinkFilter2, sink));
    ASSERT_EQ(S_OK, sink->SetFileName(from_utf8(file.string()).c_str(), nullptr));
    // Zero leaves the writer's split size untouched.
    if (split_size) {
        com_ptr<IQARNWriterFileControl> files;
        ASSERT_EQ(S_OK, writer_.query(IID_IQARNWriterFileControl, files));
        ASSERT_EQ(S_OK, files->SetSplitSize(split_size));
    }
    // Guards the kInputNames[i] lookups in the loop below.
    ASSERT_LE(source_->pin_count(), std::size(kInputNames));
    for (size_t i = 0; i < source_->pin_count(); ++i) {
        com_ptr<IPin> input;
        ASSERT_EQ(S_OK, writer_->FindPin(kInputNames[i], input.put())) << to_utf8(kInputNames[i]);
        // ConnectDirect puts no other filter between the pins, so the writer receives the scripted
        // samples and not a converter's output.
        ASSERT_EQ(S_OK, graph_->ConnectDirect(source_->pin(i), input.get(), nullptr))
            << to_utf8(kInputNames[i]);
        // Kept in source pin order, so WriterPin(i) is the input fed by source pin i.
        writer_pins_.push_back(input);
    }
    ASSERT_EQ(S_OK, graph_.query(IID_IMediaControl, control_));
    ASSERT_EQ(S_OK, graph_.query(IID_IMediaEvent, events_));
}

HRESULT WriterGraph::Run() {
    return control_->Run();
}

HRESULT WriterGraph::Stop() {
    // The local copy holds a reference of its own for as long as the other thread is inside Stop.
    com_ptr<IMediaControl> control = control_;
    return CallWithin(std::chrono::seconds(20), "IMediaControl::Stop", [&] { return control->Stop(); });
}

// Returns the first event that ends a run, or a default GraphEvent when the time is up. Other
// events are recorded on the way and do not end the wait.
GraphEvent WriterGraph::WaitForEnd(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // The remaining time is worked out again for each event, so a stream of events cannot
        // extend the wait: with 5000 ms allowed, an event after 1200 ms leaves 3800.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        if (events_->GetEvent(&code, &p1, &p2, static_cast<LONG>(left.count())) != S_OK) return {};
        (void)events_->FreeEventParams(code, p1, p2);
        // The parameters have been freed by now, so p1 is kept as a plain number, such as the
        // HRESULT of EC_ERRORABORT, and must not be followed as a pointer.
        seen_.push_back({code, p1});
        if (code == EC_COMPLETE || code == EC_USERABORT || code == EC_ERRORABORT) return {code, p1};
    }
}

// Drains the queue without waiting, as the timeout is 0. The events are returned and also added to
// the list that Seen counts.
std::vector<GraphEvent> WriterGraph::TakeEvents() {
    std::vector<GraphEvent> taken;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events_->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        (void)events_->FreeEventParams(code, p1, p2);
        taken.push_back({code, p1});
        seen_.push_back({code, p1});
    }
    return taken;
}

// Counts only events already taken from the graph, so call TakeEvents first to include those still
// queued.
int WriterGraph::Seen(LONG code) const {
    int n = 0;
    for (const GraphEvent& e : seen_) n += e.code == code;
    return n;
}

// Asks the writer rather than the graph. -1 stands for both a missing seeking interface and a
// failed query.
REFERENCE_TIME WriterGraph::Position() {
    com_ptr<IMediaSeeking> seeking;
    if (FAILED(writer_.query(IID_IMediaSeeking, seeking))) return -1;
    LONGLONG position = -1;
    if (FAILED(seeking->GetCurrentPosition(&position))) return -1;
    return position;
}

wstring WriterGraph::CurrentFileName() {
    com_ptr<IQARNWriterFileControl> files;
    if (FAILED(writer_.query(IID_IQARNWriterFileControl, files))) return {};
    BSTR name = nullptr;
    if (FAILED(files->GetCurrentFileInfo(nullptr, nullptr, &name)) || !name) return {};
    // The length comes from the BSTR itself, and the text is copied before the string is freed.
    wstring text(name, SysStringLen(name));
    SysFreeString(name);
    return text;
}

// If the interface is missing, that error is returned and code and text stay as the caller set
// them. Otherwise the writer's own result is passed on unchanged, so callers can tell S_FALSE from
// S_OK.
HRESULT WriterGraph::LastRunError(HRESULT* code, std::string* text) {
    com_ptr<IQARNWriterErrorInfo> info;
    const HRESULT hrQuery = writer_.query(IID_IQARNWriterErrorInfo, info);
    if (FAILED(hrQuery)) return hrQuery;
    BSTR message = nullptr;
    const HRESULT hr = info->GetLastRunError(code, &message);
    if (text) *text = message ? to_utf8(wstring(message, SysStringLen(message))) : std::string();
    // SysFreeString accepts null, so a run without a message needs no check.
    SysFreeString(message);
    return hr;
}

// The pointer is borrowed: no reference is added, and it must not be used after the graph is
// destroyed. An index past the connected pins gives null.
IPin* WriterGraph::WriterPin(size_t index) {
    return index < writer_pins_.size() ? writer_pins_[index].get() : nullptr;
}

// ---- judging a file ----

namespace {

// data_offsets and verdict.sizes grow together, so entry k of both describes the same chunk.
struct WalkedStream {
    StreamVerdict verdict;
    std::vector<uint64_t> data_offsets;  // file position of each chunk's data
};

// Reads the stream number from a chunk code: "00dc" gives 0 and "12wb" gives 12. Codes that do not
// start with two digits, such as "ix00", and other kinds of data give -1.
int StreamOf(uint32_t id) {
    const std::string text = riff::fourccText(id);
    if (text.size() != 4 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return -1;
    const std::string kind = text.substr(2);
    if (kind != "db" && kind != "dc" && kind != "wb") return -1;
    return (text[0] - '0') * 10 + (text[1] - '0');
}

// Puts the bytes together by hand, so the result does not depend on the host's byte order. The
// caller makes sure that four bytes exist from at onwards.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

}  // namespace

// Collects problems as text instead of stopping at the first, so one failure message shows all
// that was found. A file that does not start with an AVI list returns early, with no stream
// entries and without running ffprobe.
FileVerdict Judge(const fs::path& path, size_t stream_count, JudgeOptions options) {
    FileVerdict verdict;
    std::ostringstream problems;
    std::vector<WalkedStream> streams(stream_count);
    try {
        riff::File file(path.string());
        const std::vector<riff::Chunk> top = file.walk();
        if (top.empty() || top[0].id != riff::fourcc("RIFF") || top[0].listType != riff::fourcc("AVI ")) {
            problems << "no RIFF 'AVI ' list at the start; ";
            verdict.problems = problems.str();
            return verdict;
        }
        uint64_t end = 0;
        for (const riff::Chunk& segment : top) {
            if (segment.id != riff::fourcc("RIFF")) {
                problems << "a " << segment.name() << " chunk between the segments; ";
                continue;
            }
            // The first segment was checked above as 'AVI '; each later one must be 'AVIX'.
            if (verdict.segments > 0 && segment.listType != riff::fourcc("AVIX"))
                problems << "segment " << verdict.segments << " is " << segment.name() << "; ";
            if (segment.truncated)
                problems << "segment " << verdict.segments << " has a size past the file end; ";
            end = segment.end();
            const riff::Chunk* movi = segment.child(riff::fourcc("LIST"), riff::fourcc("movi"));
            if (!movi) {
                problems << "segment " << verdict.segments << " has no 'movi' list; ";
            } else {
                if (movi->truncated)
                    problems << "'movi' of segment " << verdict.segments << " runs past its end; ";
                std::vector<const riff::Chunk*> data;
                for (const riff::Chunk& c : movi->children) {
                    const int s = StreamOf(c.id);
                    if (s < 0) continue;  // 'ix##' standard indexes, JUNK
                    // Such a chunk is reported but left out of data, so the 'idx1' entry count
                    // below may disagree as well.
                    if (size_t(s) >= stream_count) {
                        problems << "a chunk " << riff::fourccText(c.id) << " of an unknown stream; ";
                        continue;
                    }
                    WalkedStream& w = streams[size_t(s)];
                    w.verdict.chunk_id = riff::fourccText(c.id);
                    w.verdict.sizes.push_back(c.size);
                    w.data_offsets.push_back(c.dataOffset());
                    // Reads each payload whole to test that it holds one repeated byte. An empty
                    // chunk still adds a 0 to first_bytes, which keeps that list in step with
                    // sizes.
                    if (options.read_payloads) {
                        uint8_t first = 0;
                        if (c.size) {
                            const std::vector<uint8_t> bytes = file.read(c.dataOffset(), c.size);
                            first = bytes[0];
                            for (uint8_t b : bytes)
                                if (b != first) w.verdict.uniform = false;
                        }
                        w.verdict.first_bytes.push_back(first);
                    }
                    // Holds the chunks of all streams in file order, because 'idx1' lists them
                    // interleaved.
                    data.push_back(&c);
                }
                if (verdict.segments == 0) {
                    // The legacy index lists the first segment's chunks, in order, from the 'movi' code.
                    const riff::Chunk* idx1 = segment.child(riff::fourcc("idx1"));
                    if (!idx1) {
                        problems << "no 'idx1'; ";
                    } else if (idx1->size != 16 * data.size()) {
                        problems << "'idx1' has " << idx1->size / 16 << " entries for " << data.size()
                                 << " chunks; ";
                    } else if (!data.empty()) {
                        const std::vector<uint8_t> entries = file.read(idx1->dataOffset(), idx1->size);
                        for (size_t k = 0; k < data.size(); ++k) {
                            // An entry is 16 bytes: code at 0, offset at 8, size at 12. The offset
                            // leads to the chunk's header, not its data: with the 'movi' code at
                            // 2048, an entry of 4 means 2052.
                            const uint64_t at = movi->dataOffset() + Le32(entries, 16 * k + 8);
                            if (Le32(entries, 16 * k) != data[k]->id || at != data[k]->offset ||
                                Le32(entries, 16 * k + 12) != data[k]->size) {
                                problems << "'idx1' entry " << k << " does not point at its chunk; ";
                                // One misplaced entry usually shifts those after it, so only the
                                // first is reported.
                                break;
                            }
                        }
                    }
                }
            }
            // Counted at the end of the pass, so messages above number the segments from 0.
            ++verdict.segments;
        }
        // A truncated segment can end past the file; std::min then keeps the unsigned subtraction
        // at 0. With an end of 900 in a file of 1000 bytes, 100 are reported.
        if (end != file.size())
            problems << (file.size() - std::min(end, file.size())) << " bytes after the last segment; ";

        if (const riff::Chunk* avih = riff::find(top, "RIFF:AVI /LIST:hdrl/avih"))
            verdict.total_frames = file.u32(avih->dataOffset() + 16);
        else
            problems << "no 'avih'; ";
        const size_t video_chunks = streams.empty() ? 0 : streams[0].verdict.sizes.size();
        // Checked for a single segment only, as 'avih' in a longer file may count just the first
        // segment's frames, while 'dmlh' counts them all.
        if (verdict.segments == 1 && verdict.total_frames != video_chunks)
            problems << "avih says " << verdict.total_frames << " frames for " << video_chunks
                     << " video chunks; ";
        if (const riff::Chunk* dmlh = riff::find(top, "RIFF:AVI /LIST:hdrl/LIST:odml/dmlh")) {
            // A file without video frames says 1, as its video stream length does.
            if (file.u32(dmlh->dataOffset()) != std::max<size_t>(video_chunks, 1))
                problems << "dmlh says " << file.u32(dmlh->dataOffset()) << " frames for " << video_chunks
                         << " video chunks; ";
        }

        // With several segments every stream's chunks are found through its super index.
        if (verdict.segments > 1) {
            for (size_t s = 0; s < stream_count; ++s) {
                const riff::Chunk* indx =
                    riff::find(top, "RIFF:AVI /LIST:hdrl/LIST:strl#" + std::to_string(s) + "/indx");
                if (!indx) {
                    problems << "stream " << s << " has no 'indx'; ";
                    continue;
                }
                const uint32_t in_use = file.u32(indx->dataOffset() + 4);
                const WalkedStream& w = streams[s];
                size_t k = 0;
                for (uint32_t e = 0; e < in_use; ++e) {
                    // The super index has a 24-byte header and 16-byte entries that start with a
                    // 64-bit file position, so entry 2 is read at 56.
                    const uint64_t ix_at = file.u64(indx->dataOffset() + 24 + 16 * uint64_t(e));
                    // These 32 bytes are the chunk header of 8 and the index header of 24. The
                    // entry count is at 12 and the 64-bit base offset at 20.
                    const std::vector<uint8_t> head = file.read(ix_at, 32);
                    const uint32_t n = Le32(head, 12);
                    const uint64_t base = uint64_t(Le32(head, 20)) | uint64_t(Le32(head, 24)) << 32;
                    const std::vector<uint8_t> entries = file.read(ix_at + 32, size_t(n) * 8);
                    for (uint32_t j = 0; j < n; ++j, ++k) {
                        // Unlike 'idx1', a standard index points at the chunk's data, so it is
                        // compared with data_offsets.
                        const uint64_t data_at = base + Le32(entries, 8 * size_t(j));
                        // The top bit marks a frame that is not a key frame and is no part of the
                        // size: 0x80003000 is a size of 12288.
                        const uint32_t size = Le32(entries, 8 * size_t(j) + 4) & 0x7FFFFFFFu;
                        if (k >= w.data_offsets.size() || w.data_offsets[k] != data_at ||
                            w.verdict.sizes[k] != size) {
                            problems << "stream " << s << ": standard index entry " << k
                                     << " does not resolve; ";
                            // Ends the outer loop along with the break. k stays at the failing
                            // entry, so the count check below may report the stream again.
                            e = in_use;
                            break;
                        }
                        ++verdict.odml_entries;
                    }
                }
                // k runs on across all of a stream's standard indexes, so this finds chunks that
                // none of them lists.
                if (k != w.data_offsets.size())
                    problems << "stream " << s << ": the standard indexes list " << k << " of "
                             << w.data_offsets.size() << " chunks; ";
            }
        }
    } catch (const std::exception& e) {
        // A read or walk that throws ends the structure checks, but the chunks gathered so far
        // stay in the verdict.
        problems << e.what() << "; ";
    }
    // Settled before ffprobe runs: finished speaks for the structure alone, and a probe failure
    // appears only in problems and in readable.
    verdict.finished = problems.str().empty();

    if (options.probe) {
        const auto probe = mediacheck::ReadPackets(path.string());
        if (!probe.ok()) problems << "ffprobe (exit " << probe.rc << "): " << probe.errors;
        std::vector<int> packets(stream_count, 0);
        for (const mediacheck::Packet& p : probe.items) {
            if (p.stream < 0 || size_t(p.stream) >= stream_count) continue;
            ++packets[size_t(p.stream)];
            StreamVerdict& readable = streams[size_t(p.stream)].verdict;
            // A packet without a timestamp is recorded as 0, so there is one entry per packet.
            readable.readable_pts.push_back(p.pts.value_or(0));
            readable.readable_bytes += uint64_t(p.size);
        }
        // -1 marks a failed ffprobe run and keeps it apart from a stream in which no packets were
        // found.
        for (size_t s = 0; s < stream_count; ++s)
            streams[s].verdict.readable = probe.rc == 0 ? packets[s] : -1;
    }
    verdict.problems = problems.str();
    for (WalkedStream& w : streams) verdict.streams.push_back(std::move(w.verdict));
    return verdict;
}

uint64_t StreamVerdict::written_bytes() const {
    // Summed in 64 bits, since the 32-bit chunk sizes of a long file can add up to more than 4
    // GiB.
    uint64_t total = 0;
    for (uint32_t size : sizes) total += size;
    return total;
}

std::string Describe(const FileVerdict& verdict) {
    std::ostringstream text;
    text << (verdict.finished ? "finished" : "NOT finished") << ", " << verdict.segments << " segment(s)";
    for (size_t s = 0; s < verdict.streams.size(); ++s)
        text << "; stream " << s << ": " << verdict.streams[s].sizes.size() << " chunks ("
             << verdict.streams[s].written_bytes() << " bytes) written, " << verdict.streams[s].readable
             << " packets (" << verdict.streams[s].readable_bytes << " bytes) readable";
    if (!verdict.problems.empty()) text << "; problems: " << verdict.problems;
    return text.str();
}

// ---- scripts ----

std::vector<ScriptedSample> VideoFrames(int count, const std::function<LONG(int)>& size_of) {
    std::vector<ScriptedSample> frames(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        ScriptedSample& f = frames[size_t(i)];
        f.size = size_of(i);
        // Ties the content to the frame number: frame 300 is filled with 49. ExpectIntact works
        // out the same value, so the two must change together.
        f.fill = BYTE(i % 251);
        f.start = i * kFrame;
        // Each frame stops exactly where the next starts, so the script has no gaps or overlaps.
        f.stop = (i + 1) * kFrame;
    }
    return frames;
}

// Each sample covers the time of one video frame. The fill is the same throughout, so it
// identifies the stream and not the position within it.
std::vector<ScriptedSample> AudioFrames(int count, BYTE fill) {
    std::vector<ScriptedSample> samples(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        ScriptedSample& s = samples[size_t(i)];
        s.size = kAudioFrameBytes;
        s.fill = fill;
        s.start = i * kFrame;
        s.stop = (i + 1) * kFrame;
    }
    return samples;
}

// The media type takes its image size from width and height, while each sample keeps its scripted
// size, so a script can include empty frames.
OutputPinScript VideoPin(std::vector<ScriptedSample> samples, LONG width, LONG height) {
    OutputPinScript pin;
    pin.name = WSTR("Video");
    pin.types = {MediaType::Video(width, height, kFrame)};
    pin.samples = std::move(samples);
    return pin;
}

// Every audio pin gets the same name and format; its place in the source's pin list decides which
// writer input it feeds.
OutputPinScript AudioPin(std::vector<ScriptedSample> samples) {
    OutputPinScript pin;
    pin.name = WSTR("Audio");
    pin.types = {MediaType::AudioPcm(44100, 2, 16)};
    pin.samples = std::move(samples);
    return pin;
}

}  // namespace qarn::graphtest
