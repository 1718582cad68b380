// A media type that owns its format block, with the readings the writer and the worker need.
// Every reading checks that cbFormat covers what it reads; a block too small reads as absent.
#pragma once

#include <platform/dshow.h>
#include <strmbase/CMediaType.h>

class CEMMediaType : public CMediaType {
public:
    CEMMediaType();
    CEMMediaType(const CEMMediaType&) = delete;
    CEMMediaType& operator=(const CEMMediaType&) = delete;
    virtual ~CEMMediaType();

    // Deep copy of source (format block and pUnk); E_OUTOFMEMORY when the copy fails.
    HRESULT Set(const AM_MEDIA_TYPE* source);

    const WAVEFORMATEX* GetWaveFormat() const;
    const VIDEOINFOHEADER2* GetVideoInfo2() const;
    const MPEG2VIDEOINFO* GetMpeg2VideoInfo() const;
    const BITMAPINFOHEADER* GetBitmapInfoHeader() const;
    // 0x8000000000000000 when the format carries no frame duration.
    REFERENCE_TIME GetAvgTimePerFrame() const;
    // Format bytes beyond the fixed header (palette, codec data, sequence header).
    LONG GetExtraDataSize() const;

    // The same readings of any AM_MEDIA_TYPE, for callers that do not own a copy.
    static const WAVEFORMATEX* WaveFormatOf(const AM_MEDIA_TYPE* mt);
    static const VIDEOINFOHEADER2* VideoInfo2Of(const AM_MEDIA_TYPE* mt);
    static const MPEG2VIDEOINFO* Mpeg2VideoInfoOf(const AM_MEDIA_TYPE* mt);
    static const BITMAPINFOHEADER* BitmapInfoHeaderOf(const AM_MEDIA_TYPE* mt);
    static REFERENCE_TIME AvgTimePerFrameOf(const AM_MEDIA_TYPE* mt);
    static LONG ExtraDataSizeOf(const AM_MEDIA_TYPE* mt);
};
