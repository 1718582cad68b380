// Per-sample cost of the muxer's input path and the synchronizers' throughput.
//
//   ReceiveToWrite/4096/R: IMemInputPin::Receive of a 4 KiB sample on a connected input pin, the
//     worker's GetSample and the AVI muxer writer's WriteSample (to a file in $QARN_BENCH_DIR, by
//     default the current directory, reopened every 64 MiB outside the timing); R = 0: each chunk
//     written at once, R = 5: rounds of five between BeginWrite and EndWrite, gathered.
//   ReceiveOnce/1048576 against Memcpy/1048576: Receive + GetSample of 1 MiB cost one copy.
//   AviSynchronizer, DefaultSynchronizer against Memcpy/192000: one second of 48 kHz stereo PCM
//     in portions of arbitrary sizes; compare bytes_per_second.
#include <avimuxwriter/CreateQARNAviWriterMSFileWriter.h>
#include <benchmark/benchmark.h>
#include <muxer/CEMBaseMuxerInputPin.h>
#include <muxer/CEMMuxerAudioSynchronizer.h>
#include <muxer/CQARNAviAudioSynchronizer.h>
#include <platform/comptr.h>
#include <platform/wtext.h>
#include <strmbase/CBaseFilter.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

using qarn::com_ptr;

// A sample with a fixed payload whose reference counting is a dummy: AddRef and Release return
// constants and never delete. The benchmark owns the object and must keep it alive for as long as
// a pin or synchronizer may use it.
class BenchSample final : public IMediaSample {
public:
    std::vector<BYTE> data;
    REFERENCE_TIME start = 0;
    explicit BenchSample(size_t n) : data(n, 0x5A) {}
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetPointer(BYTE** p) override {
        *p = data.data();
        return S_OK;
    }
    STDMETHODIMP_(LONG) GetSize() override { return static_cast<LONG>(data.size()); }
    // Times are in units of 100 ns. Since start keeps its initial 0 here, each sample claims to
    // run from 0 to 1.
    STDMETHODIMP GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
        *s = start;
        *e = start + 1;
        return S_OK;
    }
    STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    STDMETHODIMP IsSyncPoint() override { return S_OK; }
    STDMETHODIMP SetSyncPoint(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return static_cast<LONG>(data.size()); }
    STDMETHODIMP SetActualDataLength(LONG) override { return E_NOTIMPL; }
    // S_FALSE says that the format has not changed since the previous sample, so there is no media
    // type for the caller to free.
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE**) override { return S_FALSE; }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
};

