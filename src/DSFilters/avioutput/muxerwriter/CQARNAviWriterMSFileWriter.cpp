/*
 * Turns muxer samples into an AVI file. Open builds stream headers and formats from the source
 * media types and creates the file, WriteSample finds the stream object by stream id and hands it
 * the data, and Close has the indexes and final headers written. SetFileName has to come before
 * Open, which reads the name. File work runs through Guarded, which turns exceptions into HRESULTs
 * and keeps a text for GetLastRunError. After BeginWrite the file collects chunks without copying
 * them, so m_held keeps their samples until a flush or the end of the file.
 */
#include <avimuxwriter/CQARNAviWriterMSFileWriter.h>
#include <avimuxwriter/CreateQARNAviWriterMSFileWriter.h>
#include <avioutput/AVIFormat.h>
#include <avioutput/MyError.h>
#include <avioutput/MyMemoryError.h>
#include <avioutput/MyWin32Error.h>
#include <muxer/CEMMediaType.h>
#include <muxer/CEMMuxerAudioSynchronizer.h>
#include <muxer/EMAudioRate.h>
#include <platform/comptr.h>
#include <platform/result.h>
#include <platform/windows.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// HRESULT_FROM_WIN32(0) is S_OK, so an error carrying code 0 would pass for success; it becomes
// E_FAIL.
HRESULT HResultOfWin32(DWORD code) {
    return code == 0 ? E_FAIL : HRESULT_FROM_WIN32(code);
}

// abs() that stays defined for the most negative value.
LONG Magnitude(LONG v) {
    return v >= 0 ? v : (v == LONG(0x80000000u) ? LONG(0x7FFFFFFF) : -v);
}

void FillVideoHeader(avi::StreamHeader& h, const BITMAPINFOHEADER& bih, REFERENCE_TIME frameDuration) {
    std::memset(&h, 0, sizeof h);
    h.fccType = avi::fourcc("vids");
    h.fccHandler = bih.biCompression;
    h.dwScale = 1000;
    const double rate = frameDuration > 0 ? 10000000.0 / static_cast<double>(frameDuration) : -1.0;
    // A rate of -1 (no frame duration) is stored as -999, that is 0xFFFFFC19. Frame durations come
    // from other filters: a rate that does not fit 32 bits is clamped instead of converted.
    const double scaled = rate * 1000.0 + 0.5;
    const double clamped =
        scaled > 2147483647.0 ? 2147483647.0 : (scaled < -2147483648.0 ? -2147483648.0 : scaled);
    // The conversion goes through LONG because turning a negative double straight into an unsigned
    // type is undefined.
    h.dwRate = static_cast<DWORD>(static_cast<LONG>(clamped));
    // The product is taken in 32 bits, as the stored field is; its magnitude in 64.
    const LONG product =
        static_cast<LONG>(static_cast<DWORD>(bih.biWidth) * static_cast<DWORD>(bih.biHeight) *
                          static_cast<DWORD>(bih.biBitCount));
    const LONGLONG magnitude = product < 0 ? -static_cast<LONGLONG>(product) : product;
    // Bits to bytes: 1920 x 1080 at 24 bits is 49766400 bits, so 6220800 bytes.
    h.dwSuggestedBufferSize = static_cast<DWORD>(magnitude / 8);
    h.dwQuality = 0xFFFFFFFF;
    h.rcFrame.right = static_cast<SHORT>(bih.biWidth & 0xFFFF);
    h.rcFrame.bottom = static_cast<SHORT>(bih.biHeight & 0xFFFF);
}

