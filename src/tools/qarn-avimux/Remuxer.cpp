/*
 * Copies media into AVI by running a COM filter graph: a source filter fed by a PacketSource,
 * connected directly to the AVI writer filter. Remux checks the output names, opens the input or
 * test pattern and passes it to RunGraph, which builds a RemuxGraph, runs it and reports. While
 * the graph works on its own threads, the calling thread polls for events, interruption, the
 * current part name and progress. Setup errors travel as exceptions up to Remux, whereas failures
 * during the run are gathered in a RunResult, so that the files already written can still be
 * listed.
 */
#include "Remuxer.h"

#include <QARNAviWriterMS/IQARNWriterErrorInfo.h>
#include <QARNAviWriterMS/qarn_avi_writer.h>
#include <platform/com.h>
#include <platform/comptr.h>
#include <platform/dshow.h>
#include <platform/windows.h>
#include <platform/wtext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "AviSummary.h"
#include "AviTimeline.h"
#include "LavInput.h"
#include "OutputSafety.h"
#include "ReplacedOutput.h"
#include "SourceFilter.h"
#include "TestPattern.h"

namespace avimux {

// Looked at once per pass of the event loop, so a run notices it after at most one event wait of
// 200 ms plus the progress work. The graph is then stopped in the normal way.
std::atomic<bool> g_interrupted{false};

namespace {

using qarn::com_ptr;
using Clock = std::chrono::steady_clock;

// REFERENCE_TIME counts units of 100 ns, so a second is ten million of them.
constexpr REFERENCE_TIME kSecond = 10000000;

// Raised with a text for the user; main prints it and exits non-zero.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The system's text ends in a line break, which is trimmed so that the code can follow on the same
// line. Without a system text FormatMessageA returns 0 and the result is just "error 0x80004005",
// for example.
std::string HresultText(HRESULT hr) {
    char text[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(hr), 0, text, sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    return s.empty() ? std::string("error ") + code : s + " (" + code + ")";
}

// Success codes other than S_OK, such as S_FALSE, pass too; a caller that must tell them apart has
// to compare the value itself.
void Check(HRESULT hr, const std::string& what) {
    if (FAILED(hr)) throw Failure(what + ": " + HresultText(hr));
}

// Decimal megabytes, while split sizes are given in binary multiples: a part of 700M, 734003200
// bytes, is shown as "734.0 MB".
std::string Mb(unsigned long long bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// Works in whole tenths of a second, cut off rather than rounded. 37234000000 units are 37234
// tenths: 37234 / 36000 = 1 hour, 62 % 60 = 2 minutes, 3723 % 60 = 3 seconds and 4 tenths, so
// "1:02:03.4".
std::string Timecode(REFERENCE_TIME t) {
    if (t < 0) t = 0;
    const long long tenths = t / (kSecond / 10);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", tenths / 36000, tenths / 600 % 60, tenths / 10 % 60,
                  tenths % 10);
    return text;
}

// The writer module: through the registry, else from beside this program.
class WriterFactory {
public:
    // A registered writer wins even when a module hint is given. Otherwise the candidates are
    // tried in order, and one that is absent or does not load is passed over. Once a module has
    // loaded, the choice is final: a missing entry point or a failing class factory throws instead
    // of moving on to the next path.
    com_ptr<IBaseFilter> Create(const std::string& module_hint) {
        com_ptr<IBaseFilter> filter;
        HRESULT hr = CoCreateInstance(CLSID_QARNAviWriterMS, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      filter.put_void());
        if (SUCCEEDED(hr)) return filter;
        // Kept for the final message, since the registry failure is what the user can act on when
        // no candidate loads.
        const HRESULT registry_hr = hr;
        for (const std::string& path : Candidates(module_hint)) {
            if (!std::filesystem::exists(path)) continue;
            module_ = LoadLibraryW(qarn::from_utf8(path).c_str());
            if (!module_) continue;
            using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
            // The detour through a plain function pointer type keeps compilers from warning about
            // a cast between unlike function types.
            auto entry = reinterpret_cast<GetClassObject>(
                reinterpret_cast<void (*)()>(GetProcAddress(module_, "DllGetClassObject")));
            if (!entry) throw Failure("'" + path + "' is not a COM module: it has no DllGetClassObject");
            com_ptr<IClassFactory> factory;
            Check(entry(CLSID_QARNAviWriterMS, IID_IClassFactory, factory.put_void()),
                  "the writer module '" + path + "' has no class factory for the AVI writer");
            Check(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.put_void()),
                  "the AVI writer could not be created from '" + path + "'");
            return filter;
        }
        throw Failure("the AVI writer filter is not registered (" + HresultText(registry_hr) +
                      ") and no module was found beside qarn-avimux; register it with regsvr or pass --module");
    }
    ~WriterFactory() = default;  // the module stays loaded: objects from it may outlive this scope

private:
    // The user's hint comes first, then places relative to the real path of the running program,
    // so the working directory does not matter for those. If the link cannot be read, only the
    // hint remains.
    static std::vector<std::string> Candidates(const std::string& hint) {
        std::vector<std::string> paths;
        if (!hint.empty()) paths.push_back(hint);
        std::error_code ec;
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec) {
            const auto dir = exe.parent_path();
            paths.push_back((dir / "libQARNAviWriterMS.so").string());
            paths.push_back((dir / "../lib/qarn/libQARNAviWriterMS.so").lexically_normal().string());
            paths.push_back((dir / "../../DSFilters/QARNAviWriterMS/libQARNAviWriterMS.so").lexically_normal().string());
        }
        return paths;
    }
    HMODULE module_ = nullptr;
};

// ConnectedTo returns S_OK just for a connected pin, so any other answer counts as free. Each call
// enumerates afresh and thus skips the pins that earlier calls led to connecting. An empty pointer
// means that none is left.
com_ptr<IPin> FirstFreeInput(IBaseFilter* filter) {
    com_ptr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.put()))) return {};
    com_ptr<IPin> pin;
    while (pins->Next(1, pin.put(), nullptr) == S_OK) {
        PIN_DIRECTION dir;
        com_ptr<IPin> peer;
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_INPUT && pin->ConnectedTo(peer.put()) != S_OK)
            return pin;
    }
    return {};
}