// The upstream side of a connection, just enough for ReceiveConnection.
class BenchOutputPin final : public IPin {
public:
    // No AddRef is needed for the pointer handed out, because the count is a constant and the pin
    // lives on the benchmark's stack.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IPin) return E_NOINTERFACE;
        *ppv = static_cast<IPin*>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect() override { return S_OK; }
    STDMETHODIMP ConnectedTo(IPin**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryDirection(PIN_DIRECTION* d) override {
        *d = PINDIR_OUTPUT;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return S_OK; }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
};

QARN_DEFINE_GUID(CLSID_BenchFilter, 0x1B7E4C20, 0x5A9D, 0x4E31, 0x8C, 0x6F, 0x2D, 0x0A, 0x9B, 0x3E, 0x71,
                 0x55);

// A filter with a single input pin, which it owns; GetPin and Input hand out plain pointers that
// are valid only while the filter lives.
class BenchFilter final : public CBaseFilter {
public:
    BenchFilter() : CBaseFilter(WSTR("BenchFilter"), nullptr, &lock_, CLSID_BenchFilter) {
        HRESULT hr = S_OK;
        pin_ = std::make_unique<CEMBaseMuxerInputPin>(this, &lock_, WSTR("Input"), &hr);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin_.get() : nullptr; }
    CEMBaseMuxerInputPin* Input() { return pin_.get(); }

private:
    // Declared ahead of pin_, so it is constructed before the pin that receives its address and
    // destroyed after it.
    CCritSec lock_;
    std::unique_ptr<CEMBaseMuxerInputPin> pin_;
};

// mt.pbFormat points at the vih of the same object. A copy would still point into the original, so
// the object has to stay in place while mt is in use, and the format block must not be freed as if
// it were a heap allocation.
struct VideoFormat {
    VIDEOINFOHEADER vih{};
    AM_MEDIA_TYPE mt{};
    VideoFormat() {
        // In units of 100 ns: 400000 is 40 ms, or 25 frames per second.
        vih.AvgTimePerFrame = 400000;
        vih.bmiHeader.biSize = 40;
        vih.bmiHeader.biWidth = 64;
        vih.bmiHeader.biHeight = 48;
        vih.bmiHeader.biBitCount = 24;
        vih.bmiHeader.biCompression = 0x34363248;
        mt.majortype = MEDIATYPE_Video;
        mt.subtype = GUID_NULL;
        mt.formattype = FORMAT_VideoInfo;
        mt.cbFormat = sizeof vih;
        mt.pbFormat = reinterpret_cast<BYTE*>(&vih);
    }
};

void ReceiveToWrite(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    auto* filter = new BenchFilter();
    // A CBaseFilter starts with no references. This one keeps it alive, and the matching Release
    // at the end deletes the filter together with its pin.
    filter->AddRef();
    CEMBaseMuxerInputPin* pin = filter->Input();
    VideoFormat video;
    (void)pin->AddSupportedMediaType(MEDIATYPE_Video, GUID_NULL, FORMAT_VideoInfo);
    BenchOutputPin upstream;
    if (pin->ReceiveConnection(&upstream, &video.mt) != S_OK) {
        state.SkipWithError("connection refused");
        return;
    }
    const char* dir = std::getenv("QARN_BENCH_DIR");
    const auto path = std::filesystem::path(dir && *dir ? dir : ".") / "muxer_bench.avi";
    const auto name = qarn::from_utf8(path.string());
    EMSourceStreamList inputs = {static_cast<IEMSourceStream*>(pin)};
    com_ptr<IEMBaseMuxerWriter> writer;
    // Releases the previous writer before creating the next, so two writers never hold the same
    // path at once. Each writer gets the same input list, which therefore lives outside the
    // lambda.
    auto reopen = [&] {
        writer.reset();
        (void)CreateQARNAviWriterMSFileWriter(writer.put());
        (void)writer->SetFileName(name.c_str());
        return writer->Open(&inputs, 0);
    };
    if (FAILED(reopen())) {
        state.SkipWithError("open failed");
        return;
    }
    BenchSample media(size);
    // 67,108,864 / 4096 = 16,384 samples per file. A sample larger than 64 MiB would give 0, which
    // the incremented counter never equals, so the file would never be changed.
    const size_t perFile = (64u << 20) / size;
    // 0: WriteSample alone, one write per chunk; N: rounds of N samples between BeginWrite and
    // EndWrite, as the worker writes them (one gathered write per round).
    const auto round = static_cast<size_t>(state.range(1));
    size_t written = 0;
    for (auto _ : state) {
        if (pin->Receive(&media) != S_OK) state.SkipWithError("Receive failed");
        com_ptr<IEMBaseMuxerSample> sample;
        // No worker thread runs here: the same thread that delivered the sample asks for it back,
        // one for one.
        if (pin->GetSample(sample.put()) != S_OK) state.SkipWithError("GetSample failed");
        // With rounds of five, BeginWrite comes before samples 0, 5, 10 and EndWrite after samples
        // 4, 9, 14. Testing round first also avoids a modulo by zero when R is 0.
        if (round && written % round == 0 && writer->BeginWrite() != S_OK)
            state.SkipWithError("BeginWrite failed");
        if (writer->WriteSample(sample.get()) != S_OK) state.SkipWithError("WriteSample failed");
        if (round && (written + 1) % round == 0 && writer->EndWrite() != S_OK)
            state.SkipWithError("EndWrite failed");
        if (++written == perFile) {
            state.PauseTiming();
            (void)writer->Close();
            (void)reopen();
            // Starting again at 0 makes the next sample open a round on the new writer.
            written = 0;
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
    // The writer goes first because it was opened on a list that points at the pin; the filter's
    // Release then destroys the pin, and the file is removed last.
    writer.reset();
    (void)pin->Disconnect();
    filter->Release();
    std::filesystem::remove(path);
}
BENCHMARK(ReceiveToWrite)->Args({4096, 0})->Args({4096, 5});

void ReceiveOnce(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    auto* filter = new BenchFilter();
    filter->AddRef();
    CEMBaseMuxerInputPin* pin = filter->Input();
    BenchSample media(size);
    for (auto _ : state) {
        (void)pin->Receive(&media);
        // Declared inside the loop so that releasing the sample is timed too, just as Memcpy frees
        // its buffer in each iteration.
        com_ptr<IEMBaseMuxerSample> sample;
        (void)pin->GetSample(sample.put());
        benchmark::DoNotOptimize(sample->GetPointer());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
    filter->Release();
}
// The 1 MiB size is the one with a counterpart in Memcpy; 4096 has none.
BENCHMARK(ReceiveOnce)->Arg(4096)->Arg(1 << 20);

void Memcpy(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<BYTE> from(size, 0x5A);
    for (auto _ : state) {
        // A fresh destination each time, as a sample's copy is.
        std::unique_ptr<BYTE[]> to(new BYTE[size]);
        // The buffer comes from plain new, which leaves it uninitialised. std::make_unique would
        // zero it first and add a second pass over the memory to the baseline.
        std::memcpy(to.get(), from.data(), size);
        benchmark::DoNotOptimize(to.get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(Memcpy)->Arg(1 << 20)->Arg(192000);

// Several sizes are not multiples of the 4-byte block, so portions end inside one: 4099 is 1024
// blocks and 3 bytes, and the synchronizer has to carry the rest over.
constexpr size_t kPortions[] = {4099, 17, 9001, 6406, 1000, 3, 12000, 777};

// Sync needs a default constructor and the Init and Process calls used below, so both
// synchronizers run through identical code and input.
template <typename Sync>
void SynchronizerThroughput(benchmark::State& state) {
    WAVEFORMATEX wf{};
    wf.wFormatTag = 1;
    wf.nChannels = 2;
    wf.nSamplesPerSec = 48000;
    wf.wBitsPerSample = 16;
    // Two channels of 16 bits make 4 bytes per block, and 48000 blocks make 192000 bytes per
    // second.
    wf.nBlockAlign = 4;
    wf.nAvgBytesPerSec = 192000;
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Audio;
    mt.formattype = FORMAT_WaveFormatEx;
    mt.cbFormat = sizeof wf;
    mt.pbFormat = reinterpret_cast<BYTE*>(&wf);
    Sync sync;
    if (sync.Init(&mt, 333667) != S_OK) {
        state.SkipWithError("Init failed");
        return;
    }
    std::vector<std::unique_ptr<BenchSample>> portions;
    size_t second = 0;
    for (size_t i = 0; second < 192000; ++i) {
        // The last portion is cut to fit. Five passes over the table give 166,515 bytes, six more
        // portions bring it to 187,041, and the next shrinks from 12000 to 4959, ending at exactly
        // 192,000.
        const size_t n = std::min(kPortions[i % std::size(kPortions)], 192000 - second);
        portions.push_back(std::make_unique<BenchSample>(n));
        second += n;
    }
    EMMuxerSampleList out;
    // The synchronizer keeps its state between iterations. Each one feeds 48,000 whole blocks, so
    // the next starts on a block boundary again.
    for (auto _ : state) {
        for (auto& p : portions) {
            (void)sync.Process(out, p.get(), 1, &MEDIATYPE_Audio);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 192000));
}
BENCHMARK_TEMPLATE(SynchronizerThroughput, CQARNAviAudioSynchronizer)->Name("AviSynchronizer");
BENCHMARK_TEMPLATE(SynchronizerThroughput, CEMMuxerAudioSynchronizer)->Name("DefaultSynchronizer");

}  // namespace

BENCHMARK_MAIN();
