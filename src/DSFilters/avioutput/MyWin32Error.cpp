/*
 * Builds the message in two passes: the system's text for the code is fetched and trimmed, the
 * caller's arguments are expanded into a local buffer, and the result becomes the format for the
 * system text.
 */
#include <avioutput/MyWin32Error.h>
#include <platform/windows.h>

#include <cstdio>
#include <cstring>

MyWin32Error::MyWin32Error(const char* format, DWORD errorCode, ...) : m_code(errorCode) {
    char systemText[128] = {};
    // A failed lookup returns 0 and leaves the system text empty. IGNORE_INSERTS is needed because
    // no arguments are supplied for inserts such as %1.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  errorCode, 0x400, systemText, sizeof systemText, nullptr);
    if (length >= sizeof systemText) length = sizeof systemText - 1;
    systemText[length] = 0;
    if (length >= 2 && systemText[length - 2] == '\r' && systemText[length - 1] == '\n') {
        systemText[length - 2] = 0;
    } else if (length >= 1 && systemText[length - 1] == '\n') {
        systemText[length - 1] = 0;
    }

    char expanded[kCapacity];
    va_list args;
    va_start(args, errorCode);
    std::vsnprintf(expanded, sizeof expanded, format, args);
    va_end(args);
    expanded[kCapacity - 1] = 0;

    if (char* out = buffer()) {
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
        // The first expansion leaves the conversion for the system text ("%%s" became "%s").
        std::snprintf(out, kCapacity, expanded, systemText);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
        out[kCapacity - 1] = 0;
    }
}
