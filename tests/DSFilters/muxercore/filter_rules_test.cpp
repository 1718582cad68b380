// Rules of the muxer filter that need no upstream filter: the file sink, media seeking answers,
// the file control interface, the renderer flag, the first pin and a run without inputs.
#include <gtest/gtest.h>
#include <platform/com.h>
#include <platform/comptr.h>
#include <platform/dshow.h>
#include <platform/wtext.h>

#include <cstring>
#include <string>

#include "MuxerCoreTestFilter.h"

namespace {

// Upper limit for the worker to signal its end; a run that hangs fails the test instead of
// blocking it.
constexpr DWORD kDeadlineMs = 20000;

// ASSERT macros need a void function, so a failed creation is only recorded here and SetUp checks
// the pointer before using it.
qarn::com_ptr<CMuxerCoreTestFilter> NewFilter() {
    qarn::com_ptr<CMuxerCoreTestFilter> filter;
    EXPECT_EQ(CMuxerCoreTestFilter::Create(filter.put()), S_OK);
    return filter;
}

template <typename I>
qarn::com_ptr<I> Query(IUnknown* unknown, REFIID iid) {
    qarn::com_ptr<I> out;
    EXPECT_EQ(unknown->QueryInterface(iid, out.put_void()), S_OK);
    return out;
}

// A std::string must not be built from null; the marker lets a missing text show up as an ordinary
// mismatch.
std::string Utf8(const WCHAR* text) {
    return text ? qarn::to_utf8(text) : std::string("<null>");
}

// Gives each test its own COM initialization and a fresh filter. Tests reach the interfaces
// through unknown_, as a client of the filter would, and use filter_ for the pins, the state
// changes and the worker's event.
class FilterRules : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        filter_ = NewFilter();
        ASSERT_TRUE(filter_);
        // The filter inherits IUnknown along several paths, so the cast names one of them to make
        // the conversion unambiguous.
        unknown_ = Query<IUnknown>(static_cast<IBaseFilter*>(filter_.get()), IID_IUnknown);
    }
    void TearDown() override {
        // Both pointers hold a reference, so both go before the live count is checked, and COM is
        // closed only after that. A test that forgets to release an interface fails here.
        unknown_ = nullptr;
        filter_ = nullptr;
        EXPECT_EQ(CMuxerCoreTestFilter::LiveCount(), 0) << "a reference to the filter was kept";
        CoUninitialize();
    }

    qarn::com_ptr<CMuxerCoreTestFilter> filter_;
    qarn::com_ptr<IUnknown> unknown_;
};

TEST_F(FilterRules, NewFilterIsARendererWithOneUnconnectedPin) {
    auto flags = Query<IAMFilterMiscFlags>(unknown_.get(), IID_IAMFilterMiscFlags);
    EXPECT_EQ(flags->GetMiscFlags(), static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_RENDERER));
    EXPECT_EQ(filter_->GetPinCount(), 1);
    ASSERT_NE(filter_->GetPin(0), nullptr);
    EXPECT_FALSE(filter_->GetPin(0)->IsConnected());
    EXPECT_EQ(filter_->GetPin(1), nullptr);
    EXPECT_EQ(filter_->GetPin(-1), nullptr);
    // Asking again while the only pin is unconnected adds nothing.
    EXPECT_EQ(filter_->AddInputPinIfNeeded(), S_OK);
    EXPECT_EQ(filter_->GetPinCount(), 1);

    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(unknown_->QueryInterface(IID_IQARNWriterFileControl, nullptr), E_POINTER);
    EXPECT_EQ(unknown_->QueryInterface(IID_IMediaSeeking, &out), S_OK);
    // The successful query added a reference; without this release the count in TearDown would not
    // reach 0.
    static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(unknown_->QueryInterface(IID_IQARNWriterErrorInfo, &out), S_OK);
    static_cast<IUnknown*>(out)->Release();
}