// The files of a run: the plain name and the numbered parts the filter went on to.
class PartList {
public:
    // Seeded with the plain output name, so a run is accounted for even when the writer offers no
    // file control. The set absorbs the same name being seen on every poll.
    explicit PartList(std::string first) { names_.insert(std::move(first)); }
    void Saw(const std::string& name) {
        if (!name.empty()) names_.insert(name);
    }
    // Fills parts that progress polling did not catch between two numbered names.
    std::vector<std::string> All() const {
        // Works on a copy, so names filled in here are looked for again on each call and `names_`
        // holds just what was seen.
        std::set<std::string> all = names_;
        std::map<std::string, std::pair<int, std::string>> last;  // prefix -> highest index, extension
        for (const std::string& n : names_) {
            std::string prefix, extension;
            const int index = PartIndex(n, prefix, extension);
            if (index < 0) continue;
            // A new entry starts at index 0 with no extension, so a part must be numbered 1 or
            // higher to set it.
            auto& entry = last[prefix];
            if (index > entry.first) entry = {index, extension};
        }
        for (const auto& [prefix, entry] : last)
            for (int i = 1; i < entry.first; ++i) {
                // If polling saw "film.avi" and then "film[00003].avi", this tries
                // "film[00001].avi" and "film[00002].avi" and adds those that exist on disk.
                char number[16];
                std::snprintf(number, sizeof number, "[%05d]", i);
                const std::string candidate = prefix + number + entry.second;
                if (std::filesystem::exists(candidate)) all.insert(candidate);
            }
        // The set is already in alphabetical order, which is numeric order for zero-padded
        // numbers. Sorting stably by length then keeps that order and moves the shorter plain name
        // to the front, though '[' would sort after '.' anyway only by chance of the character
        // set.
        std::vector<std::string> ordered(all.begin(), all.end());
        // The plain name first, the numbered parts in order.
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
        return ordered;
    }

private:
    // The number of a part named "<prefix>[NNNNN]<extension>", or -1.
    static int PartIndex(const std::string& name, std::string& prefix, std::string& extension) {
        const size_t dot = name.find_last_of('.');
        const size_t slash = name.find_last_of("/\\");
        // A dot counts as the start of the extension only after the last slash; in "out.d/film" it
        // belongs to the directory and the name ends at its full length.
        const size_t end = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : name.size();
        // In "film[00012].avi" `end` is 11, the brackets are at 4 and 10, and the digits at 5 to 9
        // give 12.
        if (end < 7 || name[end - 1] != ']' || name[end - 7] != '[') return -1;
        int index = 0;
        for (size_t i = end - 6; i < end - 1; ++i) {
            if (name[i] < '0' || name[i] > '9') return -1;
            index = index * 10 + (name[i] - '0');
        }
        prefix = name.substr(0, end - 7);
        extension = name.substr(end);
        return index;
    }

