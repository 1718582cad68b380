/*
 * Checks the muxer's input pin from its list of accepted types through connection to sample
 * delivery. Most tests create a PinHostFilter, fill the pin's list and call the pin directly, with
 * small fakes standing in for the upstream filter and pin. The last test runs a real filter graph,
 * where a test source delivers on its own thread and the pin's queue is read back. The list can be
 * changed only while the filter and the pin are stopped, so it is filled before anything runs.
 */
#include <gtest/gtest.h>
#include <muxer/CEMBaseMuxerInputPin.h>
#include <platform/com.h>
#include <testfakes/NotImplementedPin.h>
#include <testfakes/QueryFrom.h>
#include <testfilters/MediaType.h>
#include <testfilters/PushSource.h>

#include <chrono>
#include <cstring>

#include "PinHostFilter.h"

using muxer_test::PinHostFilter;
using qarn::com_ptr;
using qarn::testfilters::MediaType;

namespace {

// Fields not set here stay 0 because the vector is zeroed. The subtype is the same even when the
// compression differs, so a refusal in those cases comes from the format block alone.
MediaType VideoInfo2(LONG width, LONG height, DWORD interlace, DWORD compression) {
    std::vector<BYTE> block(sizeof(VIDEOINFOHEADER2));
    auto* v = reinterpret_cast<VIDEOINFOHEADER2*>(block.data());
    v->AvgTimePerFrame = 400000;
    v->dwInterlaceFlags = interlace;
    v->bmiHeader.biSize = 40;
    v->bmiHeader.biWidth = width;
    v->bmiHeader.biHeight = height;
    v->bmiHeader.biCompression = compression;
    return MediaType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo2, block);
}

// Only the sample rate matters to this entry: every other WAVEFORMATEX field is 0.
MediaType AnyAudioAt(DWORD rate) {
    std::vector<BYTE> block(sizeof(WAVEFORMATEX));
    reinterpret_cast<WAVEFORMATEX*>(block.data())->nSamplesPerSec = rate;
    return MediaType(MEDIATYPE_Audio, GUID_NULL, FORMAT_WaveFormatEx, block);
}

// Lowers only the announced length; the bytes behind it stay. The table cuts a WAVEFORMATEX to 12
// bytes, which still covers its sample rate, and a VIDEOINFOHEADER to 60, which still covers width
// and height, so a match on those fields alone would wrongly succeed.
MediaType Truncated(MediaType type, ULONG cbFormat) {
    type.ptr()->cbFormat = cbFormat;
    return type;
}

// Audio whose type announces no byte rate.
MediaType WithoutByteRate(WORD tag) {
    // Starts from a complete PCM type, so the other fields keep the values AudioPcm gave them. The
    // table expects the tags for PCM, MP3 and AC-3 to be accepted like this, and 0x161 to be
    // refused.
    MediaType type = MediaType::AudioPcm(48000, 2, 16);
    auto* wf = reinterpret_cast<WAVEFORMATEX*>(type.ptr()->pbFormat);
    wf->wFormatTag = tag;
    wf->nAvgBytesPerSec = 0;
    return type;
}

// Names the list entries a case can ask for, since the pin they are added to exists only once the
// test runs. Install turns each into calls on the pin.
enum class Entry {
    Wildcard,
    Exact48k,
    VideoInfoExact,
    VideoInfoAnySubtype,
    VideoInfo2Exact,
    Mpeg2Exact,
    AviVideoList
};

