// CEnumPins and CEnumMediaTypes: Next, Skip, Reset, Clone, and VFW_E_ENUM_OUT_OF_SYNC once the pin
// set or the type list changed.
#include <gtest/gtest.h>
#include <platform/comptr.h>
#include <platform/wtext.h>
#include <strmbase/strmbase.h>

#include "StrmbaseTestSupport.h"

namespace {

using namespace strmbase_test;

// Walks the pin and media type enumerators of a small test filter through their COM interfaces.
// The fixture gives the filter input pins A and B and an output pin C offering three types, so the
// tests start from a known order. A test takes an enumerator, moves it, and then compares
// positions or changes the set behind it. What Next hands out belongs to the test: pins are
// released, types deleted, and TearDown checks that nothing stays alive. PinName follows the same
// rule by releasing the filter reference that QueryPinInfo returns along with the name.
qarn::wstring PinName(IPin* pin) {
    PIN_INFO info{};
    EXPECT_EQ(pin->QueryPinInfo(&info), S_OK);
    if (info.pFilter) info.pFilter->Release();
    return info.achName;
}

class EnumeratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        filter = TestFilter::Create();
        filter->AddPin<TestInputPin>(WSTR("A"));
        filter->AddPin<TestInputPin>(WSTR("B"));
        // The three types differ in subtype, and the last one in major type too, so a single field
        // tells which entry an enumerator returned.
        pinC = filter->AddPin<TestOutputPin>(
            WSTR("C"), std::vector<CMediaType>{MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_None),
                                               MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_None),
                                               MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_None)});
    }
    void TearDown() override {
        pinC = nullptr;
        // The filter has to go before the check below, because a live filter would itself keep the
        // module loaded.
        filter = nullptr;
        EXPECT_EQ(ModuleCanUnloadNow(), S_OK) << "an enumerator or a type outlived the test";
    }

    qarn::com_ptr<TestFilter> filter;
    // Not a counted reference: the filter keeps the pin alive, so this pointer is of no use once
    // the filter is gone.
    TestOutputPin* pinC = nullptr;
};

