/*
 * Checks the Windows error codes, the early-return macro and the COM smart pointer that the
 * platform headers provide. The smart pointer is exercised on a stack object whose plain counter
 * shows the effect of each copy, query and release.
 */
#include <gtest/gtest.h>

#include <platform/comptr.h>
#include <platform/result.h>
#include <platform/unknwn.h>
#include <platform/wintypes.h>

namespace {

TEST(WindowsTypes, HresultFromWin32MapsCodesIntoFacility7) {
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
    // Disk full is code 112, or 0x70, which goes into the low word under 0x8007.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_DISK_FULL), static_cast<HRESULT>(0x80070070));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), E_INVALIDARG);
    EXPECT_TRUE(FAILED(E_POINTER));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

// reached moves only if the macro lets control pass, so it shows whether the function returned
// early.
HRESULT Forward(HRESULT hr, int* reached) {
    RETURN_IF_FAILED(hr);
    ++*reached;
    return S_OK;
}

TEST(ResultIdiom, ReturnIfFailedStopsOnlyOnFailure) {
    int reached = 0;
    EXPECT_EQ(Forward(E_FAIL, &reached), E_FAIL);
    EXPECT_EQ(reached, 0);
    EXPECT_EQ(Forward(S_FALSE, &reached), S_OK);
    EXPECT_EQ(reached, 1);
}

// Starts at 1 for the stack owner, and Release never deletes.
struct CountingUnknown : IUnknown {
    ULONG refs = 1;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
};

TEST(ComPtr, BalancesReferences) {
    CountingUnknown object;
    {
        qarn::com_ptr<IUnknown> a(&object);
        EXPECT_EQ(object.refs, 2u);
        qarn::com_ptr<IUnknown> b = a;
        EXPECT_EQ(object.refs, 3u);
        qarn::com_ptr<IUnknown> c = a.try_query<IUnknown>(IID_IUnknown);
        EXPECT_EQ(object.refs, 4u);
        IUnknown* raw = nullptr;
        EXPECT_EQ(c.copy_to(&raw), S_OK);
        // Balances the reference copy_to added, bringing the count back to 4.
        raw->Release();
        *b.put() = nullptr;  // put() released b's reference
        EXPECT_EQ(object.refs, 3u);
    }
    EXPECT_EQ(object.refs, 1u);
}

}  // namespace