// Fills in values for constant-rate audio, where one sample is one block of nBlockAlign bytes.
// SetUpAudioTiming then changes them for streams that are cut differently.
HRESULT FillAudioHeader(avi::StreamHeader& h, const AM_MEDIA_TYPE& mt) {
    const WAVEFORMATEX* wf = CEMMediaType::WaveFormatOf(&mt);
    if (!wf) return E_INVALIDARG;
    std::memset(&h, 0, sizeof h);
    h.fccType = avi::fourcc("auds");
    h.dwScale = wf->nBlockAlign ? wf->nBlockAlign : 1;
    h.dwRate = wf->nAvgBytesPerSec;
    // Replaced by the stream's finalize() once the amount of audio is known.
    h.dwLength = 0xFFFFFFFF;
    h.dwSuggestedBufferSize = wf->nBlockAlign;
    h.dwQuality = 0xFFFFFFFF;
    h.dwSampleSize = h.dwScale;
    return S_OK;
}

// WAVEFORMATEX fields patched in the stream's own copy of the format.
void SetAvgBytesPerSec(BYTE* format, DWORD value) {
    // Offset 8 is nAvgBytesPerSec, behind two WORDs and the DWORD nSamplesPerSec.
    std::memcpy(format + 8, &value, 4);
}
void SetBlockAlign(BYTE* format, WORD value) {
    // Offset 12 is nBlockAlign, directly behind nAvgBytesPerSec.
    std::memcpy(format + 12, &value, 2);
}

// Samples per frame that a variable-rate MPEG stream is taken to have until its first frame tells.
WORD GuessSamplesPerFrame(const WAVEFORMATEX& wf) {
    // 22050 Hz gives 576 and 44100 Hz gives 1152; an unknown rate of 0 also gives 1152.
    return wf.nSamplesPerSec && wf.nSamplesPerSec < 32000 ? 576 : 1152;
}

// MPEG audio frame headers are stored most significant byte first: FF FB 90 00 reads as
// 0xFFFB9000.
DWORD ReadBigEndian32(const BYTE* p) {
    return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | DWORD(p[3]);
}

// Makes the headers and the format of one audio stream agree with how its chunks are cut:
// - variable-rate MPEG (no byte rate): one frame per chunk, dwSampleSize 0, dwScale = nBlockAlign =
//   samples per frame, dwRate = sampling rate;
// - other compressed audio, cut at any byte: nBlockAlign, dwScale and dwSampleSize 1;
// - PCM-like audio without a byte rate: nSamplesPerSec × nBlockAlign.
void SetUpAudioTiming(AVIAudioOutputStream& audio, const WAVEFORMATEX& wf) {
    avi::StreamHeader& h = audio.header();
    if (EMIsVariableRateMpeg(wf)) {
        const WORD samples = GuessSamplesPerFrame(wf);
        audio.setFramePerChunk(true);
        SetBlockAlign(audio.format(), samples);
        h.dwScale = samples;
        h.dwRate = wf.nSamplesPerSec;
        h.dwSampleSize = 0;
        h.dwSuggestedBufferSize = 0;
        return;
    }
    if (EMIsCompressedFrameAudio(wf.wFormatTag)) {
        SetBlockAlign(audio.format(), 1);
        h.dwScale = 1;
        h.dwSampleSize = 1;
        h.dwSuggestedBufferSize = 1;
    }
    // wf is the source type, not the patched copy, so an nBlockAlign of 1 set above does not enter
    // this rate.
    const DWORD rate = EMDeclaredByteRate(wf);
    SetAvgBytesPerSec(audio.format(), rate);
    h.dwRate = rate;
}

}  // namespace

HRESULT CreateQARNAviWriterMSFileWriter(IEMBaseMuxerWriter** out) {
    if (!out) return E_POINTER;
    auto* writer = new (std::nothrow) CQARNAviWriterMSFileWriter();
    if (!writer) return E_POINTER;
    *out = writer;
    // CUnknown starts with a reference count of 0; this reference is the caller's.
    writer->AddRef();
    return S_OK;
}

CQARNAviWriterMSFileWriter::CQARNAviWriterMSFileWriter()
    : CUnknown(WSTR("CQARNAviWriterMSFileWriter"), nullptr) {}

