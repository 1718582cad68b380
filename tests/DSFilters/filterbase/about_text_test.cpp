// The About page's text, built from whatever an IQARNFilterAbout reports.
#include <filterbase/QARNAboutText.h>
#include <gtest/gtest.h>
#include <platform/com.h>
#include <platform/dshow.h>
#include <platform/wtext.h>

#include <string>
#include <utility>
#include <vector>

namespace {
// Answers from public fields that a test changes before building the text. The reference counts
// are constants because the object lives on the stack.
class FakeAbout : public IQARNFilterAbout {
public:
    bool vendorFails = false;
    qarn::wstring vendor = WSTR("Vendor Name");
    qarn::wstring description = WSTR("Vendor Name");
    qarn::wstring url = WSTR("https://vendor.example/");
    std::vector<std::pair<qarn::wstring, qarn::wstring>> entries;

    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // Each output is optional. The strings are newly allocated, and the receiver has to free them.
    STDMETHODIMP GetVendorInfo(BSTR* n, BSTR* d, BSTR* u) override {
        if (vendorFails) return E_FAIL;
        if (n) *n = Alloc(vendor);
        if (d) *d = Alloc(description);
        if (u) *u = Alloc(url);
        return S_OK;
    }
    STDMETHODIMP GetFileVersion(DWORD*, DWORD*, DWORD*, DWORD*, BSTR*) override { return E_NOTIMPL; }
    // Both outputs are nulled before the index check, so at the end of the list the caller gets no
    // stray pointers.
    STDMETHODIMP GetInfoEntry(DWORD index, BSTR* name, BSTR* value) override {
        if (!name || !value) return E_POINTER;
        *name = *value = nullptr;
        if (index >= entries.size()) return VFW_S_NO_MORE_ITEMS;
        *name = Alloc(entries[index].first);
        *value = Alloc(entries[index].second);
        return S_OK;
    }

private:
    // Allocates by length, so an empty text becomes a valid empty BSTR and not a null one.
    static BSTR Alloc(const qarn::wstring& s) { return SysAllocStringLen(s.data(), UINT(s.size())); }
};

// Every line of the text ends with these three characters: two carriage returns and one line feed.
const qarn::wstring kEnd = WSTR("\r\r\n");

TEST(AboutText, VendorLinesHeadingAndEntries) {
    FakeAbout about;
    // Labels are padded to 20 characters: "Vendor:" has 7 and gets 13 spaces, "Product Version"
    // has 15 and gets 5. The doubled line end makes the blank line before the heading.
    about.entries = {{WSTR("Product Version"), WSTR("2.3.9.721")}, {WSTR("Comments"), WSTR("c")}};
    const qarn::wstring expected =
        qarn::wstring(WSTR("Vendor:             Vendor Name")) + kEnd +
        WSTR("Vendor description: Vendor Name") + kEnd + WSTR("Vendor URL:         https://vendor.example/") +
        kEnd + kEnd + WSTR("Filter file properties:") + kEnd + WSTR("Product Version     2.3.9.721") + kEnd +
        WSTR("Comments            c") + kEnd;
    EXPECT_EQ(expected, qarn::filterbase::BuildAboutText(&about));
}

TEST(AboutText, WithoutVendorInformationStartsAtTheHeading) {
    FakeAbout about;
    // The vendor lines and the blank line after them go away together; the heading stays even with
    // no entries.
    about.vendorFails = true;
    EXPECT_EQ(qarn::wstring(WSTR("Filter file properties:")) + kEnd,
              qarn::filterbase::BuildAboutText(&about));
}

// Labels and values of any length go in whole, without padding past 20 characters.
TEST(AboutText, LongTextsAreNeitherCutNorOverrun) {
    FakeAbout about;
    about.vendor = qarn::wstring(5000, WCHAR('v'));
    const qarn::wstring longName(300, WCHAR('n'));
    const qarn::wstring longValue(70000, WCHAR('x'));
    // The 300-character name is past the padding width, so its value follows with no space
    // between. The second entry is empty on both sides and yields just 20 spaces and a line end.
    about.entries = {{longName, longValue}, {WSTR(""), WSTR("")}};
    const qarn::wstring text = qarn::filterbase::BuildAboutText(&about);
    EXPECT_EQ(0u, text.find(qarn::wstring(WSTR("Vendor:             ")) + about.vendor + kEnd));
    EXPECT_NE(qarn::wstring::npos, text.find(longName + longValue + kEnd));
    const qarn::wstring tail = qarn::wstring(20, WCHAR(' ')) + kEnd;
    // The tail has 20 + 3 = 23 characters, and finding its last occurrence exactly that far from
    // the end means that the text ends with it.
    EXPECT_EQ(text.size() - tail.size(), text.rfind(tail));
}

TEST(AboutText, NullAboutGivesNothing) {
    EXPECT_TRUE(qarn::filterbase::BuildAboutText(nullptr).empty());
}
}  // namespace