    std::set<std::string> names_;
};

// Gives an empty string when there is no control, the call fails or no name is set; PartList::Saw
// ignores that. The BSTR belongs to the caller, hence the free after the conversion.
std::string CurrentName(IQARNWriterFileControl* control) {
    BSTR name = nullptr;
    if (!control || FAILED(control->GetCurrentFileInfo(nullptr, nullptr, &name)) || !name) return {};
    std::string text = qarn::to_utf8(qarn::wstring_view(name, SysStringLen(name)));
    SysFreeString(name);
    return text;
}

// Redraws one line on stderr by starting it with a carriage return, which leaves stdout to the
// list of written files. End must come before other output to the terminal, or that would run on
// from the progress text.
class ProgressLine {
public:
    explicit ProgressLine(bool enabled) : enabled_(enabled), started_(Clock::now()) {}
    void Show(REFERENCE_TIME position, REFERENCE_TIME duration, unsigned long long bytes) {
        if (!enabled_) return;
        const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
        // Media time per wall time: 60 s written in 4 s is 15.0x. With a duration of 360 s the
        // other 300 s then take 300 / 15 = 20 s more. The elapsed time is tested first to avoid
        // dividing by zero.
        const double speed = elapsed > 0 ? static_cast<double>(position) / kSecond / elapsed : 0;
        std::string line = "\r" + Timecode(position);
        if (duration > 0) line += " / " + Timecode(duration);
        line += "  " + Mb(bytes);
        char tail[64];
        std::snprintf(tail, sizeof tail, "  %.1fx", speed);
        line += tail;
        if (duration > position && speed > 0) {
            std::snprintf(tail, sizeof tail, "  %.0f s left",
                          static_cast<double>(duration - position) / kSecond / speed);
            line += tail;
        }
        // Blanks cover the tail of a slightly longer previous line, which the carriage return does
        // not erase.
        line += "   ";
        std::fputs(line.c_str(), stderr);
        shown_ = true;
    }
    void End() {
        if (shown_) std::fputc('\n', stderr);
        shown_ = false;
    }

private:
    bool enabled_;
    bool shown_ = false;
    Clock::time_point started_;
};

bool StderrIsTerminal() { return GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR; }

// Ties COM initialisation to a scope. Every COM pointer must be gone before it ends, which is why
// Remux declares it ahead of everything else.
struct ComApartment {
    ComApartment() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~ComApartment() { CoUninitialize(); }
};

// How a run ended and what it left behind.
struct RunResult {
    // Stays a success code after a user abort; `user_abort` alone records that.
    HRESULT status = S_OK;
    bool user_abort = false;
    std::string error_text;    // the writer's own account of a failure, or empty
    std::string source_error;  // the source's, or empty
    std::vector<std::string> written;
};

