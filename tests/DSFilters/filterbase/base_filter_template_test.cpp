// The base filter template over CBaseFilter: interface order, XML settings, persisted records of
// the settings sections, property pages, the versioned name and the graph's debugging registration.
#include <filterbase/CQARNBaseFilterTml.h>
#include <gtest/gtest.h>
#include <platform/com.h>
#include <platform/comptr.h>
#include <platform/dshow.h>
#include <platform/windows.h>

#include <map>
#include <string>
#include <vector>

#include "MemoryStream.h"

namespace {
// {7A0B1C2D-3E4F-4A5B-8C6D-7E8F9A0B1C2D}: a filter class of this test only.
constexpr CLSID kTestFilterClsid = {
    0x7A0B1C2D, 0x3E4F, 0x4A5B, {0x8C, 0x6D, 0x7E, 0x8F, 0x9A, 0x0B, 0x1C, 0x2D}};
// Differs from the test filter's class only in the last byte, so a comparison has to cover the
// whole identifier to tell them apart.
constexpr CLSID kOtherFilterClsid = {
    0x7A0B1C2D, 0x3E4F, 0x4A5B, {0x8C, 0x6D, 0x7E, 0x8F, 0x9A, 0x0B, 0x1C, 0x2E}};
constexpr CLSID kPageClsid = {0x7A0B1C2D, 0x3E4F, 0x4A5B, {0x8C, 0x6D, 0x7E, 0x8F, 0x9A, 0x0B, 0x1C, 0x2F}};

qarn::wstring Str(BSTR b) {
    return b ? qarn::wstring(b, SysStringLen(b)) : qarn::wstring();
}

// A filter of the framework whose settings interface, unlike the AVI writer's, gives and takes text.
class TestFilter : public CQARNBaseFilterTml<CBaseFilter> {
public:
    explicit TestFilter(HRESULT* phr)
        : CQARNBaseFilterTml<CBaseFilter>(WSTR("Test filter"), nullptr, &m_lock, kTestFilterClsid, phr) {}

    int GetPinCount() override { return 0; }
    CBasePin* GetPin(int) override { return nullptr; }

    // Hands out a copy of the current list, so a test can change the sections between Save and
    // Load.
    HRESULT GetSettingsSections(std::vector<qarn::wstring>& out) override {
        out = sections;
        return S_OK;
    }
    // While givesText is off, the template's own answer is tested. When on, a section missing from
    // texts gives E_NOTIMPL, while one with an empty text succeeds with an empty string.
    STDMETHODIMP GetXMLSettings(BSTR* text, LPCWSTR section) override {
        if (!givesText) return CQARNBaseFilterTml<CBaseFilter>::GetXMLSettings(text, section);
        if (!text || !section) return E_POINTER;
        *text = nullptr;
        auto it = texts.find(section);
        if (it == texts.end()) return E_NOTIMPL;
        *text = SysAllocStringLen(it->second.data(), UINT(it->second.size()));
        return S_OK;
    }
    // Keeps a copy, in order of arrival, because the BSTR belongs to the caller.
    STDMETHODIMP SetXMLSettings(BSTR text) override {
        if (!givesText) return CQARNBaseFilterTml<CBaseFilter>::SetXMLSettings(text);
        if (!text) return E_POINTER;
        applied.push_back(Str(text));
        return S_OK;
    }
    // Counts the notifications; it is not reset between loads.
    void OnSettingsLoadIncomplete() override { ++incomplete; }

    using CQARNBaseFilterTml<CBaseFilter>::ComposeGraphName;
    using CQARNBaseFilterTml<CBaseFilter>::FilterLock;
    using CQARNBaseFilterTml<CBaseFilter>::RunningObjectRegistration;
    using CQARNBaseFilterTml<CBaseFilter>::SetDisplayName;
    using CQARNBaseFilterTml<CBaseFilter>::SetPersistenceEnabled;
    using CQARNBaseFilterTml<CBaseFilter>::SetVersionText;

