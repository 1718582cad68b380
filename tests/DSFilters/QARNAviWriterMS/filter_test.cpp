// The AVI writer filter created through the module's class factory, as a graph tool creates it:
// pins, names, interfaces, persistence, property pages, settings and About information.
#include <gtest/gtest.h>
#include <testfilters/MediaType.h>
#include <testfilters/PushSource.h>
#include <testfilters/RefCount.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "../filterbase/MemoryStream.h"
#include "ModuleUnderTest.h"

namespace qarn::aviwritertest {
namespace {

using testfilters::MediaType;

// Tests the writer filter mostly without running it, through the interfaces a graph tool would ask
// for. The fixture creates a fresh filter for each test and, once it is released, requires that
// the module can unload, so a leaked reference fails the test that caused it. Small helpers read
// pin and filter names and give back the references those queries hand out. The load cases share
// one parameterised test, and the last two tests load the module themselves because they need
// control over when its objects are made.
std::vector<wstring> PinNames(IBaseFilter* filter) {
    std::vector<wstring> names;
    com_ptr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.put()))) return names;
    com_ptr<IPin> pin;
    while (pins->Next(1, pin.put(), nullptr) == S_OK) {
        PIN_INFO info{};
        if (SUCCEEDED(pin->QueryPinInfo(&info))) {
            names.emplace_back(info.achName);
            // QueryPinInfo returns the owning filter with a reference added. Keeping it would
            // leave the filter alive and make the unload check in TearDown fail.
            if (info.pFilter) info.pFilter->Release();
        }
    }
    return names;
}

// Gives a null pointer when there is no such pin; the result of FindPin is dropped, so a caller
// that needs the pin has to check the pointer.
com_ptr<IPin> PinNamed(IBaseFilter* filter, const WCHAR* name) {
    com_ptr<IPin> pin;
    (void)filter->FindPin(name, pin.put());
    return pin;
}

wstring FilterName(IBaseFilter* filter) {
    FILTER_INFO info{};
    // The marker matches no name a test expects, so a failed query shows up as a readable
    // mismatch.
    if (FAILED(filter->QueryFilterInfo(&info))) return WSTR("<failed>");
    // While the filter is in a graph, QueryFilterInfo hands out a counted reference to that graph,
    // which the caller has to release.
    if (info.pGraph) info.pGraph->Release();
    return info.achName;
}

class AviWriterFilter : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com_.result()));
        ASSERT_TRUE(module_.loaded()) << "cannot load " << QARN_AVIWRITER_MODULE_NAME;
        ASSERT_EQ(S_OK, module_.Create(CLSID_QARNAviWriterMS, IID_IBaseFilter, filter_));
    }
    void TearDown() override {
        // Assigning null drops the fixture's own reference. References a test still holds in its
        // local pointers are gone by now, as the test body has ended.
        filter_ = nullptr;
        EXPECT_EQ(S_OK, module_.CanUnloadNow()) << "an object of the module is still alive";
    }

    // Declaration order is the lifetime order: the filter has to go while its module is loaded,
    // and the module before COM is closed.
    ComScope com_;
    Module module_;
    com_ptr<IBaseFilter> filter_;
};

TEST_F(AviWriterFilter, NewFilterHasOneVideoInput) {
    EXPECT_EQ(std::vector<wstring>{WSTR("Video stream")}, PinNames(filter_.get()));
    com_ptr<IPin> video = PinNamed(filter_.get(), WSTR("Video stream"));
    ASSERT_TRUE(video);
    // Starts at the wrong value, so a QueryDirection that returns S_OK without writing is noticed.
    PIN_DIRECTION direction = PINDIR_OUTPUT;
    ASSERT_EQ(S_OK, video->QueryDirection(&direction));
    EXPECT_EQ(PINDIR_INPUT, direction);
}

