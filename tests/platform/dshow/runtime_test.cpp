// The filter mapper's registrations and the system clock.
#include <platform/registry.h>
#include <platform/wtext.h>

#include "GraphFixture.h"

#if !defined(_WIN32)
#include <dshow_runtime/FilterData.h>
#endif

namespace qarn::testfilters {
namespace {

// Checks filter registration through the filter mapper, the interfaces of both graph classes, the
// FilterData format and the advises of the system clock. The mapper test writes a registration,
// reads it back from the registry and, off Windows, runs the stored bytes through the runtime's
// parser; the FilterDataTest cases call the serializer and parser directly, without COM. Tests
// that create COM objects must enter COM first and release their pointers before leaving it.
// Registration changes the registry under HKEY_CLASSES_ROOT, so the mapper test also has to
// unregister.
constexpr CLSID kRegisteredFilter = {
    0x5f0e6a3b, 0x2d44, 0x4c71, {0x8e, 0x19, 0x6a, 0x02, 0xd3, 0x4b, 0x77, 0x10}};

// Enters and leaves COM around each test without creating a graph. A test's local com_ptrs are
// destroyed before TearDown runs, so their objects are released before CoUninitialize.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

// Builds the path, relative to HKEY_CLASSES_ROOT, of the key that holds a filter's registration:
// the category's Instance key followed by the filter's id in braces.
wstring InstanceKey(REFCLSID filter) {
    LPOLESTR text = nullptr;
    EXPECT_EQ(S_OK, StringFromCLSID(filter, &text));
    // The fixed id is that of CLSID_LegacyAmFilterCategory, so the path fits only filters
    // registered in that category.
    wstring key = WSTR("CLSID\\{083863F1-70DE-11d0-BD40-00A0C911CE86}\\Instance\\");
    key += text;
    // StringFromCLSID allocates the text for the caller; key has its own copy by now.
    CoTaskMemFree(text);
    return key;
}

// Gives a marker text for a value that is missing, not a string or too long, so that the caller's
// comparison fails and shows it.
wstring ReadString(HKEY key, LPCWSTR name) {
    WCHAR buffer[256] = {};
    // Offers 255 of the 256 characters. The last one stays zero and ends the text even if the
    // stored value has no terminator.
    DWORD type = 0, bytes = sizeof(buffer) - sizeof(WCHAR);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return WSTR("<missing>");
    return buffer;
}

TEST_F(RuntimeTest, FilterMapperWritesAndRemovesTheInstanceKey) {
    com_ptr<IFilterMapper2> mapper;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                     mapper.put_void()));
    // Pin 0 registers both entries; pin 1 starts at types + 1 and so registers only audio with
    // PCM.
    const REGPINTYPES types[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_NULL},
                                 {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
    REGFILTERPINS2 pins[2] = {};
    pins[0].dwFlags = REG_PINFLAG_B_RENDERER;
    pins[0].cInstances = 1;
    pins[0].nMediaTypes = 2;
    pins[0].lpMediaType = types;
    pins[1].dwFlags = REG_PINFLAG_B_MANY | REG_PINFLAG_B_ZERO;
    pins[1].nMediaTypes = 1;
    pins[1].lpMediaType = types + 1;
    REGFILTER2 reg{};
    // Version 2 selects the cPins2 and rgPins2 members of the union; version 1 would read cPins
    // and rgPins.
    reg.dwVersion = 2;
    // This merit keeps automatic graph building from picking the filter while it is registered.
    reg.dwMerit = MERIT_DO_NOT_USE;
    reg.cPins2 = 2;
    reg.rgPins2 = pins;
    // No instance name is given, so the key is named after the filter's id, which InstanceKey
    // relies on.
    ASSERT_EQ(S_OK, mapper->RegisterFilter(kRegisteredFilter, WSTR("Test Registered Filter"), nullptr,
                                           &CLSID_LegacyAmFilterCategory, nullptr, &reg));

    const wstring path = InstanceKey(kRegisteredFilter);
    {
        // The block closes this key before the filter is unregistered.
        unique_hkey key;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put()));
        EXPECT_EQ(wstring(WSTR("Test Registered Filter")), ReadString(key.get(), WSTR("FriendlyName")));
        LPOLESTR clsid = nullptr;
        ASSERT_EQ(S_OK, StringFromCLSID(kRegisteredFilter, &clsid));
        EXPECT_EQ(0, wcmp(clsid, ReadString(key.get(), WSTR("CLSID")).c_str()));
        CoTaskMemFree(clsid);
        std::vector<BYTE> data(4096);
        // bytes goes in as the buffer's capacity and comes back as the stored size, which the
        // parser calls below depend on.
        DWORD type = 0, bytes = static_cast<DWORD>(data.size());
        ASSERT_EQ(ERROR_SUCCESS,
                  RegQueryValueExW(key.get(), WSTR("FilterData"), nullptr, &type, data.data(), &bytes));
        EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
        EXPECT_GT(bytes, 8u);
#if !defined(_WIN32)
        // Our own layout: read it back whole.
        posix::dshow::FilterData parsed;
        ASSERT_EQ(S_OK, posix::dshow::ParseFilterData(data.data(), bytes, &parsed));
        EXPECT_EQ(static_cast<DWORD>(MERIT_DO_NOT_USE), parsed.merit);
        ASSERT_EQ(2u, parsed.pins.size());
        EXPECT_EQ(static_cast<DWORD>(REG_PINFLAG_B_RENDERER), parsed.pins[0].flags);
        EXPECT_EQ(1u, parsed.pins[0].instances);
        ASSERT_EQ(2u, parsed.pins[0].types.size());
        EXPECT_TRUE(parsed.pins[0].types[1].first == MEDIATYPE_Audio);
        EXPECT_TRUE(parsed.pins[0].types[1].second == MEDIASUBTYPE_PCM);
        EXPECT_EQ(static_cast<DWORD>(REG_PINFLAG_B_MANY | REG_PINFLAG_B_ZERO), parsed.pins[1].flags);
        // Truncated or padded values are refused, never read past.
        for (DWORD cut = 0; cut < bytes; cut += 7)
            EXPECT_EQ(E_INVALIDARG, posix::dshow::ParseFilterData(data.data(), cut, &parsed)) << cut;
        data[bytes] = 0;
        EXPECT_EQ(E_INVALIDARG, posix::dshow::ParseFilterData(data.data(), bytes + 1, &parsed));
#endif
    }

    // Category and instance must be the same as at registration for the same key to be found.
    ASSERT_EQ(S_OK, mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, kRegisteredFilter));
    unique_hkey gone;
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, gone.put()));
}

