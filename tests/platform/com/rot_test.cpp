/*
 * Checks the running object table and the item monikers that name its entries. The fixture
 * initialises COM and fetches the table; the tests then register counted stack objects under
 * monikers, look them up, revoke them by cookie and confirm that the counts return to 1. Separate
 * tests cover bad arguments, a thread without COM, and the equality and hashing of monikers.
 */
#include <gtest/gtest.h>

#include <platform/comptr.h>

#include "com_test_support.h"

namespace qarn::test {
namespace {

// Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function that
// returns one. On failure the pointer may be null.
com_ptr<IMoniker> item(const WCHAR* name) {
    com_ptr<IMoniker> m;
    EXPECT_EQ(CreateItemMoniker(WSTR("!"), name, m.put()), S_OK);
    return m;
}

class RunningObjectTable : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(com_.result(), S_OK);
        ASSERT_EQ(GetRunningObjectTable(0, rot_.put()), S_OK);
    }
    // Declared before the table pointer so that it is destroyed after it: the table is released
    // while COM is still initialised.
    ComScope com_;
    com_ptr<IRunningObjectTable> rot_;
};

TEST_F(RunningObjectTable, RegisterFindsAndRevokeForgets) {
    // The object lives on the stack and its Release deletes nothing, so the table must let go of
    // it before the test returns.
    CountedObject graph;
    com_ptr<IMoniker> name = item(WSTR("FilterGraph 0badf00d pid 00000042"));
    DWORD cookie = 0;
    ASSERT_EQ(rot_->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, &graph, name.get(), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_GT(graph.refs(), 1u);  // the table holds the object

    // Another moniker with the same item name (in other case) finds it.
    com_ptr<IMoniker> same = item(WSTR("filtergraph 0BADF00D PID 00000042"));
    EXPECT_EQ(rot_->IsRunning(same.get()), S_OK);
    com_ptr<IUnknown> found;
    ASSERT_EQ(rot_->GetObject(same.get(), found.put()), S_OK);
    com_ptr<IUnknown> identity;
    // Only the IUnknown pointer identifies a COM object, so the result is queried for it before
    // the addresses are compared.
    ASSERT_EQ(found.query(IID_IUnknown, identity), S_OK);
    EXPECT_EQ(identity.get(), static_cast<IUnknown*>(&graph));
    // Both lookups hold references, which must go before the count can be expected to be 1.
    found.reset();
    identity.reset();

    ASSERT_EQ(rot_->Revoke(cookie), S_OK);
    EXPECT_EQ(graph.refs(), 1u);  // every reference given back
    EXPECT_EQ(rot_->IsRunning(same.get()), S_FALSE);
    // Starts as a non-null dummy so that the null check below proves GetObject cleared it on
    // failure.
    IUnknown* none = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(hr_text(rot_->GetObject(same.get(), &none)), hr_text(MK_E_UNAVAILABLE));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(hr_text(rot_->Revoke(cookie)), hr_text(E_INVALIDARG));  // already revoked
}

TEST_F(RunningObjectTable, SecondRegistrationOfANameSaysSo) {
    CountedObject a, b;
    com_ptr<IMoniker> name = item(WSTR("twice"));
    DWORD first = 0, second = 0;
    ASSERT_EQ(rot_->Register(0, &a, name.get(), &first), S_OK);
    // This is a success code: the second entry is made and gets its own cookie, so each must be
    // revoked separately.
    EXPECT_EQ(hr_text(rot_->Register(0, &b, name.get(), &second)), hr_text(MK_S_MONIKERALREADYREGISTERED));
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_EQ(rot_->Revoke(first), S_OK);
    EXPECT_EQ(rot_->IsRunning(name.get()), S_OK);  // the second one is still there
    EXPECT_EQ(rot_->Revoke(second), S_OK);
    EXPECT_EQ(rot_->IsRunning(name.get()), S_FALSE);
    EXPECT_EQ(a.refs(), 1u);
    EXPECT_EQ(b.refs(), 1u);
}

TEST_F(RunningObjectTable, DifferentNamesAreDifferentEntries) {
    CountedObject object;
    com_ptr<IMoniker> name = item(WSTR("one"));
    DWORD cookie = 0;
    ASSERT_EQ(rot_->Register(0, &object, name.get(), &cookie), S_OK);
    // The temporary moniker lives until the end of the full expression, long enough for the call.
    EXPECT_EQ(rot_->IsRunning(item(WSTR("two")).get()), S_FALSE);
    EXPECT_EQ(rot_->Revoke(cookie), S_OK);
}

TEST(RunningObjectTableArguments, AreChecked) {
    ComScope com;
    com_ptr<IRunningObjectTable> rot;
#if !defined(_WIN32)
    EXPECT_EQ(GetRunningObjectTable(0, nullptr), E_INVALIDARG);  // Wine writes through it
#endif
    ASSERT_EQ(GetRunningObjectTable(0, rot.put()), S_OK);
    CountedObject object;
    DWORD cookie = 7;
    EXPECT_EQ(hr_text(rot->Register(0, &object, nullptr, &cookie)), hr_text(E_INVALIDARG));
    EXPECT_EQ(hr_text(rot->Register(0, nullptr, item(WSTR("x")).get(), &cookie)), hr_text(E_INVALIDARG));
    EXPECT_EQ(object.refs(), 1u);
}

// COM initialisation belongs to a thread, so a fresh one starts without it. The HRESULT travels
// back as the thread's exit code and is cast to its signed type again.
TEST(RunningObjectTableArguments, NeedsAnApartment) {
    const auto got = static_cast<HRESULT>(run_on_new_thread([] {
        IRunningObjectTable* rot = reinterpret_cast<IRunningObjectTable*>(1);
        HRESULT hr = GetRunningObjectTable(0, &rot);
        // The dummy pointer may be released only if the call succeeded and replaced it.
        if (SUCCEEDED(hr)) rot->Release();
        return static_cast<DWORD>(hr);
    }));
    EXPECT_EQ(hr_text(got), hr_text(CO_E_NOTINITIALIZED));
}

TEST(ItemMoniker, ShowsDelimiterAndNameAndIsAnItemMoniker) {
    com_ptr<IMoniker> m;
    ASSERT_EQ(CreateItemMoniker(WSTR("!"), WSTR("FilterGraph 00000001 pid 00000002"), m.put()), S_OK);
    LPOLESTR text = nullptr;
    ASSERT_EQ(m->GetDisplayName(nullptr, nullptr, &text), S_OK);
    EXPECT_EQ(to_utf8(text), "!FilterGraph 00000001 pid 00000002");
    CoTaskMemFree(text);
    DWORD kind = 0;
    EXPECT_EQ(m->IsSystemMoniker(&kind), S_OK);
    EXPECT_EQ(kind, static_cast<DWORD>(MKSYS_ITEMMONIKER));
    // Names compare without regard to case, while a differing digit, 2 against 3, makes them
    // unequal.
    EXPECT_EQ(m->IsEqual(item(WSTR("filtergraph 00000001 PID 00000002")).get()), S_OK);
    EXPECT_EQ(m->IsEqual(item(WSTR("FilterGraph 00000001 pid 00000003")).get()), S_FALSE);
    DWORD h1 = 0, h2 = 0;
    EXPECT_EQ(m->Hash(&h1), S_OK);
    // A hash over the raw characters would differ for this spelling, so hashing must ignore case
    // just as IsEqual does.
    EXPECT_EQ(item(WSTR("FILTERGRAPH 00000001 PID 00000002"))->Hash(&h2), S_OK);
    EXPECT_EQ(h1, h2);  // equal monikers hash alike
}

}  // namespace
}  // namespace qarn::test