// An object released without Close still tries to complete its file.
CQARNAviWriterMSFileWriter::~CQARNAviWriterMSFileWriter() {
    FinalizeQuietly();
}

// Finalises an open file without reporting the outcome to the caller. Guarded keeps exceptions
// inside, which the destructor depends on, and records them as the last error.
void CQARNAviWriterMSFileWriter::FinalizeQuietly() {
    if (!m_file) return;
    (void)Guarded("Finalising", [&] {
        (void)m_file->finalize();
        return S_OK;
    });
    // The file goes before the samples, because its destructor may still write gathered chunks
    // whose data lies in them.
    m_file.reset();
    ReleaseHeldSamples();
}

void CQARNAviWriterMSFileWriter::ReleaseHeldSamples() noexcept {
    m_held.clear();
}

STDMETHODIMP CQARNAviWriterMSFileWriter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IEMBaseMuxerWriter) return GetInterface(static_cast<IEMBaseMuxerWriter*>(this), ppv);
    if (riid == IID_IEMBaseMuxerWriteBehind)
        return GetInterface(static_cast<IEMBaseMuxerWriteBehind*>(this), ppv);
    if (riid == IID_IQARNWriterErrorInfo) return GetInterface(static_cast<IQARNWriterErrorInfo*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Composes the text as operation, quoted file name, message, for instance: Writing "out.avi": Out
// of memory. The name and the message are left out when empty.
void CQARNAviWriterMSFileWriter::RecordError(HRESULT hr, const char* operation, const char* message) {
    m_lastError = hr;
    m_lastErrorText.clear();
    // This runs inside catch handlers and below the destructor, so a failed string allocation must
    // not escape. The error code is already stored by then and survives; only the text is dropped.
    try {
        auto widen = [&](const char* s) {
            // With a length of -1 the count includes the terminator: "Opening" gives 8, and the
            // resize below leaves 7 characters. A count of 1 is an empty string and 0 a failed
            // conversion; both add nothing.
            const int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
            if (n <= 1) return;
            WString w(static_cast<size_t>(n), WCHAR(0));
            MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
            w.resize(static_cast<size_t>(n - 1));
            m_lastErrorText += w;
        };
        widen(operation);
        if (!m_nameInUse.empty()) {
            m_lastErrorText += WSTR(" \"");
            m_lastErrorText += m_nameInUse;
            m_lastErrorText += WSTR("\"");
        }
        if (message && *message) {
            m_lastErrorText += WSTR(": ");
            widen(message);
        }
    } catch (...) {
        m_lastErrorText.clear();
    }
}

// Runs body and turns whatever it throws into an HRESULT with a recorded text. The handlers for
// MyMemoryError and MyWin32Error must stay ahead of the one for MyError, their base class, or
// their specific codes would be reduced to E_FAIL. Success codes, S_FALSE included, pass through
// and do not clear an earlier error.
template <typename Body>
HRESULT CQARNAviWriterMSFileWriter::Guarded(const char* operation, Body&& body) {
    HRESULT hr;
    try {
        hr = body();
        // A failure without an error of the file writer still says what failed and where.
        if (FAILED(hr)) RecordError(hr, operation, nullptr);
        return hr;
    } catch (const MyMemoryError& e) {
        hr = E_OUTOFMEMORY;
        RecordError(hr, operation, e.message());
    } catch (const MyWin32Error& e) {
        hr = HResultOfWin32(e.code());
        RecordError(hr, operation, e.message());
    } catch (const MyError& e) {
        hr = E_FAIL;
        RecordError(hr, operation, e.message());
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
        RecordError(hr, operation, "Out of memory");
    } catch (...) {
        hr = E_UNEXPECTED;
        RecordError(hr, operation, "Unexpected error");
    }
    return hr;
}

STDMETHODIMP CQARNAviWriterMSFileWriter::SetFileName(LPCWSTR fileName) {
    CAutoLock lock(&m_lock);
    if (!fileName) return E_POINTER;
    try {
        m_requestedName = fileName;
        // An empty name is refused before m_nameInUse changes, so a name set earlier stays in
        // force.
        if (m_requestedName.empty()) return E_INVALIDARG;
        m_nameInUse = m_requestedName;
    }
    CATCH_RETURN()
    return S_OK;
}

STDMETHODIMP CQARNAviWriterMSFileWriter::Open(const EMSourceStreamList* streams, LONG) {
    CAutoLock lock(&m_lock);
    FinalizeQuietly();
    // Cleared after the previous file was finalised, so that GetLastRunError speaks of the new run
    // alone.
    m_lastError = S_OK;
    m_lastErrorText.clear();
    m_videoMap.clear();
    m_audioMap.clear();
    m_videoCount = 0;
    m_audioCount = 0;
    const HRESULT hr = Guarded("Opening", [&] { return OpenLocked(streams); });
    if (FAILED(hr)) {
        // The file object goes, and with it any file it had begun.
        m_file.reset();
        m_videoMap.clear();
        m_audioMap.clear();
        m_videoCount = 0;
        m_audioCount = 0;
    }
    return hr;
}

// Accepts a list with exactly one video stream and any number of audio streams that init allows.
// The stream objects are created first, then their headers and formats are filled, and init
// creates the file last. The file object stays local until all of that has worked, so an early
// return destroys it and m_file stays empty.
HRESULT CQARNAviWriterMSFileWriter::OpenLocked(const EMSourceStreamList* streams) {
    if (!streams) return E_POINTER;
    if (streams->empty()) return E_INVALIDARG;
    IEMSourceStream* first = (*streams)[0];
    if (!first) return E_POINTER;
    {
        qarn::com_ptr<IPin> pin;
        RETURN_IF_FAILED(first->QueryInterface(IID_IPin, pin.put_void()));
        PIN_INFO info{};
        RETURN_IF_FAILED(pin->QueryPinInfo(&info));
        // QueryPinInfo hands out a counted reference to the filter, which has to be released here.
        // The rest of the information is not used; the calls only check that the first stream
        // answers as a pin.
        if (info.pFilter) info.pFilter->Release();
    }

    int videoInputs = 0;
    int audioInputs = 0;
    // Null entries and streams without a media type are skipped here and in both loops below, so
    // the counts agree with the stream objects that get filled.
    for (IEMSourceStream* s : *streams) {
        const AM_MEDIA_TYPE* mt = s ? s->GetMediaType() : nullptr;
        if (!mt) continue;
        if (mt->majortype == MEDIATYPE_Audio) ++audioInputs;
        if (mt->majortype == MEDIATYPE_Video) ++videoInputs;
    }
    if (videoInputs != 1) return E_INVALIDARG;

    auto file = std::unique_ptr<AVIOutputFile>(new (std::nothrow) AVIOutputFile());
    if (!file) return E_OUTOFMEMORY;
    if (m_segmentLimitForTesting) file->setSegmentLimitForTesting(m_segmentLimitForTesting);
    if (!file->initOutputStreams(audioInputs)) return E_FAIL;

    // Numbers go to the video stream first and then to the audio streams in list order: a list of
    // audio, video, audio gets the numbers 1, 0, 2.
    int nextStream = 0;
    LONG width = 0;
    LONG height = 0;
    for (IEMSourceStream* s : *streams) {
        const AM_MEDIA_TYPE* source = s ? s->GetMediaType() : nullptr;
        if (!source || source->majortype != MEDIATYPE_Video) continue;
        CEMMediaType mt;
        RETURN_IF_FAILED(mt.Set(source));
        const BITMAPINFOHEADER* bih = mt.GetBitmapInfoHeader();
        if (!bih) return E_INVALIDARG;
        AVIVideoOutputStream* video = file->getVideoOutput();
        if (!video) return E_POINTER;
        FillVideoHeader(video->header(), *bih, mt.GetAvgTimePerFrame());
        // A biCompression of 0 is BI_RGB: uncompressed frames go out as '00db', others as '00dc'.
        video->setChunkId(bih->biCompression == 0 ? avi::fourcc("00db") : avi::fourcc("00dc"));
        const LONG extra = mt.GetExtraDataSize();
        // Bytes behind the 40-byte BITMAPINFOHEADER are taken only when biSize accounts for them
        // exactly. A biSize of 50 with 10 extra bytes copies 50; a biSize of 50 with 4 extra bytes
        // copies 40, so the memcpy does not read past the source.
        const DWORD formatSize =
            (bih->biSize > 40 && static_cast<LONGLONG>(extra) == static_cast<LONGLONG>(bih->biSize) - 40)
                ? bih->biSize
                : 40;
        if (!video->allocFormat(formatSize)) return E_OUTOFMEMORY;
        std::memcpy(video->format(), bih, formatSize);
        // Makes biSize agree with the bytes copied when the source's own value was not used.
        reinterpret_cast<BITMAPINFOHEADER*>(video->format())->biSize = formatSize;
        width = Magnitude(bih->biWidth);
        // A top-down bitmap has a negative biHeight; init gets the magnitude, while the copied
        // format keeps the sign.
        height = Magnitude(bih->biHeight);
        m_videoMap[s->GetStreamId()] = nextStream++;
        m_videoCount = 1;
        break;
    }

    int a = 0;
    for (IEMSourceStream* s : *streams) {
        const AM_MEDIA_TYPE* source = s ? s->GetMediaType() : nullptr;
        if (!source || source->majortype != MEDIATYPE_Audio) continue;
        CEMMediaType mt;
        RETURN_IF_FAILED(mt.Set(source));
        const WAVEFORMATEX* wf = mt.GetWaveFormat();
        if (!wf) return E_INVALIDARG;
        AVIAudioOutputStream* audio = file->getAudioOutput(a);
        if (!audio) return E_POINTER;
        RETURN_IF_FAILED(FillAudioHeader(audio->header(), mt));
        // The whole block the header announces, WAVE_FORMAT_EXTENSIBLE's extension included.
        const DWORD formatSize = 18u + static_cast<DWORD>(mt.GetExtraDataSize());
        if (!audio->allocFormat(formatSize)) return E_OUTOFMEMORY;
        // 18 bytes of WAVEFORMATEX plus its extension: 22 extra bytes make a block of 40.
        std::memcpy(audio->format(), wf, formatSize);
        // Has to follow FillAudioHeader, whose values it overrides, and the memcpy, which would
        // undo its changes to the format.
        SetUpAudioTiming(*audio, *wf);
        m_audioMap[s->GetStreamId()] = nextStream++;
        ++m_audioCount;
        ++a;
    }

    // TRUE and 100000 fill the two reserved parameters. A file that cannot be created arrives as
    // an exception, which Guarded in Open translates.
    if (!file->init(m_nameInUse.c_str(), width, height, TRUE, audioInputs, 100000, true)) return E_FAIL;
    m_file = std::move(file);
    return S_OK;
}

STDMETHODIMP CQARNAviWriterMSFileWriter::Start() {
    CAutoLock lock(&m_lock);
    return S_OK;
}

STDMETHODIMP CQARNAviWriterMSFileWriter::WriteSample(IEMBaseMuxerSample* sample) {
    CAutoLock lock(&m_lock);
    return Guarded("Writing", [&] { return WriteSampleLocked(sample); });
}

// Routes one sample to its stream. Needs an open file; a stream id that Open did not map gives
// E_FAIL, and a sample that is neither video nor audio gives E_INVALIDARG.
HRESULT CQARNAviWriterMSFileWriter::WriteSampleLocked(IEMBaseMuxerSample* sample) {
    if (!sample) return E_POINTER;
    if (!m_file) return E_UNEXPECTED;
    if (m_gathering) {
        // Bounded whatever the caller does: a full round's worth is written before more is held.
        if (m_held.size() >= size_t(AVIOutputFile::kGatherChunks)) {
            m_file->flushGathered();
            ReleaseHeldSamples();
        }
        m_held.reserve(AVIOutputFile::kGatherChunks);
        // Held before the write, because the gathered chunk refers to the sample's own memory
        // until it is flushed.
        m_held.emplace_back(sample);
    }
    const DWORD flags = sample->IsSyncPoint() ? avi::kKeyFrame : 0;
    const LONG length = sample->GetActualDataLength();
    if (sample->IsVideo()) {
        const auto it = m_videoMap.find(sample->GetStreamId());
        if (it == m_videoMap.end()) return E_FAIL;
        AVIVideoOutputStream* video = m_file->getVideoOutput();
        if (!video) return E_FAIL;
        // An empty frame still becomes a zero-length chunk and counts as one frame, so the frames
        // after it keep their place in time.
        const DWORD size = length > 0 ? static_cast<DWORD>(length) : 0;
        return video->write(flags, sample->GetPointer(), size, 1, it->second) ? S_OK : E_FAIL;
    }
    if (sample->IsAudio()) {
        // Empty audio would add no playing time, so nothing is written; S_FALSE still counts as
        // success.
        if (length < 1 || !sample->GetPointer()) return S_FALSE;
        const auto it = m_audioMap.find(sample->GetStreamId());
        if (it == m_audioMap.end()) return E_FAIL;
        // Turns the AVI stream number back into an audio index: with one video stream, number 2 is
        // audio object 1.
        AVIAudioOutputStream* audio = m_file->getAudioOutput(it->second - m_videoCount);
        if (!audio || !audio->format()) return E_INVALIDARG;
        auto* wf = reinterpret_cast<WAVEFORMATEX*>(audio->format());
        if (audio->framePerChunk())
            return WriteFrames(*audio, flags, sample->GetPointer(), length, it->second);
        // AC-3 whose type gave no byte rate: the first frame header tells it.
        if (wf->nAvgBytesPerSec == 0 && wf->wFormatTag == kWaveFormatAc3) {
            EMAc3Header header;
            if (EMFindAc3Header(sample->GetPointer(), length, &header)) {
                // wf points into the stream's own format block, so the rate is stored there as
                // well as in the header. Once it is non-zero, later samples skip this search.
                wf->nAvgBytesPerSec = header.bytesPerSecond;
                audio->header().dwRate = header.bytesPerSecond;
            }
        }
        return audio->write(flags, sample->GetPointer(), static_cast<DWORD>(length), 0, it->second) ? S_OK
                                                                                                    : E_FAIL;
    }
    return E_INVALIDARG;
}

// Cuts one sample into frames, each its own chunk, because the header counts chunks as units of
// equal duration. A 1000-byte sample with two 417-byte frames followed by bytes that do not parse
// gives chunks of 417, 417 and 166.
HRESULT CQARNAviWriterMSFileWriter::WriteFrames(AVIAudioOutputStream& audio, DWORD flags, const BYTE* data,
                                                LONG length, int streamNumber) {
    auto* wf = reinterpret_cast<WAVEFORMATEX*>(audio.format());
    for (LONG at = 0; at < length;) {
        // One chunk per frame; bytes that do not parse as one whole frame go out as one chunk.
        LONG size = length - at;
        EMMpegAudioHeader header;
        // Four bytes are needed to read a header. The lower bound on frameLength keeps the loop
        // moving forward, and the upper bound keeps the chunk within the sample.
        if (size >= 4 && EMParseMpegAudioHeader(ReadBigEndian32(data + at), &header) &&
            header.frameLength >= 4 && LONG(header.frameLength) <= size) {
            size = LONG(header.frameLength);
            // Allowed only while the stream is empty, since a later change would alter the
            // duration of chunks already written. For example, 48000 Hz starts with the guess
            // 1152, and a first frame of 384 samples corrects nBlockAlign and dwScale to 384. A
            // header whose rate differs from the declared one is not used for this.
            if (header.rate == wf->nSamplesPerSec && header.samples != wf->nBlockAlign &&
                audio.byteCount() == 0) {
                // The first frame tells the samples per frame.
                SetBlockAlign(audio.format(), WORD(header.samples));
                audio.header().dwScale = header.samples;
            }
        }
        if (!audio.write(flags, data + at, DWORD(size), 0, streamNumber)) return E_FAIL;
        at += size;
    }
    return S_OK;
}

// Completes the file and lets go of it whatever the outcome, so a second call finds no file and
// returns S_FALSE.
STDMETHODIMP CQARNAviWriterMSFileWriter::Close() {
    CAutoLock lock(&m_lock);
    if (!m_file) return S_FALSE;
    bool finalized = false;
    const HRESULT hr = Guarded("Finalising", [&] {
        // finalize() can fail by throwing or by returning false; the flag carries the second case
        // out of the lambda, to be recorded below.
        finalized = m_file->finalize();
        return S_OK;
    });
    // Same order as in FinalizeQuietly: the file first, then the samples its chunks may refer to.
    m_file.reset();
    ReleaseHeldSamples();
    if (FAILED(hr)) return hr;
    if (!finalized) {
        RecordError(E_FAIL, "Finalising", nullptr);
        return E_FAIL;
    }
    return S_OK;
}

// Switches the file to gathering; does nothing without a file or when gathering is already on.
STDMETHODIMP CQARNAviWriterMSFileWriter::BeginWrite() {
    CAutoLock lock(&m_lock);
    if (!m_file || m_gathering) return S_OK;
    return Guarded("Writing", [&] {
        m_file->setGathering(true);
        // Set only after setGathering has returned, so if that throws, WriteSampleLocked does not
        // start holding samples.
        m_gathering = true;
        return S_OK;
    });
}
STDMETHODIMP CQARNAviWriterMSFileWriter::EndWrite() {
    CAutoLock lock(&m_lock);
    // Small rounds (compressed video, a frame's worth of audio) stay gathered: one system call per
    // kWriteBehindBytes instead of one per round. FlushWrites writes them before the worker waits.
    if (!m_file || m_file->gatheredBytes() < kWriteBehindBytes) return S_OK;
    return FlushLocked();
}

STDMETHODIMP CQARNAviWriterMSFileWriter::FlushWrites() {
    CAutoLock lock(&m_lock);
    return FlushLocked();
}

HRESULT CQARNAviWriterMSFileWriter::FlushLocked() {
    if (!m_file) return S_OK;
    const HRESULT hr = Guarded("Writing", [&] {
        m_file->flushGathered();
        return S_OK;
    });
    // Released after a failure too: a failed gathered write loses its chunks, so the file no
    // longer needs their data.
    ReleaseHeldSamples();
    return hr;
}

// Gives 0 when no file is open, and so also after Close.
STDMETHODIMP CQARNAviWriterMSFileWriter::GetCurrentSize(LONGLONG* size) {
    if (!size) return E_POINTER;
    *size = m_file ? m_file->position() : 0;
    return S_OK;
}

// Either pointer may be null. S_OK means that an error is on record and S_FALSE that there is
// none. The text stays null when none could be composed; otherwise the caller owns the BSTR and
// frees it with SysFreeString.
STDMETHODIMP CQARNAviWriterMSFileWriter::GetLastRunError(HRESULT* code, BSTR* text) {
    CAutoLock lock(&m_lock);
    if (code) *code = m_lastError;
    if (text) {
        *text = nullptr;
        if (FAILED(m_lastError) && !m_lastErrorText.empty()) {
            *text = SysAllocStringLen(m_lastErrorText.data(), static_cast<UINT>(m_lastErrorText.size()));
            if (!*text) return E_OUTOFMEMORY;
        }
    }
    return FAILED(m_lastError) ? S_OK : S_FALSE;
}