// The source filter connected to the AVI writer in a graph, and the run of that graph to its end.
class RemuxGraph {
public:
    // Any step may throw, and the members set so far then release what they hold. The graph is
    // left stopped; Run starts it.
    RemuxGraph(const Options& o, PacketSource& source) {
        Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph_.put_void()),
              "cannot create the filter graph");
        WriterFactory factory;
        writer_ = factory.Create(o.module);

        HRESULT hr = S_OK;
        // The constructor reports through `hr`, which is checked only after source_base_ has taken
        // the object, so a throw does not leak it.
        source_filter_ = new SourceFilter(source, &hr);
        source_base_ = com_ptr<IBaseFilter>(source_filter_);
        Check(hr, "cannot create the source filter");
        Check(graph_->AddFilter(source_base_.get(), WSTR("source")),
              "cannot add the source filter to the graph");
        Check(graph_->AddFilter(writer_.get(), WSTR("QARN Avi Writer")),
              "cannot add the AVI writer to the graph");

        SetOutput(o);
        ConnectStreams(source.streams());

        PaceSourceByWriter();

        media_control_ = graph_.try_query<IMediaControl>(IID_IMediaControl);
        events_ = graph_.try_query<IMediaEventEx>(IID_IMediaEventEx);
        if (!media_control_ || !events_) throw Failure("the filter graph offers no media control or events");
    }
    RemuxGraph(const RemuxGraph&) = delete;
    RemuxGraph& operator=(const RemuxGraph&) = delete;

    // Runs until the writer is done, the user aborts or the run fails; `duration` is the source's
    // own length, as the writer's may be a placeholder for an unknown one.
    RunResult Run(const Options& o, REFERENCE_TIME duration) {
        // Auto shows progress only on a terminal, so a redirected log is not filled with redrawn
        // lines.
        const bool progress = o.progress == Options::Progress::On ||
                              (o.progress == Options::Progress::Auto && StderrIsTerminal());
        ProgressLine line(progress);
        PartList parts(o.output);

        const ReplacedOutput replaced(o.output);
        Check(media_control_->Run(), "the graph could not be started");
        RunResult result = WaitForEnd(line, parts, duration);
        // Stopping finalises the file, also after an interruption.
        media_control_->Stop();
        line.End();
        // One more look after the stop, as the writer may have gone on to another part since the
        // loop's last poll.
        parts.Saw(CurrentName(control_.get()));

        // Both errors are collected after the stop, so failures that arise while finalising can be
        // included.
        TakeWriterError(result);
        result.source_error = source_filter_->Error();
        // The plain name is in the list from the start, so names with no file behind them are
        // dropped here.
        for (const std::string& name : parts.All())
            if (std::filesystem::exists(name)) result.written.push_back(name);
        return result;
    }