TEST_F(AviWriterFilter, VideoInputAcceptsTheThreeVideoFormats) {
    com_ptr<IPin> video = PinNamed(filter_.get(), WSTR("Video stream"));
    ASSERT_TRUE(video);

    VIDEOINFOHEADER2 vih2{};
    vih2.AvgTimePerFrame = 400000;
    vih2.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih2.bmiHeader.biWidth = 320;
    vih2.bmiHeader.biHeight = 240;
    vih2.bmiHeader.biPlanes = 1;
    vih2.bmiHeader.biBitCount = 32;
    MPEG2VIDEOINFO mpeg2{};
    // MPEG2VIDEOINFO holds a VIDEOINFOHEADER2 as its first part, so both format blocks describe
    // the same 320 by 240 picture and differ just in the format type around it.
    mpeg2.hdr = vih2;
    auto bytes = [](const void* p, size_t n) {
        return std::vector<BYTE>(static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + n);
    };
    struct Case {
        const char* name;
        MediaType type;
        // An unsuitable type is answered with S_FALSE, which is still a success code; comparing
        // exact values is what tells it from S_OK.
        HRESULT expected;
    };
    const Case cases[] = {
        {"VideoInfo", MediaType::Video(320, 240, 400000), S_OK},
        {"VideoInfo2",
         MediaType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo2, bytes(&vih2, sizeof(vih2))), S_OK},
        {"Mpeg2Video",
         MediaType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_MPEG2Video, bytes(&mpeg2, sizeof(mpeg2))),
         S_OK},
        {"Audio", MediaType::AudioPcm(44100, 2, 16), S_FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, video->QueryAccept(&c.type.get()));
    }
}

// One source with a video and two audio outputs; nothing is delivered while the graph stays stopped.
com_ptr<testfilters::PushSource> MakeSource() {
    testfilters::PushSourceConfig config;
    auto& video = config.pins.emplace_back();
    video.name = WSTR("Video");
    video.types = {MediaType::Video(320, 240, 400000)};
    for (const WCHAR* name : {WSTR("Audio 1"), WSTR("Audio 2")}) {
        auto& audio = config.pins.emplace_back();
        audio.name = name;
        audio.types = {MediaType::AudioPcm(44100, 2, 16)};
    }
    return testfilters::PushSource::Create(config);
}

TEST_F(AviWriterFilter, AnAudioInputIsAddedEachTimeAllInputsAreConnected) {
    auto source = MakeSource();
    ASSERT_EQ(S_OK, source->pin(0)->Connect(PinNamed(filter_.get(), WSTR("Video stream")).get(), nullptr));
    // Connecting the last free input makes the next one appear: video brings [00], and [00] in
    // turn brings [01], so one input stays open for a further stream.
    EXPECT_EQ((std::vector<wstring>{WSTR("Video stream"), WSTR("Audio stream[00]")}),
              PinNames(filter_.get()));

    ASSERT_EQ(S_OK,
              source->pin(1)->Connect(PinNamed(filter_.get(), WSTR("Audio stream[00]")).get(), nullptr));
    EXPECT_EQ(
        (std::vector<wstring>{WSTR("Video stream"), WSTR("Audio stream[00]"), WSTR("Audio stream[01]")}),
        PinNames(filter_.get()));

    // Audio is refused on the video input and video on an audio input.
    com_ptr<IPin> audio1 = PinNamed(filter_.get(), WSTR("Audio stream[01]"));
    EXPECT_EQ(S_FALSE, audio1->QueryAccept(&MediaType::Video(320, 240, 400000).get()));

    // There is no graph here to break the connections, so both ends are disconnected by hand.
    // Connected pins hold references to each other, and leaving them would keep the filter alive
    // past TearDown. The peer is fetched first, because ConnectedTo no longer gives it after the
    // source's end is disconnected.
    for (size_t i = 0; i < 2; ++i) {
        com_ptr<IPin> peer;
        ASSERT_EQ(S_OK, source->pin(i)->ConnectedTo(peer.put()));
        EXPECT_EQ(S_OK, source->pin(i)->Disconnect());
        EXPECT_EQ(S_OK, peer->Disconnect());
    }
}

