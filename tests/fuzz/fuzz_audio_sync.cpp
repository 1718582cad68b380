// Both audio synchronizers fed any format and any portions, and the MPEG audio header parser on
// every word of the input.
#include <muxer/CEMMuxerAudioSynchronizer.h>
#include <muxer/CQARNAviAudioSynchronizer.h>
#include <testfakes/FakeMediaSample.h>

#include <memory>

#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Adding to i avoids size - 4, which would wrap for inputs under four bytes. Five bytes give
    // two overlapping words, at 0 and 1.
    for (size_t i = 0; i + 4 <= size; ++i) {
        EMMpegAudioHeader header;
        // Big-endian, as MPEG headers are stored: FF FB 90 00 becomes 0xFFFB9000.
        const DWORD word = (DWORD(data[i]) << 24) | (DWORD(data[i + 1]) << 16) | (DWORD(data[i + 2]) << 8) | data[i + 3];
        (void)EMParseMpegAudioHeader(word, &header);
    }

    FuzzInput in(data, size);
    // Bit 0 picks the synchronizer and bit 1 forces the MP3 tag, so 3 does both.
    const auto which = in.Take<uint8_t>();
    const auto chunk_duration = static_cast<REFERENCE_TIME>(in.Take<uint32_t>());
    WAVEFORMATEX wfx = in.Take<WAVEFORMATEX>();
    if (which & 2) wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    const auto cb_size = std::min<size_t>(wfx.cbSize, 64);
    std::vector<uint8_t> block(sizeof(WAVEFORMATEX) + cb_size);
    std::memcpy(block.data(), &wfx, sizeof wfx);
    std::vector<uint8_t> extra = in.Bytes(cb_size);
    if (!extra.empty()) std::memcpy(block.data() + sizeof wfx, extra.data(), extra.size());
    // Cut to the bytes the input really had. With cbSize 30 and 10 bytes left, cbFormat counts 10
    // extra bytes while the record still claims 30.
    block.resize(sizeof(WAVEFORMATEX) + extra.size());

    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Audio;
    mt.formattype = FORMAT_WaveFormatEx;
    mt.cbFormat = static_cast<ULONG>(block.size());
    mt.pbFormat = block.data();

    std::unique_ptr<CEMBaseMuxerSynchronizer> sync;
    if (which & 1)
        sync = std::make_unique<CQARNAviAudioSynchronizer>();
    else
        sync = std::make_unique<CEMMuxerAudioSynchronizer>();
    if (FAILED(sync->Init(&mt, chunk_duration))) return 0;

    EMMuxerSampleList out;
    REFERENCE_TIME t = 0;
    // Take uses up at least one byte while any are left, so the loop ends.
    while (in.Left() > 0) {
        const auto length = in.Take<uint16_t>() % 8192;
        const bool timed = (length & 1) == 0;
        // Sized exactly, and no buffer at all when empty, so that reads past the data are caught.
        testfakes::FakeMediaSample sample(in.Bytes(length));
        sample.nullPointer = sample.data.empty();
        sample.sync = true;
        if (timed) sample.SetTimes(t, t + 1000);
        // Time also advances past untimed samples, so the next timed one starts after a gap.
        t += 1000;
        (void)sync->Process(out, &sample, 1, &MEDIATYPE_Audio);
    }
    (void)sync->Finish(out, 1, &MEDIATYPE_Audio);
    return 0;
}
