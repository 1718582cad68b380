// AVI file writer benchmarks (Linux):
//  - 1 MiB chunks against `dd bs=8M` writing the same number of bytes to the same filesystem, side by
//    side in one run; the ratio is the writer's throughput over dd's.
//  - 100,000 chunks of 1 KiB: write system calls per chunk (from /proc/self/io) and the time per
//    chunk over successive slices of the run, which stays flat when index appends copy nothing.
// The files go to $QARN_BENCH_DIR, or to the current directory.
#include <avioutput/AVIOutputFile.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// An unset or empty QARN_BENCH_DIR falls back to the current directory. The process id in the name
// keeps two runs started side by side from overwriting each other's files. A directory that cannot
// be created throws.
std::filesystem::path benchDir() {
    const char* dir = std::getenv("QARN_BENCH_DIR");
    std::filesystem::path p = dir && *dir ? dir : std::filesystem::current_path();
    p /= "avioutput-bench-" + std::to_string(getpid());
    std::filesystem::create_directories(p);
    return p;
}

// The static is initialised on the first call, so the benchmarks and main all see the same
// directory, and main can remove it as a whole.
const std::filesystem::path& scratch() {
    static const std::filesystem::path dir = benchDir();
    return dir;
}

// Write system calls of this process so far.
uint64_t writeSyscalls() {
    // The file is a list of "name: number" pairs, which the loop reads until it meets the wanted
    // name. The count covers the whole process since its start, so callers subtract two readings.
    // If the file cannot be read the result is 0, and the differences come out as 0 too.
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "syscw:") return value;
    return 0;
}

// Builds a writer with one video and one audio stream. Both headers and formats are filled in
// before init receives the file name. Returns null when init fails, and the unique_ptr then
// destroys the half-built writer.
std::unique_ptr<AVIOutputFile> openWriter(const std::filesystem::path& path) {
    auto file = std::make_unique<AVIOutputFile>();
    file->initOutputStreams(1);
    avi::StreamHeader& v = file->getVideoOutput()->header();
    v.fccType = avi::fourcc("vids");
    v.fccHandler = avi::fourcc("XVID");
    // An AVI stream's rate is dwRate / dwScale: 25000 / 1000 = 25 frames per second.
    v.dwScale = 1000;
    v.dwRate = 25000;
    file->getVideoOutput()->allocFormat(40);
    std::fill_n(file->getVideoOutput()->format(), 40, BYTE(0));
    avi::StreamHeader& a = file->getAudioOutput(0)->header();
    a.fccType = avi::fourcc("auds");
    // 192000 / 4 = 48,000 blocks per second of 4 bytes each.
    a.dwScale = a.dwSampleSize = 4;
    a.dwRate = 192000;
    file->getAudioOutput(0)->allocFormat(18);
    std::fill_n(file->getAudioOutput(0)->format(), 18, BYTE(0));
    const std::u16string name = path.u16string();
    if (!file->init(name.c_str(), 1920, 1080, 1, 1, 100000, true)) return nullptr;
    return file;
}

constexpr DWORD kMiB = 1 << 20;
constexpr int kLargeChunks = 1024;  // 1 GiB per run

void WriterChunks1MiB(benchmark::State& state) {
    std::vector<BYTE> data(kMiB, 0x5A);
    const auto path = scratch() / "writer.avi";
    for (auto _ : state) {
        auto file = openWriter(path);
        if (!file) {
            state.SkipWithError("cannot create the file");
            return;
        }
        // Chunks 0, 25, 50 and so on are flagged as key frames, one for each second at the
        // header's 25 frames per second.
        for (int i = 0; i < kLargeChunks; ++i)
            file->getVideoOutput()->write(i % 25 == 0 ? avi::kKeyFrame : 0, data.data(), kMiB, 1, 0);
        file->finalize();
        // The timed part ends with finalize; destroying the writer and deleting a 1 GiB file would
        // otherwise be charged to its throughput.
        state.PauseTiming();
        file.reset();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    // The product needs 64 bits: three iterations of 1 GiB are 3,221,225,472 bytes, more than a
    // signed 32-bit integer holds.
    state.SetBytesProcessed(int64_t(state.iterations()) * kLargeChunks * kMiB);
}

void Dd8MiB(benchmark::State& state) {
    const auto path = scratch() / "dd.bin";
    // 1024 / 8 = 128 blocks of 8 MiB make the same 1 GiB as the writer's chunks. The division is
    // integral, so kLargeChunks has to stay a multiple of 8 for the two sides to match. The quotes
    // let the path contain spaces.
    const std::string command = "dd if=/dev/zero of='" + path.string() +
                                "' bs=8M count=" + std::to_string(kLargeChunks / 8) + " status=none";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("dd failed");
            return;
        }
        state.PauseTiming();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kLargeChunks * kMiB);
}