    std::vector<qarn::wstring> sections{WSTR("Main")};
    bool givesText = false;
    std::map<qarn::wstring, qarn::wstring> texts;
    std::vector<qarn::wstring> applied;
    int incomplete = 0;

private:
    CCritSec m_lock;
};

// Gives each test a fresh filter and an empty property page table, on a thread where COM is
// initialised.
class BaseFilterTemplate : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(hrCom_));
        // The page table is shared by all filters in the process, so it is emptied before and
        // after each test to keep registered pages out of the next one.
        CQARNPropertyPageLoader::FreePageTable();
        HRESULT hr = S_OK;
        filter_ = new TestFilter(&hr);
        ASSERT_EQ(S_OK, hr);
        // A new CUnknown object starts with a count of 0. This takes the reference that TearDown
        // gives back, and that last release destroys the filter.
        filter_->NonDelegatingAddRef();
    }
    void TearDown() override {
        // SetUp may have stopped before the filter was made, and TearDown runs even then. The
        // filter has to go before COM is shut down.
        if (filter_) filter_->NonDelegatingRelease();
        CQARNPropertyPageLoader::FreePageTable();
        CoUninitialize();
    }
    IBaseFilter* base() { return filter_; }

    // Runs as a member initialiser, so COM is ready before SetUp begins; SetUp then checks the
    // result.
    HRESULT hrCom_ = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    TestFilter* filter_ = nullptr;
};

TEST_F(BaseFilterTemplate, AnswersTheSharedInterfaces) {
    const IID present[] = {IID_IPersistStream, IID_IQARNFilterAbout, IID_IQARNXMLSettings, IID_IBaseFilter,
                           IID_IMediaFilter,   IID_IPersist,         IID_IAMovieSetup,     IID_IUnknown};
    for (const IID& iid : present) {
        qarn::com_ptr<IUnknown> p;
        EXPECT_EQ(S_OK, base()->QueryInterface(iid, p.put_void()));
        EXPECT_TRUE(p);
    }
    // Junk that is not null, to show that a refused query clears the output.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, base()->QueryInterface(IID_IPropertyPage, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(E_POINTER, base()->QueryInterface(IID_IPersistStream, nullptr));
}

TEST_F(BaseFilterTemplate, PropertyPagesOnceAnyPageIsRegistered) {
    qarn::com_ptr<ISpecifyPropertyPages> pages;
    // The table is still empty, so the interface is denied.
    EXPECT_EQ(E_NOINTERFACE, base()->QueryInterface(IID_ISpecifyPropertyPages, pages.put_void()));

    // A page of another filter class is enough for the interface, not for GetPages.
    ASSERT_EQ(S_OK, CQARNPropertyPageLoader::RegisterPage(kPageClsid, kOtherFilterClsid));
    ASSERT_EQ(S_OK, base()->QueryInterface(IID_ISpecifyPropertyPages, pages.put_void()));
    // Both fields hold junk, so the checks after the failed call prove that GetPages resets the
    // list even then.
    CAUUID list{7, reinterpret_cast<GUID*>(1)};
    EXPECT_EQ(E_UNEXPECTED, pages->GetPages(&list));
    EXPECT_EQ(0u, list.cElems);
    EXPECT_EQ(nullptr, list.pElems);

    ASSERT_EQ(S_OK, CQARNPropertyPageLoader::RegisterPage(kPageClsid, kTestFilterClsid));
    ASSERT_EQ(S_OK, pages->GetPages(&list));
    // Two registrations exist by now, but only the one for this filter's class is listed.
    ASSERT_EQ(1u, list.cElems);
    EXPECT_TRUE(IsEqualCLSID(kPageClsid, list.pElems[0]));
    // The array is allocated by GetPages and has to be freed by its caller.
    CoTaskMemFree(list.pElems);
}

TEST_F(BaseFilterTemplate, PersistStreamOnlyWhilePersistenceIsEnabled) {
    filter_->SetPersistenceEnabled(false);
    qarn::com_ptr<IPersistStream> persist;
    // The switch is consulted at each query, so one object can refuse the interface and grant it
    // later.
    EXPECT_EQ(E_NOINTERFACE, base()->QueryInterface(IID_IPersistStream, persist.put_void()));
    filter_->SetPersistenceEnabled(true);
    EXPECT_EQ(S_OK, base()->QueryInterface(IID_IPersistStream, persist.put_void()));
}