TEST_F(EnumeratorTest, PinsNextSkipResetClone) {
    qarn::com_ptr<IEnumPins> pins;
    ASSERT_EQ(filter->EnumPins(pins.put()), S_OK);

    IPin* batch[4] = {};
    // Starts at a count Next cannot report for a request of two, so the 2 checked below must have
    // been written by the call.
    ULONG fetched = 99;
    ASSERT_EQ(pins->Next(2, batch, &fetched), S_OK);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(PinName(batch[0]), WSTR("A"));
    EXPECT_EQ(PinName(batch[1]), WSTR("B"));
    for (ULONG i = 0; i < fetched; ++i) batch[i]->Release();

    // Cloned at position 2, after A and B, so both enumerators still have C ahead of them.
    qarn::com_ptr<IEnumPins> clone;
    ASSERT_EQ(pins->Clone(clone.put()), S_OK);
    // Four are asked for and one is left: S_FALSE with a count of 1, and only batch[0] is a new
    // reference to release.
    ASSERT_EQ(pins->Next(4, batch, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(PinName(batch[0]), WSTR("C"));
    batch[0]->Release();
    EXPECT_EQ(pins->Next(1, batch, nullptr), S_FALSE);

    // The clone kept its own position.
    ASSERT_EQ(clone->Next(1, batch, nullptr), S_OK);
    EXPECT_EQ(PinName(batch[0]), WSTR("C"));
    batch[0]->Release();

    ASSERT_EQ(pins->Reset(), S_OK);
    EXPECT_EQ(pins->Skip(2), S_OK);
    // From the start, the first Skip(2) reaches position 2 of 3; another two would need a fourth
    // pin, hence S_FALSE.
    EXPECT_EQ(pins->Skip(2), S_FALSE);
    ASSERT_EQ(pins->Reset(), S_OK);
    // Without a count pointer the caller could not learn how many of two pins arrived, so null is
    // accepted for a request of one only.
    EXPECT_EQ(pins->Next(2, batch, nullptr), E_INVALIDARG);
    EXPECT_EQ(pins->Next(1, nullptr, nullptr), E_POINTER);
}

TEST_F(EnumeratorTest, PinsOutOfSyncAfterThePinSetChanges) {
    qarn::com_ptr<IEnumPins> pins;
    ASSERT_EQ(filter->EnumPins(pins.put()), S_OK);
    // Moves off the start, so that the four pins counted after Reset also prove that the position
    // went back to zero.
    ASSERT_EQ(pins->Skip(1), S_OK);
    filter->AddPin<TestInputPin>(WSTR("D"));

    IPin* pin = nullptr;
    qarn::com_ptr<IEnumPins> clone;
    EXPECT_EQ(pins->Next(1, &pin, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(pins->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(pins->Clone(clone.put()), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(clone.get(), nullptr);

    ASSERT_EQ(pins->Reset(), S_OK);
    IPin* all[8] = {};
    ULONG fetched = 0;
    EXPECT_EQ(pins->Next(8, all, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 4u);
    for (ULONG i = 0; i < fetched; ++i) all[i]->Release();

    // The set goes from four pins to three. Reset has to pick up a removal just as it picked up
    // the added pin.
    filter->RemoveLastPin();
    EXPECT_EQ(pins->Reset(), S_OK);
    EXPECT_EQ(pins->Next(8, all, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 3u);
    for (ULONG i = 0; i < fetched; ++i) all[i]->Release();
}

TEST_F(EnumeratorTest, MediaTypesNextSkipResetClone) {
    qarn::com_ptr<IEnumMediaTypes> types;
    ASSERT_EQ(pinC->EnumMediaTypes(types.put()), S_OK);
    AM_MEDIA_TYPE* batch[4] = {};
    ULONG fetched = 0;
    ASSERT_EQ(types->Next(2, batch, &fetched), S_OK);
    ASSERT_EQ(fetched, 2u);
    EXPECT_TRUE(IsEqualGUID(batch[0]->subtype, MEDIASUBTYPE_YUY2));
    EXPECT_TRUE(IsEqualGUID(batch[1]->subtype, MEDIASUBTYPE_RGB24));
    // Each returned type is an allocation of its own, so the test deletes the records one by one.
    for (ULONG i = 0; i < fetched; ++i) DeleteMediaType(batch[i]);

    qarn::com_ptr<IEnumMediaTypes> clone;
    ASSERT_EQ(types->Clone(clone.put()), S_OK);
    ASSERT_EQ(types->Next(4, batch, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_TRUE(IsEqualGUID(batch[0]->majortype, MEDIATYPE_Audio));
    DeleteMediaType(batch[0]);
    ASSERT_EQ(clone->Next(1, batch, nullptr), S_OK);
    EXPECT_TRUE(IsEqualGUID(batch[0]->subtype, MEDIASUBTYPE_PCM));
    DeleteMediaType(batch[0]);

    ASSERT_EQ(types->Reset(), S_OK);
    EXPECT_EQ(types->Skip(3), S_OK);
    EXPECT_EQ(types->Skip(1), S_FALSE);
    ASSERT_EQ(types->Reset(), S_OK);
    // The largest ULONG must count as running past the end; taken as a signed number it would be
    // -1.
    EXPECT_EQ(types->Skip(0xFFFFFFFFu), S_FALSE);
    EXPECT_EQ(types->Next(2, batch, nullptr), E_INVALIDARG);
}

TEST_F(EnumeratorTest, MediaTypesOutOfSyncAfterTheTypeListChanges) {
    qarn::com_ptr<IEnumMediaTypes> types;
    ASSERT_EQ(pinC->EnumMediaTypes(types.put()), S_OK);
    pinC->offered.pop_back();
    // The version is raised by hand after the list is edited, and the enumerator must then refuse
    // Next, Skip and Clone until Reset. Afterwards two of the three types remain.
    pinC->IncrementTypeVersion();
    AM_MEDIA_TYPE* type = nullptr;
    qarn::com_ptr<IEnumMediaTypes> clone;
    EXPECT_EQ(types->Next(1, &type, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(types->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(types->Clone(clone.put()), VFW_E_ENUM_OUT_OF_SYNC);
    ASSERT_EQ(types->Reset(), S_OK);
    AM_MEDIA_TYPE* all[4] = {};
    ULONG fetched = 0;
    EXPECT_EQ(types->Next(4, all, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    for (ULONG i = 0; i < fetched; ++i) DeleteMediaType(all[i]);
}

}  // namespace