TEST_F(AviWriterFilter, AnAudioInputConnectedWhileVideoIsNotAddsNoPin) {
    auto source = MakeSource();
    com_ptr<IPin> video = PinNamed(filter_.get(), WSTR("Video stream"));
    // Video is connected once just to make Audio stream[00] appear; the new input stays when video
    // is disconnected again.
    ASSERT_EQ(S_OK, source->pin(0)->Connect(video.get(), nullptr));
    ASSERT_EQ(S_OK, source->pin(0)->Disconnect());
    ASSERT_EQ(S_OK, video->Disconnect());

    com_ptr<IPin> audio0 = PinNamed(filter_.get(), WSTR("Audio stream[00]"));
    ASSERT_EQ(S_OK, source->pin(1)->Connect(audio0.get(), nullptr));
    // With the video input open, connecting the audio input does not leave the filter without a
    // free input, so no Audio stream[01] is added.
    EXPECT_EQ((std::vector<wstring>{WSTR("Video stream"), WSTR("Audio stream[00]")}),
              PinNames(filter_.get()));
    EXPECT_EQ(S_OK, source->pin(1)->Disconnect());
    EXPECT_EQ(S_OK, audio0->Disconnect());
}

TEST_F(AviWriterFilter, ReportsItsNameWithTheModuleVersion) {
    EXPECT_EQ(wstring(WSTR("QARN Avi Writer ver.: 2.3.9.721.")), FilterName(filter_.get()));

    com_ptr<IGraphBuilder> graph;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     graph.put_void()));
    struct Case {
        const WCHAR* given;
        const WCHAR* reported;
    };
    // A given name gets the version appended unless it already carries a "ver.:" part: "Writer 1"
    // is extended, while "Mine ver.: 7" comes back as it was given.
    const Case cases[] = {
        {WSTR("Writer 1"), WSTR("Writer 1 ver.: 2.3.9.721.")},
        {WSTR("Mine ver.: 7"), WSTR("Mine ver.: 7")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.given));
        ASSERT_EQ(S_OK, graph->AddFilter(filter_.get(), c.given));
        EXPECT_EQ(wstring(c.reported), FilterName(filter_.get()));
        ASSERT_EQ(S_OK, graph->RemoveFilter(filter_.get()));
        // Leaving the graph drops the given name, and the filter's own default is reported again.
        EXPECT_EQ(wstring(WSTR("QARN Avi Writer ver.: 2.3.9.721.")), FilterName(filter_.get()));
    }
}

TEST_F(AviWriterFilter, AnswersItsInterfacesWithOneReferenceEach) {
    const IID present[] = {
        IID_IBaseFilter,           IID_IMediaFilter,           IID_IPersist,         IID_IPersistStream,
        IID_ISpecifyPropertyPages, IID_IFileSinkFilter,        IID_IFileSinkFilter2, IID_IMediaSeeking,
        IID_IAMFilterMiscFlags,    IID_IQARNWriterFileControl, IID_IQARNFilterAbout, IID_IQARNXMLSettings,
        IID_QARNAviWriterMSObject};
    // The count is taken relative to this value, so the test does not depend on how many
    // references the fixture holds.
    const ULONG before = testfilters::RefCountOf(filter_.get());
    for (const IID& iid : present) {
        void* p = nullptr;
        EXPECT_EQ(S_OK, filter_->QueryInterface(iid, &p));
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(before + 1, testfilters::RefCountOf(filter_.get()));
        // Releasing through filter_ balances the reference held by p, since the check above has
        // shown that both share one count.
        filter_->Release();
    }
    // A value that is not null shows whether a refused query really clears the output, as COM
    // requires.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, filter_->QueryInterface(IID_IPropertyPage, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(E_POINTER, filter_->QueryInterface(IID_IBaseFilter, nullptr));
    EXPECT_EQ(before, testfilters::RefCountOf(filter_.get()));
}

