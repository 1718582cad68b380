// The text the About property page shows.
#pragma once

#include <QARNAviWriterMS/IQARNFilterAbout.h>
#include <platform/wtext.h>

namespace qarn::filterbase {

// One line: the label padded with spaces to 20 characters (never cut), the value and "\r\r\n".
void AppendAboutLine(qarn::wstring& text, qarn::wstring_view label, qarn::wstring_view value);

// Vendor lines and an empty line when the vendor information can be read, the heading
// "Filter file properties:", then one line per information entry.
qarn::wstring BuildAboutText(IQARNFilterAbout* about);

}  // namespace qarn::filterbase