TEST_F(BaseFilterTemplate, XmlSettingsOfTheTemplate) {
    BSTR text = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(E_NOTIMPL, filter_->GetXMLSettings(&text, WSTR("Main")));
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(E_POINTER, filter_->GetXMLSettings(nullptr, WSTR("Main")));
    EXPECT_EQ(E_POINTER, filter_->SetXMLSettings(nullptr));
}

TEST_F(BaseFilterTemplate, NotifyErrorAbortOutsideAGraphOnlyReturnsItsArgument) {
    // The argument comes back unchanged, so a caller can write it straight into a return
    // statement.
    EXPECT_EQ(E_ABORT, filter_->NotifyErrorAbort(E_ABORT));
    EXPECT_EQ(S_OK, filter_->NotifyErrorAbort(S_OK));
}

TEST_F(BaseFilterTemplate, NotifyErrorAbortInAGraphReachesTheApplication) {
    qarn::com_ptr<IGraphBuilder> graph;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     graph.put_void()));
    ASSERT_EQ(S_OK, graph->AddFilter(base(), WSTR("Test")));
    // The return value is the same as without a graph; the difference is the event read below.
    EXPECT_EQ(E_OUTOFMEMORY, filter_->NotifyErrorAbort(E_OUTOFMEMORY));

    qarn::com_ptr<IMediaEvent> events;
    ASSERT_EQ(S_OK, graph.query(IID_IMediaEvent, events));
    LONG code = 0;
    LONG_PTR param1 = 0;
    // Starts at -1 so that the 0 expected below must have been written by GetEvent.
    LONG_PTR param2 = -1;
    ASSERT_EQ(S_OK, events->GetEvent(&code, &param1, &param2, 5000));
    EXPECT_EQ(EC_ERRORABORT, code);
    // param1 may be wider than an HRESULT, and the cast makes the comparison independent of how
    // the code was extended.
    EXPECT_EQ(E_OUTOFMEMORY, static_cast<HRESULT>(param1));
    EXPECT_EQ(0, param2);
    events->FreeEventParams(code, param1, param2);
    // Ends the filter's membership while both the graph and the filter still exist.
    ASSERT_EQ(S_OK, graph->RemoveFilter(base()));
}

TEST_F(BaseFilterTemplate, SetupThroughTheFilterDoesNothing) {
    qarn::com_ptr<IAMovieSetup> setup;
    ASSERT_EQ(S_OK, base()->QueryInterface(IID_IAMovieSetup, setup.put_void()));
    EXPECT_EQ(S_FALSE, setup->Register());
    EXPECT_EQ(S_FALSE, setup->Unregister());
}