// DirectShow's pattern for subtypes made from a FOURCC: the code goes in the first field and the
// rest is fixed.
GUID Fourcc(DWORD code) {
    return GUID{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// A list, a proposed type and the exact result of CheckMediaType. The name becomes the test's
// suffix and must be unique.
struct CheckCase {
    const char* name;
    // Added in this order, which is also the order in which the pin tries them.
    std::vector<Entry> entries;
    MediaType proposed;
    HRESULT expected;
};

// Returns void because the ASSERT macros need it. A failed assertion leaves only this function, so
// the calling test goes on.
void Install(CEMBaseMuxerInputPin* pin, Entry e) {
    switch (e) {
        case Entry::Wildcard:
            ASSERT_EQ(S_OK, pin->AddSupportedMediaType(MEDIATYPE_Audio, GUID_NULL, FORMAT_WaveFormatEx));
            break;
        case Entry::Exact48k:
            // The temporary MediaType lives until the end of the full expression, which covers the
            // call; the pointer must not be used after it.
            ASSERT_EQ(S_OK, pin->AddSupportedMediaTypeEx(&AnyAudioAt(48000).get()));
            break;
        case Entry::VideoInfoExact:
            ASSERT_EQ(S_OK, pin->AddSupportedMediaTypeEx(&MediaType::Video(320, 240, 400000).get()));
            break;
        // Clears the subtype but keeps the format block. Any subtype then matches, while size and
        // compression are still compared.
        case Entry::VideoInfoAnySubtype: {
            MediaType t = MediaType::Video(320, 240, 400000);
            t.ptr()->subtype = GUID_NULL;
            ASSERT_EQ(S_OK, pin->AddSupportedMediaTypeEx(&t.get()));
            break;
        }
        case Entry::VideoInfo2Exact:
            ASSERT_EQ(S_OK, pin->AddSupportedMediaTypeEx(&VideoInfo2(720, 576, 0x21, 0).get()));
            break;
        // The block is all zeros, and so is the one proposed in the table. Even identical MPEG-2
        // formats are refused, because this format type is not compared.
        case Entry::Mpeg2Exact: {
            MediaType t(MEDIATYPE_Video, GUID_NULL, FORMAT_MPEG2Video,
                        std::vector<BYTE>(sizeof(MPEG2VIDEOINFO)));
            ASSERT_EQ(S_OK, pin->AddSupportedMediaTypeEx(&t.get()));
            break;
        }
        // Entries made from GUIDs alone, without a format block. A VIDEOINFOHEADER2 type fails the
        // first and is accepted by the second.
        case Entry::AviVideoList:
            ASSERT_EQ(S_OK, pin->AddSupportedMediaType(MEDIATYPE_Video, GUID_NULL, FORMAT_VideoInfo));
            ASSERT_EQ(S_OK, pin->AddSupportedMediaType(MEDIATYPE_Video, GUID_NULL, FORMAT_VideoInfo2));
            ASSERT_EQ(S_OK, pin->AddSupportedMediaType(MEDIATYPE_Video, GUID_NULL, FORMAT_MPEG2Video));
            break;
    }
}

class InputPinCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(InputPinCheck, AcceptsWhatTheListAccepts) {
    const CheckCase& c = GetParam();
    auto filter = PinHostFilter::Create(1);
    CEMBaseMuxerInputPin* pin = filter->Input(0);
    for (Entry e : c.entries) Install(pin, e);
    // CheckMediaType takes a CMediaType, so the proposed type is converted first.
    CMediaType proposed(c.proposed.get());
    EXPECT_EQ(c.expected, pin->CheckMediaType(&proposed));
}

// S_FALSE is a success code, so a refusal would pass a SUCCEEDED check; that is why exact values
// are expected. VFW_E_INVALIDMEDIATYPE marks audio that the list accepts but that has no usable
// rate. VideoInfoSameSize proposes another frame duration than its entry (333667 against 400000)
// and still matches.
INSTANTIATE_TEST_SUITE_P(
    Types, InputPinCheck,
    ::testing::Values(
        CheckCase{"EmptyListAcceptsNothing", {}, MediaType::AudioPcm(44100, 2, 16), S_FALSE},
        CheckCase{"WildcardTakesAnyWaveFormat", {Entry::Wildcard}, MediaType::AudioPcm(8000, 1, 8), S_OK},
        CheckCase{"WildcardTakesAnySubtype",
                  {Entry::Wildcard},
                  [] {
                      // The lambda is called on the spot, as the subtype has to be replaced after
                      // AudioPcm has built the type.
                      MediaType anySubtype = MediaType::AudioPcm(8000, 1, 8);
                      anySubtype.ptr()->subtype = MEDIASUBTYPE_RGB24;
                      return anySubtype;
                  }(),
                  S_OK},
        // Audio that nothing can time is refused with a result that says why.
        CheckCase{"WildcardRefusesAudioWithoutAnyRate",
                  {Entry::Wildcard},
                  MediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx,
                            std::vector<BYTE>(sizeof(WAVEFORMATEX))),
                  VFW_E_INVALIDMEDIATYPE},
        CheckCase{"WildcardRefusesWmaWithoutByteRate",
                  {Entry::Wildcard},
                  WithoutByteRate(0x161),
                  VFW_E_INVALIDMEDIATYPE},
        CheckCase{"WildcardTakesPcmWithoutByteRate", {Entry::Wildcard}, WithoutByteRate(1), S_OK},
        CheckCase{"WildcardTakesMp3WithoutByteRate", {Entry::Wildcard}, WithoutByteRate(0x55), S_OK},
        CheckCase{"WildcardTakesAc3WithoutByteRate", {Entry::Wildcard}, WithoutByteRate(0x2000), S_OK},
        CheckCase{"WildcardRefusesFormatNone",
                  {Entry::Wildcard},
                  MediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_None),
                  S_FALSE},
        CheckCase{"WildcardRefusesVideo", {Entry::Wildcard}, MediaType::Video(320, 240, 400000), S_FALSE},
        CheckCase{"Exact48kTakesStereo", {Entry::Exact48k}, MediaType::AudioPcm(48000, 2, 16), S_OK},
        CheckCase{"Exact48kTakesSixChannels", {Entry::Exact48k}, MediaType::AudioPcm(48000, 6, 24), S_OK},
        CheckCase{"Exact48kRefuses44k", {Entry::Exact48k}, MediaType::AudioPcm(44100, 2, 16), S_FALSE},
        CheckCase{"Exact48kRefusesATruncatedBlock",
                  {Entry::Exact48k},
                  Truncated(MediaType::AudioPcm(48000, 2, 16), 12),
                  S_FALSE},
        CheckCase{"ListIsTriedInOrder",
                  {Entry::Exact48k, Entry::Wildcard},
                  MediaType::AudioPcm(44100, 2, 16),
                  S_OK},
        CheckCase{"VideoInfoSameSize", {Entry::VideoInfoExact}, MediaType::Video(320, 240, 333667), S_OK},
        CheckCase{"VideoInfoOtherSize", {Entry::VideoInfoExact}, MediaType::Video(320, 241, 400000), S_FALSE},
        CheckCase{"VideoInfoOtherSubtype",
                  {Entry::VideoInfoExact},
                  MediaType::Video(320, 240, 400000, MEDIASUBTYPE_RGB24, 24),
                  S_FALSE},
        CheckCase{"VideoInfoAnySubtypeSameCompression",
                  {Entry::VideoInfoAnySubtype},
                  MediaType::Video(320, 240, 400000, MEDIASUBTYPE_RGB24, 24),
                  S_OK},
        CheckCase{"VideoInfoAnySubtypeOtherCompression",
                  {Entry::VideoInfoAnySubtype},
                  MediaType::Video(320, 240, 400000, Fourcc(0x34363248), 24),
                  S_FALSE},
        CheckCase{"VideoInfoTruncated",
                  {Entry::VideoInfoExact},
                  Truncated(MediaType::Video(320, 240, 400000), 60),
                  S_FALSE},
        CheckCase{"VideoInfo2Same", {Entry::VideoInfo2Exact}, VideoInfo2(720, 576, 0x21, 0), S_OK},
        CheckCase{
            "VideoInfo2OtherInterlace", {Entry::VideoInfo2Exact}, VideoInfo2(720, 576, 0x01, 0), S_FALSE},
        CheckCase{"VideoInfo2OtherCompression",
                  {Entry::VideoInfo2Exact},
                  VideoInfo2(720, 576, 0x21, 0x34363248),
                  S_FALSE},
        CheckCase{"VideoInfo2Truncated",
                  {Entry::VideoInfo2Exact},
                  Truncated(VideoInfo2(720, 576, 0x21, 0), 100),
                  S_FALSE},
        CheckCase{"Mpeg2FormatsAreNotCompared",
                  {Entry::Mpeg2Exact},
                  MediaType(MEDIATYPE_Video, GUID_NULL, FORMAT_MPEG2Video,
                            std::vector<BYTE>(sizeof(MPEG2VIDEOINFO))),
                  S_FALSE},
        CheckCase{"AviVideoListTakesVideoInfo2", {Entry::AviVideoList}, VideoInfo2(64, 48, 0, 0), S_OK},
        CheckCase{
            "AviVideoListRefusesAudio", {Entry::AviVideoList}, MediaType::AudioPcm(48000, 2, 16), S_FALSE}),
    [](const auto& p) { return std::string(p.param.name); });