TEST_F(AviWriterFilter, ClassIdIsTheFilters) {
    com_ptr<IPersistStream> persist;
    ASSERT_EQ(S_OK, filter_.query(IID_IPersistStream, persist));
    CLSID clsid{};
    ASSERT_EQ(S_OK, persist->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(CLSID_QARNAviWriterMS, clsid));
    // The same question by way of IBaseFilter, which inherits GetClassID from IPersist; both
    // routes must name the same class.
    ASSERT_EQ(S_OK, filter_->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(CLSID_QARNAviWriterMS, clsid));
    EXPECT_EQ(E_POINTER, persist->GetClassID(nullptr));
}

TEST_F(AviWriterFilter, SaveOfANewFilterWritesOnlyTheVersion) {
    com_ptr<IPersistStream> persist;
    ASSERT_EQ(S_OK, filter_.query(IID_IPersistStream, persist));
    MemoryStream stream;
    // TRUE asks the filter to clear its dirty flag, which is why IsDirty is expected to answer
    // S_FALSE below.
    ASSERT_EQ(S_OK, persist->Save(&stream, TRUE));
    EXPECT_EQ(Utf16Bytes("00000000000 "), stream.bytes);
    ULARGE_INTEGER size{};
    ASSERT_EQ(S_OK, persist->GetSizeMax(&size));
    // This is an upper bound for a caller's buffer, not the size of the text just saved, which is
    // twelve characters.
    EXPECT_EQ(2097176u, size.QuadPart);
    EXPECT_EQ(S_FALSE, persist->IsDirty());
}

struct LoadCase {
    const char* name;
    std::vector<BYTE> bytes;
    // Passed on to the stream's member of the same name. The cases use -1 where no read is to fail
    // and 1 where the version is read and the read after it fails.
    int failReadAfter;
    HRESULT expected;
};

std::vector<BYTE> Concat(std::initializer_list<std::vector<BYTE>> parts) {
    std::vector<BYTE> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Deriving from the fixture gives each case its own filter, and the unload check runs after each
// load, including the failing ones.
class AviWriterLoad : public AviWriterFilter, public ::testing::WithParamInterface<LoadCase> {};

// Every case holds its exact bytes on the heap, so AddressSanitizer catches a read past them.
TEST_P(AviWriterLoad, GivesTheDocumentedResult) {
    const LoadCase& c = GetParam();
    com_ptr<IPersistStream> persist;
    ASSERT_EQ(S_OK, filter_.query(IID_IPersistStream, persist));
    MemoryStream stream(c.bytes);
    stream.failReadAfter = c.failReadAfter;
    // The exact code matters, as S_FALSE counts as success for SUCCEEDED although the stream was
    // not read completely.
    EXPECT_EQ(c.expected, persist->Load(&stream));
    // Nothing is applied, so the filter still saves as new.
    MemoryStream saved;
    ASSERT_EQ(S_OK, persist->Save(&saved, TRUE));
    EXPECT_EQ(Utf16Bytes("00000000000 "), saved.bytes);
}

// The text a new filter saves, and the start of each case's stream. After it comes a length of six
// characters, then the text. In the Record case the length is 000008: "abc" with its terminator is
// four UTF-16 units of two bytes.
const std::vector<BYTE> kVersion = Utf16Bytes("00000000000 ");

// The cases separate three kinds of result. A stream that ends before the length is complete gives
// E_FAIL, a failing read or a text shorter than announced gives S_FALSE, and a length that is not
// made of digits gives E_INVALIDARG. The two bad lengths are still six characters wide, so that
// their content and not their size is at fault. The lambda turns the case names into test names,
// which therefore have to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Streams, AviWriterLoad,
    ::testing::Values(
        LoadCase{"Record", Concat({kVersion, Utf16Bytes("000008"), Utf16Bytes("abc", true)}), -1, S_OK},
        LoadCase{"EndsAfterVersion", kVersion, -1, E_FAIL},
        LoadCase{"ReadFailsAfterVersion", kVersion, 1, S_FALSE},
        LoadCase{"ShortLengthField", Concat({kVersion, Utf16Bytes("0000")}), -1, E_FAIL},
        LoadCase{"TextShorterThanItsLength", Concat({kVersion, Utf16Bytes("999999"), Utf16Bytes("abc")}), -1,
                 S_FALSE},
        LoadCase{"LengthNotDigits", Concat({kVersion, Utf16Bytes("12x456"), Utf16Bytes("abc", true)}), -1,
                 E_INVALIDARG},
        LoadCase{"LengthNegative", Concat({kVersion, Utf16Bytes("-00008"), Utf16Bytes("abc", true)}), -1,
                 E_INVALIDARG}),
    [](const ::testing::TestParamInfo<LoadCase>& p) { return std::string(p.param.name); });