TEST_F(BaseFilterTemplate, SavesOneRecordPerSectionWithTextAndLoadsThemBack) {
    filter_->givesText = true;
    filter_->sections = {WSTR("A"), WSTR("B"), WSTR("C")};
    // B has a text, but an empty one, so it gets no record at all in the stream.
    filter_->texts = {{WSTR("A"), WSTR("<a/>")}, {WSTR("B"), WSTR("")}, {WSTR("C"), WSTR("<c x=\"1\"/>")}};
    MemoryStream stream;
    ASSERT_EQ(S_OK, filter_->Save(&stream, TRUE));
    // The stream starts with a version of 11 digits and a space, then each record has a six-digit
    // length and its text. The length counts bytes with the terminator: "<a/>" is (4 + 1) * 2 =
    // 10, and the text of C is (10 + 1) * 2 = 22.
    std::vector<BYTE> expected = Utf16Bytes("00000000000 000010");
    for (auto part : {Utf16Bytes("<a/>", true), Utf16Bytes("000022"), Utf16Bytes("<c x=\"1\"/>", true)})
        expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(expected, stream.bytes);

    // Each record is read for the section in its place.
    filter_->sections = {WSTR("A"), WSTR("C")};
    // Save left the position at the end, so it is put back before loading. The records carry no
    // section name, which is why B, saved without one, had to leave the list.
    stream.position = 0;
    stream.readCalls = 0;
    EXPECT_EQ(S_OK, filter_->Load(&stream));
    // Counts the reads for the version and both records, so the fault set below hits the very next
    // read whatever number of reads a record takes.
    const int readsOfTwoRecords = stream.readCalls;
    EXPECT_EQ((std::vector<qarn::wstring>{WSTR("<a/>"), WSTR("<c x=\"1\"/>")}), filter_->applied);
    EXPECT_EQ(0, filter_->incomplete);

    // One section more than there are records.
    filter_->applied.clear();
    filter_->sections = {WSTR("A"), WSTR("C"), WSTR("D")};
    stream.position = 0;
    EXPECT_EQ(E_FAIL, filter_->Load(&stream));  // the stream ends where the third length would be
    stream.position = 0;
    stream.readCalls = 0;
    stream.failReadAfter = readsOfTwoRecords;  // the read of the third length fails
    // A read that fails is treated more gently than a stream that ends: S_FALSE and a notification
    // instead of E_FAIL.
    EXPECT_EQ(S_FALSE, filter_->Load(&stream));
    // The counter covers both loads above, so just one of them sent the notification.
    EXPECT_EQ(1, filter_->incomplete);
}

TEST_F(BaseFilterTemplate, ATextTooLongForTheLengthFieldIsNotSaved) {
    filter_->givesText = true;
    filter_->sections = {WSTR("Big"), WSTR("Small")};
    // The long text needs (600000 + 1) * 2 = 1200002 bytes, which has seven digits where the field
    // holds six.
    filter_->texts = {{WSTR("Big"), qarn::wstring(600000, WCHAR('x'))}, {WSTR("Small"), WSTR("s")}};
    MemoryStream stream;
    // Leaving out a text does not make Save fail. "Small" would fit, but it comes after the failed
    // record and is not written either.
    EXPECT_EQ(S_OK, filter_->Save(&stream, TRUE));
    // The failed record ends the loop: only the version is there.
    EXPECT_EQ(Utf16Bytes("00000000000 "), stream.bytes);
    ULARGE_INTEGER size{};
    ASSERT_EQ(S_OK, filter_->GetSizeMax(&size));
    // This is an upper bound, not the size of the last Save: the stream holds 24 bytes here.
    EXPECT_EQ(2097176u, size.QuadPart);
}

// QueryFilterInfo adds a reference to the graph it reports, so it is released at once. Callers may
// use the name in the result, but not the graph pointer.
FILTER_INFO Info(IBaseFilter* f) {
    FILTER_INFO info{};
    EXPECT_EQ(S_OK, f->QueryFilterInfo(&info));
    if (info.pGraph) info.pGraph->Release();
    return info;
}

TEST_F(BaseFilterTemplate, NameCarriesTheVersionInAndOutOfAGraph) {
    {
        // The name is set and composed under the filter's lock, and the block ends before the name
        // is queried.
        CAutoLock lock(filter_->FilterLock());
        filter_->SetDisplayName(WSTR("Test filter"));
        filter_->SetVersionText(WSTR("1.2.3.4"));
        ASSERT_EQ(S_OK, filter_->ComposeGraphName(nullptr));
    }
    EXPECT_EQ(qarn::wstring(WSTR("Test filter ver.: 1.2.3.4.")), qarn::wstring(Info(base()).achName));

    qarn::com_ptr<IGraphBuilder> graph;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     graph.put_void()));
    ASSERT_EQ(S_OK, graph->AddFilter(base(), WSTR("Mine")));
    // In a graph, the name given to AddFilter takes the place of the display name, and the version
    // is appended just the same.
    EXPECT_EQ(qarn::wstring(WSTR("Mine ver.: 1.2.3.4.")), qarn::wstring(Info(base()).achName));
    // Without the debug switch the graph is not put in the running object table.
    EXPECT_FALSE(filter_->RunningObjectRegistration().IsRegistered());
    ASSERT_EQ(S_OK, graph->RemoveFilter(base()));
    // Leaving the graph brings the display name back.
    EXPECT_EQ(qarn::wstring(WSTR("Test filter ver.: 1.2.3.4.")), qarn::wstring(Info(base()).achName));

    // A name longer than FILTER_INFO holds is cut, not overrun.
    const qarn::wstring longName(300, WCHAR('n'));
    // Joining a null graph still sets the name, so no graph is needed for this check.
    ASSERT_EQ(S_OK, base()->JoinFilterGraph(nullptr, longName.c_str()));
    const FILTER_INFO info = Info(base());
    // The last place of the array is kept for the terminator.
    EXPECT_EQ(size_t(MAX_FILTER_NAME - 1), qarn::wlen(info.achName));
}