// Calls the list entry directly and so sees results that the pin does not pass on: comparing
// MPEG-2 formats gives E_NOTIMPL here, while CheckMediaType answers S_FALSE for the same pair.
TEST(InputPinEntry, CheckReportsMissingFormatsAndUncomparedVideo) {
    CEMBaseMuxerInputSupportedMediaType exact(AnyAudioAt(48000).get(), nullptr);
    EXPECT_EQ(E_POINTER, exact.Check(nullptr));
    // The GUIDs match the entry, but there is no format block to compare, which is reported as
    // E_POINTER.
    MediaType noBlock(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
    EXPECT_EQ(E_POINTER, exact.Check(&noBlock.get()));
    MediaType mpeg2(MEDIATYPE_Video, GUID_NULL, FORMAT_MPEG2Video, std::vector<BYTE>(sizeof(MPEG2VIDEOINFO)));
    CEMBaseMuxerInputSupportedMediaType video(mpeg2.get(), nullptr);
    EXPECT_EQ(E_NOTIMPL, video.Check(&mpeg2.get()));
    EXPECT_TRUE(video.ComparesFormat());
    // GUID_NULL stands for any subtype and any format type. With no format block in the entry, the
    // MPEG-2 type refused above is accepted.
    CEMBaseMuxerInputSupportedMediaType byGuids(MEDIATYPE_Video, GUID_NULL, GUID_NULL);
    EXPECT_FALSE(byGuids.ComparesFormat());
    EXPECT_EQ(S_OK, byGuids.Check(&mpeg2.get()));
}

// Walks through paused, running, stopped but inactive, and active again, trying to change the list
// in each state. Both the filter's state and the pin's own state must allow the change.
TEST(InputPinList, ChangesAreRefusedUnlessFilterAndInputAreStopped) {
    auto filter = PinHostFilter::Create(1);
    CEMBaseMuxerInputPin* pin = filter->Input(0);
    EXPECT_EQ(E_POINTER, pin->CheckMediaType(nullptr));
    ASSERT_EQ(S_OK, pin->AddSupportedMediaType(MEDIATYPE_Audio, GUID_NULL, FORMAT_WaveFormatEx));
    ASSERT_EQ(S_OK, filter->Pause());
    EXPECT_EQ(E_ACCESSDENIED, pin->AddSupportedMediaType(MEDIATYPE_Video, GUID_NULL, GUID_NULL));
    EXPECT_EQ(E_ACCESSDENIED, pin->AddSupportedMediaTypeEx(&MediaType::AudioPcm(48000, 2, 16).get()));
    EXPECT_EQ(E_ACCESSDENIED, pin->ClearSupportedMediaTypes());
    ASSERT_EQ(S_OK, filter->Run(0));
    EXPECT_EQ(E_ACCESSDENIED, pin->ClearSupportedMediaTypes());
    ASSERT_EQ(S_OK, filter->Stop());
    // Deactivated and not yet activated again: still refused.
    pin->Inactive();
    // The filter is stopped by now, so this refusal comes from the pin's own state.
    EXPECT_EQ(E_ACCESSDENIED, pin->ClearSupportedMediaTypes());
    // Activating the pin lifts the refusal, even though the filter has not left the stopped state.
    ASSERT_EQ(S_OK, pin->Active());
    EXPECT_EQ(S_OK, pin->ClearSupportedMediaTypes());
    CMediaType audio(MediaType::AudioPcm(44100, 2, 16).get());
    // The list accepted this audio type before; empty, it accepts nothing.
    EXPECT_EQ(S_FALSE, pin->CheckMediaType(&audio));
}

// {A3E1C8B0-6F2D-4C57-8E9B-1D2C3B4A5F60}
QARN_DEFINE_GUID(CLSID_FakeUpstream, 0xA3E1C8B0, 0x6F2D, 0x4C57, 0x8E, 0x9B, 0x1D, 0x2C, 0x3B, 0x4A, 0x5F,
                 0x60);

// The five values an upstream encoder reports, each slot distinct so that a mix-up shows.
struct RateValues {
    // Index 0 is answered by GetRateControlValue1, index 4 by GetRateControlValue5.
    LONG v[5];
};

// An interface object that lives as a member of a fake filter or pin. It passes all three IUnknown
// methods to that owner, so references taken on it are counted in the owner's refs and show up in
// the check at the end of the test.
class FakeRateControl : public IQARNBaseRateControlInfo {
public:
    explicit FakeRateControl(IUnknown* owner) : owner_(owner) {}
    // The same numbers the pin hands out when it has no usable value.
    RateValues values{{0, -1, -1, -1, -1}};
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        return owner_->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return owner_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return owner_->Release(); }
    STDMETHODIMP GetRateControlValue1(LONG* p) override { return Put(0, p); }
    STDMETHODIMP GetRateControlValue2(LONG* p) override { return Put(1, p); }
    STDMETHODIMP GetRateControlValue3(LONG* p) override { return Put(2, p); }
    STDMETHODIMP GetRateControlValue4(LONG* p) override { return Put(3, p); }
    STDMETHODIMP GetRateControlValue5(LONG* p) override { return Put(4, p); }

private:
    HRESULT Put(int i, LONG* p) {
        *p = values.v[i];
        return S_OK;
    }
    // Not counted: the object is a member of its owner, and a reference back would keep the
    // owner's count above 1 for good.
    IUnknown* owner_;
};