TEST_F(AviWriterFilter, XmlSettingsAreNeitherGivenNorTaken) {
    com_ptr<IQARNXMLSettings> settings;
    ASSERT_EQ(S_OK, filter_.query(IID_IQARNXMLSettings, settings));
    BSTR text = reinterpret_cast<BSTR>(1);  // must be overwritten
    EXPECT_EQ(E_NOTIMPL, settings->GetXMLSettings(&text, WSTR("QARNAviWriterMS")));
    EXPECT_EQ(nullptr, text);
    // Null pointers are reported before the missing support is: the same call with valid pointers
    // gives E_NOTIMPL.
    EXPECT_EQ(E_POINTER, settings->GetXMLSettings(nullptr, WSTR("QARNAviWriterMS")));
    EXPECT_EQ(E_POINTER, settings->GetXMLSettings(&text, nullptr));
    EXPECT_EQ(E_POINTER, settings->SetXMLSettings(nullptr));
    // Even well-formed XML is turned down, so the refusal does not come from parsing.
    Bstr xml(WSTR("<a/>"));
    EXPECT_EQ(E_NOTIMPL, settings->SetXMLSettings(xml.value));
}

TEST_F(AviWriterFilter, ListsTheAboutPage) {
    com_ptr<ISpecifyPropertyPages> pages;
    ASSERT_EQ(S_OK, filter_.query(IID_ISpecifyPropertyPages, pages));
    CAUUID list{};
    ASSERT_EQ(S_OK, pages->GetPages(&list));
    ASSERT_EQ(1u, list.cElems);
    EXPECT_TRUE(IsEqualCLSID(CLSID_QARNAviWriterMSPropertyPage, list.pElems[0]));
    // The array in a CAUUID is allocated by the filter and freed by the caller; the structure
    // itself is on the stack.
    CoTaskMemFree(list.pElems);
    EXPECT_EQ(E_POINTER, pages->GetPages(nullptr));
}