TEST_F(FilterRules, FileSinkStoresNameModeAndMediaType) {
    auto sink = Query<IFileSinkFilter2>(unknown_.get(), IID_IFileSinkFilter2);
    // A non-null start value proves that GetCurFile writes the null itself when no name is set.
    LPOLESTR name = reinterpret_cast<LPOLESTR>(1);
    EXPECT_EQ(sink->GetCurFile(nullptr, nullptr), E_POINTER);
    ASSERT_EQ(sink->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(name, nullptr) << "no name set";
    EXPECT_EQ(sink->SetFileName(nullptr, nullptr), E_POINTER);

    ASSERT_EQ(sink->SetFileName(WSTR("/tmp/out/movie.avi"), nullptr), S_OK);
    AM_MEDIA_TYPE mt;
    // Filled with a pattern so that the zeros compared below can only come from GetCurFile.
    std::memset(&mt, 0xAB, sizeof(mt));
    ASSERT_EQ(sink->GetCurFile(&name, &mt), S_OK);
    EXPECT_EQ(Utf8(name), "/tmp/out/movie.avi");
    // The returned name is a copy that belongs to the caller; each successful GetCurFile with a
    // name needs its own free.
    CoTaskMemFree(name);
    AM_MEDIA_TYPE zero;
    std::memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(std::memcmp(&mt, &zero, sizeof(mt)), 0) << "no media type given: a zeroed one comes back";

    BYTE format[18] = {1, 0, 2, 0};
    AM_MEDIA_TYPE given;
    std::memset(&given, 0, sizeof(given));
    given.majortype = MEDIATYPE_Stream;
    given.formattype = FORMAT_WaveFormatEx;
    given.cbFormat = sizeof(format);
    given.pbFormat = format;
    ASSERT_EQ(sink->SetFileName(WSTR("b.avi"), &given), S_OK);
    ASSERT_EQ(sink->GetCurFile(&name, &mt), S_OK);
    EXPECT_EQ(Utf8(name), "b.avi");
    CoTaskMemFree(name);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
    ASSERT_EQ(mt.cbFormat, sizeof(format));
    // The format block must be separate memory: the given one lives on this stack, while the
    // returned one is released by FreeMediaType below.
    ASSERT_NE(mt.pbFormat, format) << "a deep copy";
    EXPECT_EQ(std::memcmp(mt.pbFormat, format, sizeof(format)), 0);
    FreeMediaType(mt);

    DWORD mode = 0;
    EXPECT_EQ(sink->GetMode(nullptr), E_POINTER);
    ASSERT_EQ(sink->GetMode(&mode), S_OK);
    EXPECT_EQ(mode, static_cast<DWORD>(AM_FILE_OVERWRITE));
    EXPECT_EQ(sink->SetMode(0), S_OK);
    ASSERT_EQ(sink->GetMode(&mode), S_OK);
    EXPECT_EQ(mode, 0u);
    // A rejected mode still has an effect: the mode was 0 before this call and is
    // AM_FILE_OVERWRITE after it, not the earlier value.
    EXPECT_EQ(sink->SetMode(2), E_INVALIDARG);
    ASSERT_EQ(sink->GetMode(&mode), S_OK);
    EXPECT_EQ(mode, static_cast<DWORD>(AM_FILE_OVERWRITE));
}

// Follows the name from the sink through the filter's SetFileName override into the split
// controls, where GetCurrentFileInfo reads it back although no run has started.
TEST_F(FilterRules, FileSinkNameReachesTheSplitControls) {
    auto sink = Query<IFileSinkFilter2>(unknown_.get(), IID_IFileSinkFilter2);
    auto control = Query<IQARNWriterFileControl>(unknown_.get(), IID_IQARNWriterFileControl);
    ASSERT_EQ(sink->SetFileName(WSTR("/tmp/x/capture.avi"), nullptr), S_OK);
    BSTR name = nullptr;
    LONGLONG v1 = -1, v2 = -1;
    ASSERT_EQ(control->GetCurrentFileInfo(&v1, &v2, &name), S_OK);
    EXPECT_EQ(Utf8(name), "/tmp/x/capture.avi");
    SysFreeString(name);
    // Each output is optional here, unlike the getters that answer a null pointer with E_POINTER.
    EXPECT_EQ(control->GetCurrentFileInfo(nullptr, nullptr, nullptr), S_OK);
}

struct SplitSizeCase {
    LONGLONG requested;
    LONGLONG reported;
};

TEST_F(FilterRules, SplitSizeBelowTheMinimumDisablesSplitting) {
    auto control = Query<IQARNWriterFileControl>(unknown_.get(), IID_IQARNWriterFileControl);
    EXPECT_EQ(control->GetSplitSize(nullptr), E_POINTER);
    // The limit lies between 131730, which is stored as 0, and 131731, which is kept. Zero and
    // negative sizes also end as 0, and SetSplitSize returns S_OK in each case, so a caller learns
    // the outcome only by reading the size back.
    const SplitSizeCase cases[] = {{0, 0},           {100000, 0},          {131730, 0},
                                   {131731, 131731}, {10000000, 10000000}, {-1, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(control->SetSplitSize(c.requested), S_OK);
        // No case expects -7, so a getter that wrote nothing would be noticed.
        LONGLONG size = -7;
        ASSERT_EQ(control->GetSplitSize(&size), S_OK);
        EXPECT_EQ(size, c.reported) << c.requested;
    }
    EXPECT_EQ(control->SetSplitOption(5, 0), S_OK);
    EXPECT_EQ(control->SetSplitOption(0, 0), S_OK);
}

struct CapabilityCase {
    DWORD requested;
    HRESULT expected;
};

TEST_F(FilterRules, SeekingAnswersMediaTimeAtRateOne) {
    auto seeking = Query<IMediaSeeking>(unknown_.get(), IID_IMediaSeeking);
    DWORD caps = 0;
    ASSERT_EQ(seeking->GetCapabilities(&caps), S_OK);
    // The six lowest capability bits: absolute, forward and backward seeking, and reading the
    // current position, stop position and duration. Playing backwards (0x40) and segments (0x80)
    // lie outside.
    EXPECT_EQ(caps, 0x3Fu);
    EXPECT_EQ(seeking->GetCapabilities(nullptr), E_POINTER);

    // S_OK means that all requested bits are held, S_FALSE only some, E_FAIL none. For example
    // 0x08 | 0x40 shares just 0x08 with 0x3F and gives S_FALSE, while 0x40 alone gives E_FAIL. A
    // request of 0 asks for nothing and succeeds.
    const CapabilityCase capabilityCases[] = {
        {0, S_OK},
        {AM_SEEKING_CanGetCurrentPos, S_OK},
        {0x3F, S_OK},
        {AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanPlayBackwards, S_FALSE},
        {AM_SEEKING_CanPlayBackwards, E_FAIL},
        {AM_SEEKING_CanDoSegments, E_FAIL},
    };
    for (const auto& c : capabilityCases) {
        DWORD value = c.requested;
        EXPECT_EQ(seeking->CheckCapabilities(&value), c.expected) << c.requested;
        EXPECT_EQ(value, c.requested) << "the request is left unchanged";
    }
    EXPECT_EQ(seeking->CheckCapabilities(nullptr), E_POINTER);

    EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE);
    EXPECT_EQ(seeking->IsFormatSupported(nullptr), E_POINTER);
    EXPECT_EQ(seeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(seeking->IsUsingTimeFormat(&TIME_FORMAT_SAMPLE), S_FALSE);
    EXPECT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), E_INVALIDARG);
    // Null counts as an unsupported format here, so the answer is E_INVALIDARG and not the
    // E_POINTER of the other calls.
    EXPECT_EQ(seeking->SetTimeFormat(nullptr), E_INVALIDARG);
    GUID format = GUID_NULL;
    ASSERT_EQ(seeking->GetTimeFormat(&format), S_OK);
    EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);
    format = GUID_NULL;
    ASSERT_EQ(seeking->QueryPreferredFormat(&format), S_OK);
    EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);
    EXPECT_EQ(seeking->GetTimeFormat(nullptr), E_POINTER);

    LONGLONG target = 99;
    // A null format stands for the current one, which is media time, so the value passes through
    // unchanged.
    EXPECT_EQ(seeking->ConvertTimeFormat(&target, nullptr, 1234, nullptr), S_OK);
    EXPECT_EQ(target, 1234);
    EXPECT_EQ(seeking->ConvertTimeFormat(&target, &TIME_FORMAT_MEDIA_TIME, 55, &TIME_FORMAT_MEDIA_TIME),
              S_OK);
    EXPECT_EQ(target, 55);
    // A refused conversion clears the target: the 55 from the call before becomes 0. The target is
    // then set to 5 so that the next refusal has to clear it again.
    EXPECT_EQ(seeking->ConvertTimeFormat(&target, nullptr, 77, &TIME_FORMAT_FRAME), E_INVALIDARG);
    EXPECT_EQ(target, 0);
    target = 5;
    EXPECT_EQ(seeking->ConvertTimeFormat(&target, &TIME_FORMAT_FRAME, 77, nullptr), E_INVALIDARG);
    EXPECT_EQ(target, 0);
    EXPECT_EQ(seeking->ConvertTimeFormat(nullptr, nullptr, 77, nullptr), E_POINTER);

    // Rates are compared with a tolerance: a difference of 0.000005 from 1.0 is accepted, one of
    // 0.5 is not.
    const std::pair<double, HRESULT> rates[] = {{1.0, S_OK},         {1.000005, S_OK},
                                                {0.999995, S_OK},    {1.5, E_INVALIDARG},
                                                {2.0, E_INVALIDARG}, {0.0, E_INVALIDARG}};
    for (const auto& [rate, expected] : rates) EXPECT_EQ(seeking->SetRate(rate), expected) << rate;
    double rate = 0;
    ASSERT_EQ(seeking->GetRate(&rate), S_OK);
    // Neither the accepted near values nor the refused ones are stored; the rate stays exactly
    // 1.0.
    EXPECT_EQ(rate, 1.0);
    EXPECT_EQ(seeking->GetRate(nullptr), E_POINTER);

    LONGLONG value = -1, stop = -1;
    ASSERT_EQ(seeking->GetPreroll(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(seeking->GetPreroll(nullptr), E_POINTER);
    EXPECT_EQ(seeking->GetAvailable(&value, &stop), E_NOTIMPL);
    EXPECT_EQ(seeking->GetPositions(nullptr, nullptr), E_POINTER);
    // The current position is required even when a stop pointer is given.
    EXPECT_EQ(seeking->GetPositions(nullptr, &stop), E_POINTER);
    ASSERT_EQ(seeking->GetPositions(&value, &stop), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(stop, 0);
    EXPECT_EQ(seeking->GetDuration(nullptr), E_POINTER);
    EXPECT_EQ(seeking->GetStopPosition(nullptr), E_POINTER);
    EXPECT_EQ(seeking->GetCurrentPosition(nullptr), E_POINTER);
    LONGLONG current = 1;
    // Accepted because the filter is stopped; the same call on a paused filter gives
    // VFW_E_WRONG_STATE, as the next test shows.
    EXPECT_EQ(seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
}

// Pause with nothing connected: the worker ends at once with E_INVALIDARG. The filter stays
// paused, which is what the state rules of the control interfaces look at.
TEST_F(FilterRules, PausedFilterRefusesSplitChangesAndSeekingAndKeepsTheRunError) {
    auto control = Query<IQARNWriterFileControl>(unknown_.get(), IID_IQARNWriterFileControl);
    auto seeking = Query<IMediaSeeking>(unknown_.get(), IID_IMediaSeeking);
    auto errors = Query<IQARNWriterErrorInfo>(unknown_.get(), IID_IQARNWriterErrorInfo);
    auto sink = Query<IFileSinkFilter2>(unknown_.get(), IID_IFileSinkFilter2);
    ASSERT_EQ(sink->SetFileName(WSTR("/tmp/muxercore-never-written.avi"), nullptr), S_OK);
    ASSERT_EQ(control->SetSplitSize(10000000), S_OK);

    // Preset to a failure, so the S_OK checked below must have been written by the call. Before
    // the first run there is no error to report, hence S_FALSE.
    HRESULT code = E_FAIL;
    EXPECT_EQ(errors->GetLastRunError(&code, nullptr), S_FALSE);
    EXPECT_EQ(code, S_OK);

    ASSERT_EQ(filter_->Pause(), S_OK);
    // Waits for the worker to end before the checks, so the refusals below come from the paused
    // state and not from a worker still busy, and the run's error is already stored.
    ASSERT_EQ(WaitForSingleObject(filter_->FinishedEvent(), kDeadlineMs), WAIT_OBJECT_0);

    EXPECT_EQ(control->SetSplitSize(200000), E_ACCESSDENIED);
    EXPECT_EQ(control->SetSplitOption(1, 0), E_ACCESSDENIED);
    LONGLONG size = 0;
    ASSERT_EQ(control->GetSplitSize(&size), S_OK);
    // The refused 200000 left the size set before Pause in place.
    EXPECT_EQ(size, 10000000);
    LONGLONG current = 0;
    EXPECT_EQ(seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, 0), VFW_E_WRONG_STATE);

    BSTR text = nullptr;
    ASSERT_EQ(errors->GetLastRunError(&code, &text), S_OK);
    EXPECT_EQ(code, E_INVALIDARG);
    EXPECT_NE(Utf8(text).find("no input pin is connected"), std::string::npos) << Utf8(text);
    SysFreeString(text);

    // Pause from paused passes to the base filter only: no new run.
    ASSERT_EQ(filter_->Pause(), S_OK);
    // The signal of the first run is gone by now. A new run would also end at once for lack of
    // inputs and set the event again, so an unset event speaks for no second run.
    EXPECT_EQ(WaitForSingleObject(filter_->FinishedEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    ASSERT_EQ(filter_->Stop(), S_OK);
    // Stop lifts both refusals: the calls that failed while paused now succeed with the same
    // arguments.
    EXPECT_EQ(control->SetSplitSize(200000), S_OK);
    EXPECT_EQ(seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
}

}  // namespace