// An upstream filter with one output pin; either may offer the rate control interface.
class FakeUpstreamFilter final : public IBaseFilter {
public:
    // Read on each QueryInterface call, so it must be set before the pin connects.
    bool offersRateControl = false;
    FakeRateControl rate{this};
    // The count of 1 stands for the test's own stack variable, and is the value expected again
    // after disconnecting.
    LONG refs = 1;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        // IBaseFilter inherits from IMediaFilter, IPersist and IUnknown in a single line, so one
        // pointer serves all four interface IDs.
        IBaseFilter* self = this;
        return testfakes::QueryFrom(riid, ppv,
                                    {{IID_IUnknown, self},
                                     {IID_IBaseFilter, self},
                                     {IID_IMediaFilter, self},
                                     {IID_IPersist, self},
                                     {IID_IQARNBaseRateControlInfo, offersRateControl ? &rate : nullptr}});
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    // Does not delete at 0, because the tests create the filter on the stack.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
    STDMETHODIMP GetClassID(CLSID* clsid) override {
        *clsid = CLSID_FakeUpstream;
        return S_OK;
    }
    STDMETHODIMP Stop() override { return S_OK; }
    STDMETHODIMP Pause() override { return S_OK; }
    STDMETHODIMP Run(REFERENCE_TIME) override { return S_OK; }
    STDMETHODIMP GetState(DWORD, FILTER_STATE* s) override {
        *s = State_Stopped;
        return S_OK;
    }
    STDMETHODIMP SetSyncSource(IReferenceClock*) override { return S_OK; }
    STDMETHODIMP GetSyncSource(IReferenceClock** c) override {
        *c = nullptr;
        return S_OK;
    }
    STDMETHODIMP EnumPins(IEnumPins**) override { return E_NOTIMPL; }
    STDMETHODIMP FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
    STDMETHODIMP JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return S_OK; }
    STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }
};

