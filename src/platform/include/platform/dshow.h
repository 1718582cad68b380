// DirectShow: interfaces, structures, GUIDs, status and event codes, media format blocks.
// On Windows this is the SDK (plus the few names it lacks); elsewhere our own declarations of the
// same names, values and slot orders.
#pragma once

#include <platform/com.h>
#include <platform/unknwn.h>
#include <platform/wintypes.h>

#include <cstddef>

#if defined(_WIN32)
// clang-format off
// The SDK headers depend on each other's order.
#include <dshow.h>
#include <mmreg.h>
#include <amvideo.h>
#include <dvdmedia.h>
#include <ks.h>
#include <ksmedia.h>
#include <uuids.h>
// clang-format on

// Subtypes that the MinGW SDK does not name; values from the FOURCC rule.
QARN_DEFINE_GUID(MEDIASUBTYPE_MP3, 0x00000055, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b,
                 0x71);
QARN_DEFINE_GUID(MEDIASUBTYPE_H264, 0x34363248, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b,
                 0x71);
QARN_DEFINE_GUID(MEDIASUBTYPE_AVC1, 0x31435641, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b,
                 0x71);
QARN_DEFINE_GUID(MEDIASUBTYPE_I420, 0x30323449, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b,
                 0x71);
#else

#include <platform/dshow_formats.h>
#include <platform/dshow_interfaces.h>

#define QARN_DSHOW_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};
#include <platform/dshow_guid_list.h>
#undef QARN_DSHOW_GUID

#define QARN_DSHOW_HRESULT(name, value) inline constexpr HRESULT name = (HRESULT)(value##u);
#define QARN_DSHOW_EVENT(name, value) inline constexpr LONG name = (value);
#include <platform/dshow_errors_list.h>
#undef QARN_DSHOW_HRESULT
#undef QARN_DSHOW_EVENT

#define MEDIATYPE_NULL GUID_NULL

#endif  // _WIN32

#include <platform/dshow_additions.h>