// Time per chunk and write calls per chunk over the run; the counters carry the first and last
// slice so that the report can show whether the cost grows with the chunk count.
void Writer1KiBChunks(benchmark::State& state) {
    const int chunks = int(state.range(0));
    // The chunk count should be a multiple of this: 100,000 chunks give ten slices of 10,000,
    // while a remainder would not be written but would still count in the divisor of
    // writesPerChunk.
    constexpr int kSlices = 10;
    std::vector<BYTE> data(1024, 0x33);
    const auto path = scratch() / "small.avi";
    double firstSlice = 0, lastSlice = 0, writesPerChunk = 0;
    for (auto _ : state) {
        auto file = openWriter(path);
        if (!file) {
            state.SkipWithError("cannot create the file");
            return;
        }
        std::vector<double> slices;
        const uint64_t writesBefore = writeSyscalls();
        for (int s = 0; s < kSlices; ++s) {
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < chunks / kSlices; ++i)
                file->getVideoOutput()->write(avi::kKeyFrame, data.data(), 1024, 1, 0);
            // The slice's mean in nanoseconds: 10,000 chunks in 5 ms would give 500.
            slices.push_back(
                std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                (chunks / kSlices));
        }
        state.PauseTiming();
        // Read before finalize, so the calls that complete the file are not spread over the
        // chunks.
        writesPerChunk = double(writeSyscalls() - writesBefore) / chunks;
        firstSlice = slices.front();
        lastSlice = slices.back();
        state.ResumeTiming();
        file->finalize();
        state.PauseTiming();
        file.reset();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    // Each iteration overwrites these values, so the counters describe the last one.
    state.counters["ns_per_chunk_first_tenth"] = firstSlice;
    state.counters["ns_per_chunk_last_tenth"] = lastSlice;
    state.counters["writes_per_chunk"] = writesPerChunk;
}

// The most write calls any single chunk took, for even and odd sizes (header, data, pad).
void MaxWritesPerChunk(benchmark::State& state) {
    const DWORD size = DWORD(state.range(0));
    std::vector<BYTE> data(size, 0x44);
    const auto path = scratch() / "count.avi";
    uint64_t most = 0;
    for (auto _ : state) {
        auto file = openWriter(path);
        for (int i = 0; i < 2000; ++i) {
            // One reading on either side of a single write isolates that chunk; an average would
            // hide a rare chunk that takes more calls.
            const uint64_t before = writeSyscalls();
            file->getAudioOutput(0)->write(avi::kKeyFrame, data.data(), size, 0, 1);
            most = std::max(most, writeSyscalls() - before);
        }
        file->finalize();
        file.reset();
        std::filesystem::remove(path);
    }
    state.counters["max_writes_per_chunk"] = double(most);
}

// Real time is needed because dd works in a child process, whose CPU time is not this thread's.
// The repetitions produce the median aggregate that RatioReporter looks for.
BENCHMARK(Dd8MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(WriterChunks1MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(Writer1KiBChunks)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(MaxWritesPerChunk)->Arg(1024)->Arg(1023)->Iterations(1);

// Prints the usual table, then the ratios the two comparisons are about.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // The other aggregates, such as the standard deviation, would land under the same keys
            // and overwrite the values.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            // Leaves out the suffixes for iterations and real time that the printed name carries,
            // giving keys such as "Writer1KiBChunks/100000 writes_per_chunk", which Finalize looks
            // up.
            const std::string name =
                r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
            const auto bytes = r.counters.find("bytes_per_second");
            if (bytes != r.counters.end() && r.run_type == Run::RT_Aggregate)
                throughput_[name] = bytes->second.value;
            for (const auto& [key, counter] : r.counters) counters_[name + " " + key] = counter.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n== AVI file writer against dd (median of 3 repetitions)\n");
        const double writer = throughput_["WriterChunks1MiB"], dd = throughput_["Dd8MiB"];
        // Looking up a missing key inserts 0, so this line is dropped when a filter left out
        // either benchmark; the lines below then print zeros.
        if (writer > 0 && dd > 0)
            std::printf("1 MiB chunks: writer %.0f MiB/s, dd bs=8M %.0f MiB/s, ratio %.3f (target >= 0.95)\n",
                        writer / kMiB, dd / kMiB, writer / dd);
        for (const char* arg : {"10000", "100000"}) {
            const std::string n = std::string("Writer1KiBChunks/") + arg;
            const double first = counters_[n + " ns_per_chunk_first_tenth"];
            const double last = counters_[n + " ns_per_chunk_last_tenth"];
            std::printf(
                "%s chunks of 1 KiB: %.2f write calls per chunk; %.0f ns per chunk in the first tenth, "
                "%.0f in the last, ratio %.2f\n",
                arg, counters_[n + " writes_per_chunk"], first, last, first > 0 ? last / first : 0.0);
        }
        std::printf("most write calls for one chunk: %.0f (1024 bytes), %.0f (1023 bytes, padded); limit 3\n",
                    counters_["MaxWritesPerChunk/1024 max_writes_per_chunk"],
                    counters_["MaxWritesPerChunk/1023 max_writes_per_chunk"]);
    }

private:
    std::map<std::string, double> throughput_;
    std::map<std::string, double> counters_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ec;
    // Also clears files left by a benchmark that stopped early. With the error code a failed
    // removal does not throw, and the exit status stays 0.
    std::filesystem::remove_all(scratch(), ec);
    return 0;
}