// The output pin to which the muxer pin is connected. It answers what a connection asks for; rate
// control can be offered here, on the filter behind it, or on neither.
class FakeUpstreamPin final : public testfakes::NotImplementedPin {
public:
    explicit FakeUpstreamPin(FakeUpstreamFilter* filter) : filter_(filter) {}
    bool offersRateControl = false;
    // The fake only stores the pointer, so passing this before the pin is fully constructed does
    // no harm.
    FakeRateControl rate{this};
    LONG refs = 1;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        IPin* self = this;
        return testfakes::QueryFrom(riid, ppv,
                                    {{IID_IUnknown, self},
                                     {IID_IPin, self},
                                     {IID_IQARNBaseRateControlInfo, offersRateControl ? &rate : nullptr}});
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    // As with the filter, the pin is a stack object and is not deleted at 0.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
    STDMETHODIMP Disconnect() override { return S_OK; }
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override {
        std::memset(info, 0, sizeof *info);
        info->pFilter = filter_;
        // The COM rule for PIN_INFO: the caller gets a counted filter pointer and must release it.
        // A pin that forgot to would leave the filter's refs above 1 at the end of the test.
        filter_->AddRef();
        info->dir = PINDIR_OUTPUT;
        return S_OK;
    }
    STDMETHODIMP QueryDirection(PIN_DIRECTION* d) override {
        *d = PINDIR_OUTPUT;
        return S_OK;
    }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    STDMETHODIMP EndOfStream() override { return S_OK; }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

private:
    // Not counted, so the filter must outlive the pin; the tests declare the filter first.
    FakeUpstreamFilter* filter_;
};

// Where the upstream offers rate control, what it reports, and what the muxer pin must then
// answer.
struct RateCase {
    const char* name;
    bool onPin;
    bool onFilter;
    RateValues upstream;
    // Whether the pin's own QueryInterface hands out the rate control interface while connected.
    bool valid;
    // Results of getters 1 to 5, at index 0 to 4.
    HRESULT expected[5];
    // What each getter leaves in the caller's variable, also when it fails.
    LONG written[5];
};

class InputPinRateControl : public ::testing::TestWithParam<RateCase> {};

