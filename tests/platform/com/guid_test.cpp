/*
 * Checks the conversions between GUIDs and their braced text, and the lookup of a class by its
 * ProgID. Known interface identifiers are formatted and compared with literal text, then a sample
 * GUID is taken to text and back by both the CLSID and the IID functions. Malformed variants of
 * the sample must be refused by both parsers. The last test writes a ProgID to the registry,
 * resolves it and deletes it again.
 */
#include <gtest/gtest.h>

#include <platform/registry.h>

#include "com_test_support.h"

namespace qarn::test {
namespace {

// {3EB46408-6856-4273-B7FA-84D9B7A2ABCA}
QARN_DEFINE_GUID(kSample, 0x3EB46408, 0x6856, 0x4273, 0xB7, 0xFA, 0x84, 0xD9, 0xB7, 0xA2, 0xAB, 0xCA);

// The text has 38 characters, and StringFromGUID2 counts the terminator too, so success is 39. On
// another result an empty string comes back, which matches no expected text.
wstring text_of(REFGUID g) {
    WCHAR buffer[39];
    int n = StringFromGUID2(g, buffer, 39);
    return n == 39 ? wstring(buffer) : wstring();
}

TEST(GuidText, InterfaceIdsHaveTheirDocumentedValues) {
    struct Case {
        REFIID iid;
        const WCHAR* text;
    } cases[] = {
        {IID_IUnknown, WSTR("{00000000-0000-0000-C000-000000000046}")},
        {IID_IClassFactory, WSTR("{00000001-0000-0000-C000-000000000046}")},
        {IID_IStream, WSTR("{0000000C-0000-0000-C000-000000000046}")},
        {IID_ISequentialStream, WSTR("{0C733A30-2A1C-11CE-ADE5-00AA0044773D}")},
        {IID_IBindCtx, WSTR("{0000000E-0000-0000-C000-000000000046}")},
        {IID_IMoniker, WSTR("{0000000F-0000-0000-C000-000000000046}")},
        {IID_IRunningObjectTable, WSTR("{00000010-0000-0000-C000-000000000046}")},
        {IID_IEnumUnknown, WSTR("{00000100-0000-0000-C000-000000000046}")},
        {IID_IEnumString, WSTR("{00000101-0000-0000-C000-000000000046}")},
        {IID_IEnumMoniker, WSTR("{00000102-0000-0000-C000-000000000046}")},
        {IID_IPersistStream, WSTR("{00000109-0000-0000-C000-000000000046}")},
        {IID_IPersist, WSTR("{0000010C-0000-0000-C000-000000000046}")},
        {IID_ISpecifyPropertyPages, WSTR("{B196B28B-BAB4-101A-B69C-00AA00341D07}")},
        {IID_IPropertyPageSite, WSTR("{B196B28C-BAB4-101A-B69C-00AA00341D07}")},
        {IID_IPropertyPage, WSTR("{B196B28D-BAB4-101A-B69C-00AA00341D07}")},
    };
    // Both sides become UTF-8 so that a mismatch prints as readable text.
    for (const Case& c : cases) EXPECT_EQ(to_utf8(text_of(c.iid)), to_utf8(c.text));
}

TEST(GuidText, StringFromGuid2NeedsRoomForTheTerminator) {
    WCHAR buffer[40];
    // Room for 38 would hold the characters but not the terminator, and the call reports 0 instead
    // of truncating.
    EXPECT_EQ(StringFromGUID2(kSample, buffer, 38), 0);
    EXPECT_EQ(StringFromGUID2(kSample, buffer, 39), 39);
    EXPECT_EQ(to_utf8(buffer), "{3EB46408-6856-4273-B7FA-84D9B7A2ABCA}");
}

TEST(GuidText, RoundTripsThroughEveryForm) {
    for (REFGUID g : {kSample, GUID_NULL, IID_IPropertyPage}) {
        LPOLESTR text = nullptr;
        // The function allocates the text and the caller frees it with CoTaskMemFree.
        ASSERT_EQ(StringFromCLSID(g, &text), S_OK);
        EXPECT_EQ(wstring(text), text_of(g));
        CLSID back;
        EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
        EXPECT_TRUE(IsEqualGUID(back, g));
        IID iid;
        EXPECT_EQ(IIDFromString(text, &iid), S_OK);
        EXPECT_TRUE(IsEqualGUID(iid, g));
        // Freed here because the next call stores a new allocation in the same variable.
        CoTaskMemFree(text);

        ASSERT_EQ(StringFromIID(g, &text), S_OK);
        EXPECT_EQ(wstring(text), text_of(g));
        CoTaskMemFree(text);
    }
    // Formatting gives upper-case digits, but parsing has to take lower case as well.
    CLSID lower;
    EXPECT_EQ(CLSIDFromString(WSTR("{3eb46408-6856-4273-b7fa-84d9b7a2abca}"), &lower), S_OK);
    EXPECT_TRUE(IsEqualGUID(lower, kSample));
}

TEST(GuidText, MalformedTextIsRejected) {
    const WCHAR* bad[] = {
        WSTR("3EB46408-6856-4273-B7FA-84D9B7A2ABCA"),    // no braces
        WSTR("{3EB46408-6856-4273-B7FA-84D9B7A2ABCA"),   // no closing brace
        WSTR("{3EB46408-6856-4273-B7FA-84D9B7A2ABC}"),   // one digit short
        WSTR("{3EB46408-6856-4273-B7FA-84D9B7A2ABCAA}"), // one digit too many
        WSTR("{3EB46408+6856-4273-B7FA-84D9B7A2ABCA}"),  // wrong separator
        WSTR("{3EB4640G-6856-4273-B7FA-84D9B7A2ABCA}"),  // not hexadecimal
        WSTR("{3EB46408-6856-4273-B7FA84-D9B7A2ABCA}"),  // separator moved
        WSTR("{ 3EB46408-6856-4273-B7FA-84D9B7A2ABC}"),  // blank inside
    };
    for (const WCHAR* text : bad) {
        SCOPED_TRACE(to_utf8(text));
        CLSID clsid = kSample;
        // CLSIDFromString also accepts ProgIDs, so these strings must fail both as a GUID and as a
        // registered name.
        EXPECT_EQ(hr_text(CLSIDFromString(text, &clsid)), hr_text(CO_E_CLASSSTRING));
        IID iid;
        HRESULT hr = IIDFromString(text, &iid);
        EXPECT_TRUE(FAILED(hr));
#if !defined(_WIN32)
        // The documented code; Wine gives CO_E_IIDSTRING.
        EXPECT_EQ(hr_text(hr), hr_text(E_INVALIDARG));
#endif
    }
}

// The layout is a key named after the ProgID with a CLSID subkey, whose default value is the GUID
// text.
TEST(GuidText, ProgIdNamesItsClass) {
    const wstring progid = WSTR("Qarn.GuidTextTest.1");
    unique_hkey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (progid + WSTR("\\CLSID")).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              key.put(), nullptr),
              ERROR_SUCCESS);
    const wstring value = text_of(kSample);
    // REG_SZ data is sized in bytes with its terminator: 38 characters plus 1, at 2 bytes each,
    // make 78.
    ASSERT_EQ(RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    // Closes the key before the lookup reads it and before the tree is deleted.
    key.reset();
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(hr_text(CLSIDFromString(progid.c_str(), &clsid)), hr_text(S_OK));
    EXPECT_TRUE(IsEqualGUID(clsid, kSample));
    EXPECT_EQ(hr_text(CLSIDFromString(WSTR("Qarn.NoSuchProgId"), &clsid)), hr_text(CO_E_CLASSSTRING));
    // Removes the ProgID key together with its CLSID subkey.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, progid.c_str());
}

}  // namespace
}  // namespace qarn::test