TEST_F(AviWriterFilter, AboutReportsTheModulesVersionResource) {
    com_ptr<IQARNFilterAbout> about;
    ASSERT_EQ(S_OK, filter_.query(IID_IQARNFilterAbout, about));
    // A list of pairs and not a map, because the version names occur twice with different
    // spellings and the order of the entries is checked too.
    const std::pair<const WCHAR*, const WCHAR*> expected[] = {
        {WSTR("Product Version"), WSTR("2.3.9.721")},
        {WSTR("File Version"), WSTR("2.3.9.721")},
        {WSTR("Product Name"), WSTR("QARNAviWriterMS")},
        {WSTR("Company Name"), WSTR("QARN Media Software")},
        {WSTR("Legal Copyright"), WSTR("Copyright (C) 2026 QARN Media Software. All rights reserved.")},
        {WSTR("Product Version"), WSTR("2, 3, 9, 721")},
        {WSTR("File Version"), WSTR("2, 3, 9, 721")},
        {WSTR("Comments"), WSTR("Updates and support: https://www.qarn.example/")},
        {WSTR("Original Filename"), WSTR("QARNAviWriterMS.ax")},
        {WSTR("Internal Name"), WSTR("QARNAviWriterMS")},
        {WSTR("File Description"), WSTR("QARNAviWriterMS")},
    };
    std::vector<std::pair<wstring, wstring>> read;
    for (DWORD i = 0;; ++i) {
        // Declared inside the loop so that the strings of one entry are freed before the next is
        // read. In the last round both must still be null.
        Bstr name, value;
        const HRESULT hr = about->GetInfoEntry(i, &name.value, &value.value);
        // The end is signalled by VFW_S_NO_MORE_ITEMS, which is a success code: a test with FAILED
        // would never leave the loop.
        if (hr != S_OK) {
            EXPECT_EQ(VFW_S_NO_MORE_ITEMS, hr);
            EXPECT_EQ(nullptr, name.value);
            EXPECT_EQ(nullptr, value.value);
            break;
        }
        read.emplace_back(name.str(), value.str());
    }
    std::vector<std::pair<wstring, wstring>> want;
    for (const auto& e : expected) want.emplace_back(e.first, e.second);
    EXPECT_EQ(want, read);

    DWORD v[4] = {};
    Bstr comments;
    ASSERT_EQ(S_OK, about->GetFileVersion(&v[0], &v[1], &v[2], &v[3], &comments.value));
    EXPECT_EQ((std::vector<DWORD>{2, 3, 9, 721}), std::vector<DWORD>(v, v + 4));
    EXPECT_EQ(wstring(WSTR("Updates and support: https://www.qarn.example/")), comments.str());
    // Each output of GetFileVersion is optional, unlike those of GetInfoEntry, where a null value
    // pointer is refused below.
    EXPECT_EQ(S_OK, about->GetFileVersion(nullptr, nullptr, nullptr, nullptr, nullptr));

    Bstr vendor, description, url;
    ASSERT_EQ(S_OK, about->GetVendorInfo(&vendor.value, &description.value, &url.value));
    EXPECT_EQ(wstring(WSTR("QARN Media Software")), vendor.str());
    EXPECT_EQ(vendor.str(), description.str());
    EXPECT_EQ(wstring(WSTR("https://www.qarn.example/")), url.str());

    Bstr name;
    EXPECT_EQ(E_POINTER, about->GetInfoEntry(0, &name.value, nullptr));
}

// The media type written back must fit exactly in the caller's AM_MEDIA_TYPE.
TEST_F(AviWriterFilter, GetCurFileWritesOnlyTheMediaTypeStructure) {
    com_ptr<IFileSinkFilter2> sink;
    ASSERT_EQ(S_OK, filter_.query(IID_IFileSinkFilter2, sink));
    ASSERT_EQ(S_OK, sink->SetFileName(WSTR("out.avi"), nullptr));

    // The 64 bytes after the structure are a guard area filled with 0xCD. A write beyond
    // sizeof(AM_MEDIA_TYPE), for example of a larger class derived from it, changes one of them
    // and is reported with its offset.
    std::vector<BYTE> memory(sizeof(AM_MEDIA_TYPE) + 64, 0xCD);
    auto* type = reinterpret_cast<AM_MEDIA_TYPE*>(memory.data());
    LPOLESTR name = nullptr;
    ASSERT_EQ(S_OK, sink->GetCurFile(&name, type));
    ASSERT_NE(nullptr, name);
    EXPECT_EQ(wstring(WSTR("out.avi")), wstring(name));
    CoTaskMemFree(name);
    for (size_t i = sizeof(AM_MEDIA_TYPE); i < memory.size(); ++i) ASSERT_EQ(0xCD, memory[i]) << "byte " << i;
    // The format block and the object inside a returned media type belong to the caller and are
    // given back one by one, as the structure itself lies in the vector.
    if (type->pbFormat) CoTaskMemFree(type->pbFormat);
    if (type->pUnk) type->pUnk->Release();

    EXPECT_EQ(E_POINTER, sink->GetCurFile(nullptr, nullptr));
}