// Connects the pin to the fakes, reads all five values through it, then disconnects and checks
// that the values, the source class and the references are gone.
TEST_P(InputPinRateControl, RelaysTheUpstreamValues) {
    const RateCase& c = GetParam();
    auto host = PinHostFilter::Create(1);
    CEMBaseMuxerInputPin* pin = host->Input(0);
    ASSERT_EQ(S_OK, pin->AddSupportedMediaType(MEDIATYPE_Audio, GUID_NULL, FORMAT_WaveFormatEx));
    FakeUpstreamFilter upstreamFilter;
    FakeUpstreamPin upstreamPin(&upstreamFilter);
    upstreamPin.offersRateControl = c.onPin;
    upstreamFilter.offersRateControl = c.onFilter;
    // Pin and filter report the same values, so only the two flags decide whether they can be
    // found.
    upstreamPin.rate.values = c.upstream;
    upstreamFilter.rate.values = c.upstream;

    EXPECT_EQ(GUID_NULL, pin->GetSourceFilterClassId());
    const MediaType audio = MediaType::AudioPcm(48000, 2, 16);
    // Called directly, without a graph manager, so the pin has to obtain everything from the fakes
    // during this call.
    ASSERT_EQ(S_OK, pin->ReceiveConnection(&upstreamPin, &audio.get()));
    EXPECT_EQ(1, host->connections.load());
    EXPECT_TRUE(pin->IsAudio());
    // Obtained through the upstream pin's filter, which the pin reaches with QueryPinInfo.
    EXPECT_EQ(CLSID_FakeUpstream, pin->GetSourceFilterClassId());

    com_ptr<IQARNBaseRateControlInfo> info;
    EXPECT_EQ(c.valid ? S_OK : E_NOINTERFACE,
              pin->QueryInterface(IID_IQARNBaseRateControlInfo, info.put_void()));
    IQARNBaseRateControlInfo* direct = pin;  // the getters answer even when the query is refused
    // Maps slot numbers 1 to 5 to the getters; 5 is the default branch, so every path returns a
    // value.
    auto get = [direct](int slot, LONG* value) {
        switch (slot) {
            case 1:
                return direct->GetRateControlValue1(value);
            case 2:
                return direct->GetRateControlValue2(value);
            case 3:
                return direct->GetRateControlValue3(value);
            case 4:
                return direct->GetRateControlValue4(value);
            default:
                return direct->GetRateControlValue5(value);
        }
    };
    for (int slot = 1; slot <= 5; ++slot) {
        SCOPED_TRACE(slot);
        // Matches no expected value, so a getter that fails without writing its fallback is
        // noticed.
        LONG value = 12345;
        EXPECT_EQ(c.expected[slot - 1], get(slot, &value));
        EXPECT_EQ(c.written[slot - 1], value);
        // A null pointer is reported first, even where the getter would otherwise answer
        // E_NOTIMPL.
        EXPECT_EQ(E_POINTER, get(slot, nullptr));
    }

    ASSERT_EQ(S_OK, pin->Disconnect());
    // The cached values belong to the connection, so the interface is refused again after it ends.
    EXPECT_EQ(E_NOINTERFACE, pin->QueryInterface(IID_IQARNBaseRateControlInfo, info.put_void()));
    EXPECT_EQ(GUID_NULL, pin->GetSourceFilterClassId());
    // Back at the initial count: the pin has released the upstream pin, its filter and any rate
    // control interface.
    EXPECT_EQ(1, upstreamPin.refs);
    EXPECT_EQ(1, upstreamFilter.refs);
}

// Short names that keep each table row's five results readable.
constexpr HRESULT OK = S_OK;
constexpr HRESULT NO = E_NOTIMPL;