TEST_F(RuntimeTest, BothGraphClassesServeTheGraphInterfaces) {
    for (const CLSID& clsid : {CLSID_FilterGraph, CLSID_FilterGraphNoThread}) {
        com_ptr<IGraphBuilder> graph;
        ASSERT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         graph.put_void()));
        for (const IID& iid : {IID_IMediaControl, IID_IMediaEventEx, IID_IMediaEventSink, IID_IMediaFilter,
                               IID_IMediaSeeking, IID_IFilterGraph}) {
            // Declared inside the loop so that each queried reference is dropped at once; the
            // count of 1 below then stands for graph alone.
            com_ptr<IUnknown> other;
            EXPECT_EQ(S_OK, graph->QueryInterface(iid, other.put_void()));
        }
        EXPECT_EQ(1u, RefCountOf(graph.get()));
    }
#if !defined(_WIN32)
    // Ours cannot be aggregated (any object stands in for the outer one).
    com_ptr<IUnknown> outer, inner;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     outer.put_void()));
    // An aggregated object must be asked for IID_IUnknown, so the refusal cannot be blamed on the
    // requested interface.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, CoCreateInstance(CLSID_FilterGraph, outer.get(), CLSCTX_INPROC_SERVER,
                                                      IID_IUnknown, inner.put_void()));
#endif
}

TEST_F(RuntimeTest, SystemClockIsMonotonicAndAdvises) {
    com_ptr<IReferenceClock> clock;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                                     clock.put_void()));
    REFERENCE_TIME before = 0, after = 0;
    ASSERT_TRUE(SUCCEEDED(clock->GetTime(&before)));
    ASSERT_TRUE(SUCCEEDED(clock->GetTime(&after)));
    // Two quick reads may return the same time, so equal values pass.
    EXPECT_GE(after, before);

    // Both events are auto-reset and start unsignalled, so only the clock can set them.
    unique_handle fired(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    unique_handle never(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    DWORD_PTR cookie = 0, cancelled = 0;
    ASSERT_EQ(S_OK,
              clock->AdviseTime(after, 20000, reinterpret_cast<HEVENT>(fired.get()), &cookie));  // +2 ms
    // Times are in units of 100 ns, so 36000000000 is one hour. That is far beyond the 10 s
    // deadline, and this advise is still pending when it is cancelled.
    ASSERT_EQ(S_OK,
              clock->AdviseTime(after, 36000000000LL, reinterpret_cast<HEVENT>(never.get()), &cancelled));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(fired.get(), kDeadlineMs));
    // The time is read after the wait, so a value below after + 20000 can only mean that the event
    // was set too soon.
    REFERENCE_TIME now = 0;
    ASSERT_TRUE(SUCCEEDED(clock->GetTime(&now)));
    EXPECT_GE(now, after + 20000) << "fired early";
    // The first advise is one-shot and has already fired, so only the pending one is cancelled.
    EXPECT_EQ(S_OK, clock->Unadvise(cancelled));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(never.get(), 0));
}

}  // namespace
}  // namespace qarn::testfilters