TEST_F(AviWriterFilter, SplitSizeIsKeptWhileStopped) {
    com_ptr<IQARNWriterFileControl> control;
    ASSERT_EQ(S_OK, filter_.query(IID_IQARNWriterFileControl, control));
    ASSERT_EQ(S_OK, control->SetSplitSize(5000000));
    LONGLONG size = 0;
    ASSERT_EQ(S_OK, control->GetSplitSize(&size));
    EXPECT_EQ(5000000, size);

    com_ptr<IFileSinkFilter2> sink;
    ASSERT_EQ(S_OK, filter_.query(IID_IFileSinkFilter2, sink));
    ASSERT_EQ(S_OK, sink->SetFileName(WSTR("named.avi"), nullptr));
    Bstr current;
    // The two numbers are optional outputs; null leaves them out when just the name is wanted.
    ASSERT_EQ(S_OK, control->GetCurrentFileInfo(nullptr, nullptr, &current.value));
    EXPECT_EQ(wstring(WSTR("named.avi")), current.str());

    // Mode 0 is accepted and clears the overwrite flag, so that the value read at the end can only
    // come from the refused SetMode(5).
    ASSERT_EQ(S_OK, sink->SetMode(0));

    // A refused name or mode leaves the split controls and the sink's name as they were; only the
    // refused mode is stored, as AM_FILE_OVERWRITE.
    struct Controls {
        // The getters are expected to overwrite these; -1 would reveal one that returns S_OK and
        // writes nothing.
        LONGLONG size = -1, value1 = -1, value2 = -1;
        wstring current, sinkName;
    };
    const auto read = [&] {
        Controls c;
        EXPECT_EQ(S_OK, control->GetSplitSize(&c.size));
        Bstr name;
        EXPECT_EQ(S_OK, control->GetCurrentFileInfo(&c.value1, &c.value2, &name.value));
        c.current = name.str();
        LPOLESTR file = nullptr;
        // The media type may be null here, while a null name pointer is refused with E_POINTER.
        EXPECT_EQ(S_OK, sink->GetCurFile(&file, nullptr));
        if (file) c.sinkName = file;
        CoTaskMemFree(file);
        return c;
    };
    // Taken after the valid name and mode are set and before the refused calls, so the later
    // comparisons show the effect of those calls alone.
    const Controls before = read();
    EXPECT_EQ(5000000, before.size);
    EXPECT_EQ(wstring(WSTR("named.avi")), before.sinkName);
    const auto expectUnchanged = [&](const char* after) {
        SCOPED_TRACE(after);
        const Controls now = read();
        EXPECT_EQ(before.size, now.size);
        EXPECT_EQ(before.value1, now.value1);
        EXPECT_EQ(before.value2, now.value2);
        EXPECT_EQ(before.current, now.current);
        EXPECT_EQ(before.sinkName, now.sinkName);
    };
    EXPECT_EQ(E_POINTER, sink->SetFileName(nullptr, nullptr));
    expectUnchanged("a refused name");
    EXPECT_EQ(E_INVALIDARG, sink->SetMode(5));
    expectUnchanged("a refused mode");
    DWORD mode = 0;
    ASSERT_EQ(S_OK, sink->GetMode(&mode));
    EXPECT_EQ(DWORD(AM_FILE_OVERWRITE), mode);
}