// The rows show the rule for each slot. The first value is unusable at 0 and falls back to 0; the
// other four are unusable at 0 or below and fall back to -1. In SomeUsable only the third value,
// 9, gets through, yet the interface is offered.
INSTANTIATE_TEST_SUITE_P(
    Upstreams, InputPinRateControl,
    ::testing::Values(
        RateCase{"OnThePin",
                 true,
                 false,
                 {{5, 100, 200, 300, 400}},
                 true,
                 {OK, OK, OK, OK, OK},
                 {5, 100, 200, 300, 400}},
        RateCase{"OnTheFilter", false, true, {{7, 1, 2, 3, 4}}, true, {OK, OK, OK, OK, OK}, {7, 1, 2, 3, 4}},
        RateCase{"Nowhere",
                 false,
                 false,
                 {{5, 100, 200, 300, 400}},
                 false,
                 {NO, NO, NO, NO, NO},
                 {0, -1, -1, -1, -1}},
        RateCase{"AllUnusable",
                 true,
                 false,
                 {{0, -1, -5, -2, -1}},
                 false,
                 {NO, NO, NO, NO, NO},
                 {0, -1, -1, -1, -1}},
        // A 0 is not negative: the cache is valid, though no getter has a usable value.
        RateCase{"ZeroIsNotNegative",
                 true,
                 false,
                 {{0, -1, -5, 0, -1}},
                 true,
                 {NO, NO, NO, NO, NO},
                 {0, -1, -1, -1, -1}},
        RateCase{
            "SomeUsable", true, false, {{0, -1, 9, 0, -3}}, true, {NO, NO, OK, NO, NO}, {0, -1, 9, -1, -1}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(InputPinConnection, ConnectionResultIsTheFiltersAndTypesOutsideTheListAreRefused) {
    auto host = PinHostFilter::Create(1);
    CEMBaseMuxerInputPin* pin = host->Input(0);
    ASSERT_EQ(S_OK, pin->AddSupportedMediaType(MEDIATYPE_Audio, GUID_NULL, FORMAT_WaveFormatEx));
    FakeUpstreamFilter upstreamFilter;
    FakeUpstreamPin upstreamPin(&upstreamFilter);
    const MediaType video = MediaType::Video(64, 48, 400000);
    // The list holds audio only, so the video type must be refused before the host filter is told.
    EXPECT_TRUE(FAILED(pin->ReceiveConnection(&upstreamPin, &video.get())));
    EXPECT_EQ(0, host->connections.load());
    // A refused connection leaves no media type behind.
    EXPECT_EQ(GUID_NULL, pin->GetMediaType()->majortype);
    EXPECT_EQ(S_OK, pin->ReceiveCanBlock());
    EXPECT_EQ(0, pin->GetReserved1());
    EXPECT_EQ(0, pin->GetReserved2());
}

// Follows the pin's allocator through its life: created on first request, returned again on the
// second, replaced by NotifyAllocator and dropped by BreakConnect.
TEST(InputPinConnection, AllocatorIsMadeOnceAndReplacedByANotifiedOne) {
    // Creating the memory allocator needs COM on this thread. S_FALSE, for a thread already
    // initialised, is accepted too and also needs its CoUninitialize.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // Declared before the com_ptr variables and the host, so it runs after they have released
    // their objects.
    const qarn::scope_exit uninitialize([] { CoUninitialize(); });
    auto host = PinHostFilter::Create(1);
    CEMBaseMuxerInputPin* pin = host->Input(0);
    EXPECT_EQ(E_POINTER, pin->GetAllocator(nullptr));
    EXPECT_EQ(E_POINTER, pin->NotifyAllocator(nullptr, FALSE));
    com_ptr<IMemAllocator> first, again;
    ASSERT_EQ(S_OK, pin->GetAllocator(first.put()));
    ASSERT_EQ(S_OK, pin->GetAllocator(again.put()));
    EXPECT_EQ(first.get(), again.get());
    com_ptr<IMemAllocator> other;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                     other.put_void()));
    ASSERT_EQ(S_OK, pin->NotifyAllocator(other.get(), TRUE));
    // The TRUE passed to NotifyAllocator is what the pin reports here.
    EXPECT_TRUE(pin->IsReadOnly());
    ASSERT_EQ(S_OK, pin->GetAllocator(again.put()));
    EXPECT_EQ(other.get(), again.get());
    EXPECT_EQ(S_OK, pin->Inactive());  // decommits the allocator
    EXPECT_EQ(S_OK, pin->BreakConnect());
    // BreakConnect dropped the allocator, so there is nothing left to decommit.
    EXPECT_EQ(VFW_E_NO_ALLOCATOR, pin->Inactive());
}

TEST(InputPinConnection, NewSegmentIsKept) {
    auto host = PinHostFilter::Create(1);
    CEMBaseMuxerInputPin* pin = host->Input(0);
    ASSERT_EQ(S_OK, pin->NewSegment(10, 20, 1.5));
    // The starting values differ from those expected, so a GetSegment that wrote nothing would
    // fail.
    REFERENCE_TIME start = 0, stop = 0;
    double rate = 0;
    pin->GetSegment(&start, &stop, &rate);
    EXPECT_EQ(10, start);
    EXPECT_EQ(20, stop);
    EXPECT_EQ(1.5, rate);
}

// Through the graph manager: the test source delivers into the pin on its streaming thread.
class InputPinGraph : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         graph_.put_void()));
    }
    // GoogleTest calls this even after a fatal failure in SetUp, hence the check for a null graph.
    void TearDown() override {
        if (graph_) {
            com_ptr<IMediaControl> control;
            // A test that ends early on a failed assertion leaves the graph running, so streaming
            // is stopped before the filters go.
            if (SUCCEEDED(graph_->QueryInterface(IID_IMediaControl, control.put_void()))) control->Stop();
        }
        // The member would otherwise be released only when the fixture is destroyed, after COM has
        // been shut down.
        graph_.reset();
        CoUninitialize();
    }
    com_ptr<IGraphBuilder> graph_;
};