private:
    void SetOutput(const Options& o) {
        const qarn::wstring output = qarn::from_utf8(o.output);
        auto sink = writer_.try_query<IFileSinkFilter2>(IID_IFileSinkFilter2);
        if (!sink) throw Failure("the AVI writer offers no file sink");
        Check(sink->SetFileName(output.c_str(), nullptr),
              "the AVI writer refused the file name '" + o.output + "'");
        control_ = writer_.try_query<IQARNWriterFileControl>(IID_IQARNWriterFileControl);
        // A split size of 0 means one unsplit file, and for that a writer without the file control
        // will do.
        if (!o.split_size) return;
        if (!control_) throw Failure("the AVI writer offers no split control");
        Check(control_->SetSplitSize(o.split_size), "the AVI writer refused the split size");
        // The setter may succeed and yet leave splitting off. Reading back 0 exposes that before
        // any media is written.
        LONGLONG taken = 0;
        if (SUCCEEDED(control_->GetSplitSize(&taken)) && taken == 0)
            throw Failure("the AVI writer does not split at " + std::to_string(o.split_size) +
                          " bytes: the size is too small");
    }

    // The source reads only a little ahead of the position the writer reports.
    void PaceSourceByWriter() {
        // The callback holds a plain pointer, so seeking_ must keep the interface alive for as
        // long as the source may call it. If the interface is missing or the query fails, the
        // reported position is 0.
        seeking_ = writer_.try_query<IMediaSeeking>(IID_IMediaSeeking);
        IMediaSeeking* seek = seeking_.get();
        source_filter_->SetWrittenPosition([seek]() -> REFERENCE_TIME {
            LONGLONG position = 0;
            return seek && SUCCEEDED(seek->GetCurrentPosition(&position)) ? position : 0;
        });
    }

    void ConnectStreams(const std::vector<StreamFormat>& streams) {
        // Pin i carries streams[i], and pins are connected in ascending order, so stream 0 gets
        // the writer's first free input. RunGraph has made sure that this one is video.
        for (int i = 0; i < source_filter_->GetPinCount(); ++i) {
            com_ptr<IPin> in = FirstFreeInput(writer_.get());
            if (!in) throw Failure("the AVI writer has no free input for " + streams[i].description);
            IPin* out = source_filter_->GetPin(i);
            // ConnectDirect puts no other filter in between, so the writer must take the stream's
            // format as it is.
            Check(graph_->ConnectDirect(out, in.get(), nullptr),
                  "the AVI writer does not accept " + streams[i].description);
        }
    }

    // The event loop: shows progress between events and notes each part the writer goes on to.
    RunResult WaitForEnd(ProgressLine& line, PartList& parts, REFERENCE_TIME duration) {
        RunResult result;
        bool done = false;
        while (!done) {
            // Tested before waiting, so an interruption that came in during setup ends the loop at
            // once.
            if (g_interrupted) {
                result.user_abort = true;
                break;
            }
            LONG code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            // The 200 ms limit sets the pace of the loop: without events it still polls and
            // redraws about five times a second.
            if (events_->GetEvent(&code, &p1, &p2, 200) == S_OK) {
                if (code == EC_COMPLETE || code == EC_ERRORABORT) {
                    done = true;
                    // For both codes the first parameter is an HRESULT. Only a failure is stored,
                    // so completion leaves the status at S_OK.
                    if (FAILED(static_cast<HRESULT>(p1))) result.status = static_cast<HRESULT>(p1);
                } else if (code == EC_USERABORT) {
                    done = true;
                    result.user_abort = true;
                }
                // Event parameters can own memory, so each event fetched must be freed, including
                // those the loop has no use for.
                events_->FreeEventParams(code, p1, p2);
            }
            parts.Saw(CurrentName(control_.get()));
            LONGLONG position = 0;
            if (seeking_) seeking_->GetCurrentPosition(&position);
            unsigned long long bytes = 0;
            // Sums over all the parts so far, so the total does not fall back when the writer
            // starts a new file.
            for (const std::string& name : parts.All()) bytes += SummarizeAvi(name).bytes;
            line.Show(position, duration, bytes);
        }
        return result;
    }

    // The writer knows why a run failed better than the event code does.
    void TakeWriterError(RunResult& result) const {
        auto info = writer_.try_query<IQARNWriterErrorInfo>(IID_IQARNWriterErrorInfo);
        if (!info) return;
        HRESULT code = S_OK;
        BSTR text = nullptr;
        if (info->GetLastRunError(&code, &text) == S_OK) {
            // A failure from the event loop takes precedence; the writer's code fills in only
            // where the events reported success, as after a user abort. The text is taken in
            // either case.
            if (FAILED(code) && SUCCEEDED(result.status)) result.status = code;
            if (text) result.error_text = qarn::to_utf8(qarn::wstring_view(text, SysStringLen(text)));
        }
        // Outside the branch, so that a string is freed whatever was returned; freeing null does
        // nothing.
        SysFreeString(text);
    }

    // Released in the reverse order: the graph last.
    com_ptr<IGraphBuilder> graph_;
    com_ptr<IBaseFilter> writer_;
    com_ptr<IBaseFilter> source_base_;
    SourceFilter* source_filter_ = nullptr;  // owned by source_base_
    // Null when the writer lacks the interface, which is fatal only if a split size was asked for.
    com_ptr<IQARNWriterFileControl> control_;
    // May be null; the displayed position then stays at 0.
    com_ptr<IMediaSeeking> seeking_;
    com_ptr<IMediaControl> media_control_;
    com_ptr<IMediaEventEx> events_;
};

