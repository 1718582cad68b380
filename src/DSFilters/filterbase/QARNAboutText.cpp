/*
 * Builds the multi-line text of the About page from an IQARNFilterAbout object. BuildAboutText
 * writes the vendor block if the object supplies it, then a heading and one line for each
 * information entry, and AppendAboutLine aligns the values in a column. A null object gives an
 * empty text.
 */
#include <filterbase/QARNAboutText.h>
#include <platform/com.h>
#include <platform/comptr.h>

namespace qarn::filterbase {

namespace {
constexpr size_t kLabelWidth = 20;

struct BstrHolder {
    BSTR value = nullptr;
    // Frees whatever the call stored, also when it failed half way; SysFreeString ignores null.
    ~BstrHolder() { SysFreeString(value); }
    qarn::wstring_view view() const {
        return value ? qarn::wstring_view(value, qarn::wlen(value)) : qarn::wstring_view();
    }
};
}  // namespace

// Appended piece by piece, so no label or value length can overrun anything.
void AppendAboutLine(qarn::wstring& text, qarn::wstring_view label, qarn::wstring_view value) {
    text += label;
    // Pads short labels to 20 characters: "Vendor: " has 8 and gets 12 spaces, "Vendor
    // description: " has exactly 20 and gets none.
    if (label.size() < kLabelWidth) text.append(kLabelWidth - label.size(), WCHAR(' '));
    text += value;
    text += WSTR("\r\r\n");
}

qarn::wstring BuildAboutText(IQARNFilterAbout* about) {
    qarn::wstring text;
    if (!about) return text;
    {
        BstrHolder name, description, url;
        if (SUCCEEDED(about->GetVendorInfo(&name.value, &description.value, &url.value))) {
            AppendAboutLine(text, WSTR("Vendor: "), name.view());
            AppendAboutLine(text, WSTR("Vendor description: "), description.view());
            AppendAboutLine(text, WSTR("Vendor URL: "), url.view());
            text += WSTR("\r\r\n");
        }
    }
    // The heading is longer than the label width, so it is not padded.
    AppendAboutLine(text, WSTR("Filter file properties:"), {});
    for (DWORD index = 0;; ++index) {
        BstrHolder name, value;
        // The entry count is not known beforehand, so the first result other than S_OK ends the
        // list. The holders are new in each round, which frees the previous pair.
        if (about->GetInfoEntry(index, &name.value, &value.value) != S_OK) break;
        AppendAboutLine(text, name.view(), value.view());
    }
    return text;
}

}  // namespace qarn::filterbase