TEST_F(InputPinGraph, SamplesFromTheTestSourceAreCopiedIntoTheQueueAndAudioIsCut) {
    using namespace qarn::testfilters;
    PushSourceConfig config;
    // A reference into the vector, valid because no further pin is added to the config.
    OutputPinScript& out = config.pins.emplace_back();
    out.types = {MediaType::AudioPcm(44100, 2, 16)};
    for (int i = 0; i < 10; ++i) {
        ScriptedSample s;
        // 4410 bytes at 176400 bytes/s are the 250000 units between start and stop.
        s.size = 4410;  // 25 ms
        // Each sample is filled with its own index, so a byte tells which sample it came from.
        s.fill = static_cast<BYTE>(i);
        s.start = i * 250000;
        s.stop = (i + 1) * 250000;
        out.samples.push_back(s);
    }
    auto source = PushSource::Create(config);
    auto host = PinHostFilter::Create(1);
    CEMBaseMuxerInputPin* pin = host->Input(0);
    ASSERT_EQ(S_OK, pin->AddSupportedMediaType(MEDIATYPE_Audio, GUID_NULL, FORMAT_WaveFormatEx));
    ASSERT_EQ(S_OK, graph_->AddFilter(source->filter(), WSTR("source")));
    ASSERT_EQ(S_OK, graph_->AddFilter(host.get(), WSTR("muxer inputs")));
    // No type is given, so the two pins have to agree on the one the source offers.
    ASSERT_EQ(S_OK, graph_->ConnectDirect(source->pin(0), pin, nullptr));
    EXPECT_EQ(1, host->connections.load());
    EXPECT_TRUE(pin->IsAudio());
    // The test source offers no rate control values.
    com_ptr<IQARNBaseRateControlInfo> info;
    EXPECT_EQ(E_NOINTERFACE, pin->QueryInterface(IID_IQARNBaseRateControlInfo, info.put_void()));
    LONG value = 0;
    EXPECT_EQ(E_NOTIMPL, pin->GetRateControlValue2(&value));
    EXPECT_EQ(-1, value);
    CLSID sourceClass = GUID_NULL;
    ASSERT_EQ(S_OK, source->filter()->GetClassID(&sourceClass));
    EXPECT_EQ(sourceClass, pin->GetSourceFilterClassId());

    // As the muxer does when it leaves the stopped state: audio is cut into 40 ms chunks.
    ASSERT_EQ(S_OK, pin->SetSynchronizer(400000, nullptr));
    com_ptr<IMediaControl> control;
    ASSERT_EQ(S_OK, graph_->QueryInterface(IID_IMediaControl, control.put_void()));
    // Pause may return S_FALSE while the change of state is still under way, so any success code
    // is accepted.
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    // Waiting for the source to finish makes the end-of-stream check and the sample count below
    // independent of thread timing.
    ASSERT_TRUE(source->WaitUntilDone(0, std::chrono::seconds(20)));
    ASSERT_TRUE(pin->WaitForSample(20000));
    EXPECT_TRUE(pin->IsEndOfStream());
    const DeliveryReport report = source->Report(0);
    EXPECT_EQ(std::vector<HRESULT>(10, S_OK), report.receive_results);

    // 44100 bytes delivered: six whole chunks of 7056 bytes, the rest waits in the synchronizer.
    std::vector<BYTE> all;
    // Chunk times are contiguous from the first sample's start of 0, in steps of 400000 rather
    // than the 250000 of the input.
    REFERENCE_TIME expectedStart = 0;
    com_ptr<IEMBaseMuxerSample> s;
    int chunks = 0;
    // Reads until the queue is empty. Six chunks take 42336 bytes, which leaves 1764 buffered.
    while (pin->GetSample(s.put()) == S_OK) {
        EXPECT_EQ(7056, s->GetActualDataLength());
        EXPECT_EQ(expectedStart, s->GetStartTime());
        expectedStart += 400000;
        all.insert(all.end(), s->GetPointer(), s->GetPointer() + s->GetActualDataLength());
        ++chunks;
    }
    EXPECT_EQ(6, chunks);
    // Byte i must come from sample i / 4410. The second chunk starts at byte 7056, inside sample
    // 1, so this also proves that chunks join bytes of several samples in order.
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(static_cast<BYTE>(i / 4410), all[i]) << i;
    ASSERT_TRUE(SUCCEEDED(control->Stop()));
}

}  // namespace