// Prints the files written and why a run failed; returns the exit code.
int ReportRun(const Options& o, const std::vector<StreamFormat>& streams, const RunResult& run) {
    // Files are listed first, even for a failed run. Then a source error outranks a writer
    // failure, and both outrank the user's abort when the exit code is chosen.
    const std::vector<std::string>& written = run.written;
    if (!written.empty())
        std::printf("%s:\n", run.user_abort ? "interrupted; files written" : "files written");
    for (const std::string& name : written) {
        const AviSummary s = SummarizeAvi(name);
        std::printf("  %s  %s  %lu frames  %.2f s%s\n", name.c_str(), Mb(s.bytes).c_str(), s.frames, s.seconds,
                    s.readable ? "" : "  (not finalised)");
    }
    for (const StreamFormat& s : streams)
        if (!s.conversion.empty()) std::printf("  %s: %s\n", s.description.c_str(), s.conversion.c_str());
    if (!run.source_error.empty()) {
        std::fprintf(stderr, "qarn-avimux: %s\n", run.source_error.c_str());
        return kExitFailure;
    }
    if (FAILED(run.status)) {
        unsigned long long bytes = 0;
        for (const std::string& name : written) bytes += SummarizeAvi(name).bytes;
        // Parts come in order, so the last one is taken as the file being written at the failure.
        // With three parts, the third is named here and the first two are listed below as
        // complete.
        const std::string failing = written.empty() ? o.output : written.back();
        const std::string reason = run.error_text.empty()
                                       ? HresultText(run.status)
                                       : run.error_text + " (" + HresultText(run.status) + ")";
        std::fprintf(stderr, "qarn-avimux: writing '%s' failed after %s: %s\n", failing.c_str(),
                     Mb(bytes).c_str(), reason.c_str());
        if (written.size() > 1) {
            std::fprintf(stderr, "qarn-avimux: complete parts:");
            for (size_t i = 0; i + 1 < written.size(); ++i) std::fprintf(stderr, " %s", written[i].c_str());
            std::fprintf(stderr, "\n");
        }
        return kExitFailure;
    }
    return run.user_abort ? kExitInterrupted : kExitOk;
}

// The video check comes before the graph is built, so the user gets this explanation instead of a
// refused pin connection.
int RunGraph(const Options& o, PacketSource& source) {
    const auto& streams = source.streams();
    if (streams.empty() || !streams[0].is_video)
        throw Failure(
            "the input has no video stream that AVI can hold, and this writer needs one (stream 0)");
    RemuxGraph graph(o, source);
    const RunResult run = graph.Run(o, source.Duration());
    return ReportRun(o, streams, run);
}

}  // namespace

// Turns every outcome into an exit code; exceptions derived from std::exception end here.
int Remux(const Options& o) {
    ComApartment com;
    std::vector<std::string> warnings;
    // Clearing the list after printing lets both the normal path and the handler call this without
    // showing a warning twice.
    auto show_warnings = [&] {
        for (const std::string& w : warnings) std::fprintf(stderr, "qarn-avimux: warning: %s\n", w.c_str());
        warnings.clear();
    };
    try {
        // Checked before any input is opened or the writer created, so a refusal costs nothing and
        // touches no file.
        if (const auto refusal = CheckOutput(o.output, o.inputs, o.overwrite)) {
            std::fprintf(stderr, "qarn-avimux: %s\n", refusal->text.c_str());
            return refusal->exit_code;
        }
        std::unique_ptr<PacketSource> source;
        if (o.test_pattern) {
            // Seconds become 100 ns units: the default 10.0 gives 100000000.
            source = std::make_unique<TestPattern>(static_cast<REFERENCE_TIME>(o.test_pattern_seconds * kSecond));
        } else {
            source = std::make_unique<AviTimeline>(
                std::make_unique<LavInput>(o.inputs, o.streams, o.decode_audio, warnings), warnings);
        }
        // Printed before the run so that warnings do not break into the progress line.
        show_warnings();
        return RunGraph(o, *source);
    } catch (const std::exception& e) {
        show_warnings();  // why each stream was refused comes before the conclusion
        std::fprintf(stderr, "qarn-avimux: %s\n", e.what());
        return kExitFailure;
    }
}

}  // namespace avimux