// The settings section in the instance key is read when a filter is made, never applied, and
// nothing is written back when it goes.
TEST(AviWriterSettings, StoredSectionIsReadButNotAppliedNorWritten) {
    // A plain test and not one of the fixture: the filter has to be made after the value is
    // stored, while the fixture makes its filter in SetUp.
    ComScope com;
    Module module;
    ASSERT_TRUE(module.loaded());
    const char* kInstanceKey =
        "CLSID\\{083863F1-70DE-11d0-BD40-00A0C911CE86}\\Instance\\{3EB46408-6856-4273-B7FA-84D9B7A2ABCA}";
    struct Case {
        const char* name;
        DWORD type;
        std::string data;
    };
    // The lengths are explicit because the data contains zero bytes. "<settings/>" has 11
    // characters, and the twelfth byte is the terminator stored with a REG_SZ; the other case is
    // the number 5 in little-endian order.
    const Case cases[] = {
        {"string", REG_SZ, std::string("<settings/>", 12)},
        {"dword", REG_DWORD, std::string("\x05\x00\x00\x00", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qarn::unique_hkey key;
        // A registered filter's key stays; only what the test adds is removed.
        const bool existed =
            RegOpenKeyExA(HKEY_CLASSES_ROOT, kInstanceKey, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
        // The key was opened just to learn whether it exists; it is closed here before the same
        // holder takes the handle from RegCreateKeyExA.
        key.reset();
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CLASSES_ROOT, kInstanceKey, 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, key.put(), nullptr));
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetValueExA(key.get(), "QARNAviWriterMS", 0, c.type,
                                 reinterpret_cast<const BYTE*>(c.data.data()), DWORD(c.data.size())));
        {
            // The inner block ends the filter's life before the value is read back, so anything
            // written on destruction would be seen.
            com_ptr<IBaseFilter> filter;
            ASSERT_EQ(S_OK, module.Create(CLSID_QARNAviWriterMS, IID_IBaseFilter, filter));
            com_ptr<IPersistStream> persist;
            ASSERT_EQ(S_OK, filter.query(IID_IPersistStream, persist));  // persistence stays enabled
            MemoryStream saved;
            ASSERT_EQ(S_OK, persist->Save(&saved, TRUE));
            EXPECT_EQ(Utf16Bytes("00000000000 "), saved.bytes);
        }
        DWORD type = 0;
        char data[64] = {};
        // Goes in as the buffer's capacity and comes back as the number of bytes stored, which the
        // comparison below uses to include the zero bytes.
        DWORD size = sizeof(data);
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key.get(), "QARNAviWriterMS", nullptr, &type,
                                                  reinterpret_cast<BYTE*>(data), &size));
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.data, std::string(data, size));
        DWORD values = 0;
        ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, &values, nullptr, nullptr, nullptr, nullptr));
        // A key made by this test must hold exactly the one value it stored. A key that was there
        // before may have others, so the count says nothing then.
        if (!existed) {
            EXPECT_EQ(1u, values);
        }
        // The value is removed in either case, but the key just when this test created it, and
        // after its handle is closed, so that an installed filter keeps its registration.
        RegDeleteValueA(key.get(), "QARNAviWriterMS");
        key.reset();
        if (!existed) RegDeleteTreeA(HKEY_CLASSES_ROOT, kInstanceKey);
    }
    EXPECT_EQ(S_OK, module.CanUnloadNow());
}

TEST(AviWriterModule, FactoryRefusesWhatItDoesNotServe) {
    ComScope com;
    Module module;
    ASSERT_TRUE(module.loaded());
    void* out = reinterpret_cast<void*>(1);
    // IID_IPersist is a valid GUID but not a class of this module, so the class id is refused
    // although IClassFactory is a proper request.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, module.GetClassObject(IID_IPersist, IID_IClassFactory, &out));
    EXPECT_EQ(nullptr, out);
    // Here the class is known, but its factory does not implement the filter's interface; the
    // filter is reached through CreateInstance.
    EXPECT_EQ(E_NOINTERFACE, module.GetClassObject(CLSID_QARNAviWriterMS, IID_IBaseFilter, &out));

    com_ptr<IClassFactory> factory;
    ASSERT_EQ(S_OK, module.GetClassObject(CLSID_QARNAviWriterMS, IID_IClassFactory, factory.put_void()));
    EXPECT_EQ(S_FALSE, module.CanUnloadNow());  // the factory is alive
    EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr));
    ASSERT_EQ(S_OK, factory->LockServer(TRUE));
    // With the factory gone, the lock is what keeps the module from unloading.
    factory = nullptr;
    EXPECT_EQ(S_FALSE, module.CanUnloadNow());  // locked
    // A new factory can undo the lock taken through the old one, so the lock count belongs to the
    // module and not to a factory object. Each LockServer(TRUE) needs its LockServer(FALSE), or
    // the last check fails.
    ASSERT_EQ(S_OK, module.GetClassObject(CLSID_QARNAviWriterMS, IID_IClassFactory, factory.put_void()));
    ASSERT_EQ(S_OK, factory->LockServer(FALSE));
    factory = nullptr;
    EXPECT_EQ(S_OK, module.CanUnloadNow());
}

}  // namespace
}  // namespace qarn::aviwritertest