// The debug switch of the module holding the filter code (here the test program) makes joining
// a graph register it in the running object table, and leaving revokes it.
TEST_F(BaseFilterTemplate, DebugSwitchRegistersTheGraphInTheRunningObjectTable) {
    // The switch is kept under the file name of the module that holds the filter code, so the key
    // path is built from that module and not from a fixed name.
    WCHAR path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(CQARNBaseFilterAbout::OwnModule(), path, MAX_PATH), 0u);
    qarn::wstring fileName(path);
    // Accepts either kind of separator; if there is none, the whole path is already the file name.
    const size_t slash = fileName.find_last_of(WSTR("\\/"));
    if (slash != qarn::wstring::npos) fileName.erase(0, slash + 1);
    const qarn::wstring keyPath = qarn::wstring(WSTR("SOFTWARE\\Microsoft\\DirectShow\\Debug\\")) + fileName;
    {
        qarn::unique_hkey key;
        // Creating a key under the local machine root can be refused for lack of rights, and the
        // test then stops here.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, key.put(), nullptr));
        const DWORD on = 0xFF;
        // The filter was created in SetUp, before this value existed, so the switch has to be read
        // later than construction for the test to pass.
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), WSTR("CUSTOM1"), 0, REG_DWORD,
                                                reinterpret_cast<const BYTE*>(&on), 4));
    }
    // Also runs when an assertion below returns early. A key left behind would break the previous
    // test, which expects no registration.
    auto removeKey = qarn::scope_exit([&] { RegDeleteTreeW(HKEY_LOCAL_MACHINE, keyPath.c_str()); });

    qarn::com_ptr<IGraphBuilder> graph;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     graph.put_void()));
    ASSERT_EQ(S_OK, graph->AddFilter(base(), WSTR("Mine")));
    ASSERT_TRUE(filter_->RunningObjectRegistration().IsRegistered());

    qarn::com_ptr<IUnknown> graphUnknown;
    // The name is built from the graph's identity, and COM promises one stable pointer per object
    // only for IUnknown.
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IUnknown, graphUnknown.put_void()));
    const qarn::wstring item =
        CQARNRunningObjectRegistration::ItemName(graphUnknown.get(), GetCurrentProcessId());
    qarn::com_ptr<IMoniker> moniker;
    // The table compares monikers by content, so a new one with the same delimiter and item name
    // finds the registered entry.
    ASSERT_EQ(S_OK, CreateItemMoniker(WSTR("!"), item.c_str(), moniker.put()));
    qarn::com_ptr<IRunningObjectTable> rot;
    ASSERT_EQ(S_OK, GetRunningObjectTable(0, rot.put()));
    // IsRunning answers S_OK or S_FALSE, both success codes, so the exact value has to be
    // compared.
    EXPECT_EQ(S_OK, rot->IsRunning(moniker.get()));

    ASSERT_EQ(S_OK, graph->RemoveFilter(base()));
    EXPECT_FALSE(filter_->RunningObjectRegistration().IsRegistered());
    // The graph is still alive here, held by the local pointer, so the entry is gone because the
    // filter left and not because the graph ended.
    EXPECT_EQ(S_FALSE, rot->IsRunning(moniker.get()));
}
}  // namespace