#if !defined(_WIN32)
namespace qarn::testfilters {
namespace {

TEST(FilterDataTest, VersionOneIsStoredInTheSameLayout) {
    // The null subtype pointer is allowed and must read back as GUID_NULL.
    const REGPINTYPES types[] = {{&MEDIATYPE_Audio, nullptr}};
    REGFILTERPINS pin{};
    // Version 1 describes a pin with booleans. These two must come back as the RENDERER and MANY
    // flags, and bZero and bOutput, left false, must add none.
    pin.bRendered = TRUE;
    pin.bMany = TRUE;
    pin.nMediaTypes = 1;
    pin.lpMediaType = types;
    REGFILTER2 reg{};
    reg.dwVersion = 1;
    reg.dwMerit = MERIT_NORMAL;
    reg.cPins = 1;
    reg.rgPins = &pin;
    std::vector<BYTE> data;
    ASSERT_EQ(S_OK, posix::dshow::SerializeFilterData(&reg, &data));
    posix::dshow::FilterData parsed;
    ASSERT_EQ(S_OK, posix::dshow::ParseFilterData(data.data(), data.size(), &parsed));
    EXPECT_EQ(static_cast<DWORD>(MERIT_NORMAL), parsed.merit);
    ASSERT_EQ(1u, parsed.pins.size());
    EXPECT_EQ(static_cast<DWORD>(REG_PINFLAG_B_RENDERER | REG_PINFLAG_B_MANY), parsed.pins[0].flags);
    // REGFILTERPINS has no instance count, yet the parsed pin must report 1.
    EXPECT_EQ(1u, parsed.pins[0].instances);
    ASSERT_EQ(1u, parsed.pins[0].types.size());
    EXPECT_TRUE(parsed.pins[0].types[0].first == MEDIATYPE_Audio);
    EXPECT_TRUE(parsed.pins[0].types[0].second == GUID_NULL);
}

TEST(FilterDataTest, RefusesWhatItCannotStoreOrRead) {
    REGFILTER2 unknown{};
    // Only the version is set, and 3 is neither of the two layouts the other tests store.
    unknown.dwVersion = 3;
    std::vector<BYTE> data;
    EXPECT_EQ(E_INVALIDARG, posix::dshow::SerializeFilterData(&unknown, &data));
    REGFILTER2 no_pins{};
    no_pins.dwVersion = 2;
    no_pins.cPins2 = 1;  // but no array
    EXPECT_EQ(E_INVALIDARG, posix::dshow::SerializeFilterData(&no_pins, &data));

    // A pin count far beyond the value's size is refused before anything is allocated for it.
    const BYTE huge[] = {'Q', 'F', 'D', '2', 0, 0, 0x60, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    posix::dshow::FilterData parsed;
    EXPECT_EQ(E_INVALIDARG, posix::dshow::ParseFilterData(huge, sizeof(huge), &parsed));
    // Differs from empty_filter below only in its fourth byte, so the refusal is due to the magic
    // and not to the size or the pin count.
    const BYTE wrong_magic[] = {'Q', 'F', 'D', '1', 0, 0, 0x60, 0, 0, 0, 0, 0};
    EXPECT_EQ(E_INVALIDARG, posix::dshow::ParseFilterData(wrong_magic, sizeof(wrong_magic), &parsed));
    const BYTE empty_filter[] = {'Q', 'F', 'D', '2', 0, 0, 0x60, 0, 0, 0, 0, 0};
    // A filter without pins is valid: the header alone parses, and the pin list is empty.
    EXPECT_EQ(S_OK, posix::dshow::ParseFilterData(empty_filter, sizeof(empty_filter), &parsed));
    EXPECT_TRUE(parsed.pins.empty());
}

TEST(SystemClockTest, PeriodicAdvisesRepeatUntilUnadvised) {
    // There is no fixture here, so the test enters and leaves COM itself; the inner block releases
    // the clock before CoUninitialize.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        com_ptr<IReferenceClock> clock;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IReferenceClock, clock.put_void()));
        // Without semaphores in our kernel layer, an auto-reset event stands in for one.
        unique_handle tick(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        REFERENCE_TIME now = 0;
        ASSERT_TRUE(SUCCEEDED(clock->GetTime(&now)));
        DWORD_PTR cookie = 0;
        // A period of zero is refused, as it would never let time advance between ticks.
        EXPECT_EQ(E_INVALIDARG,
                  clock->AdvisePeriodic(now, 0, reinterpret_cast<HSEMAPHORE>(tick.get()), &cookie));
        // 10000 units of 100 ns make a period of 1 ms, starting at the time just read.
        ASSERT_EQ(S_OK, clock->AdvisePeriodic(now, 10000, reinterpret_cast<HSEMAPHORE>(tick.get()), &cookie));
        // Each successful wait resets the event, so three waits need at least three separate
        // signals. Ticks that arrive between two waits merge into one.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(tick.get(), kDeadlineMs)) << i;
        // The advise must end before the block closes tick, or the clock would go on signalling a
        // closed handle.
        EXPECT_EQ(S_OK, clock->Unadvise(cookie));
        // The cookie is no longer known after the first call, which gives S_FALSE and not an
        // error.
        EXPECT_EQ(S_FALSE, clock->Unadvise(cookie));
    }
    CoUninitialize();
}

}  // namespace
}  // namespace qarn::testfilters
#endif
