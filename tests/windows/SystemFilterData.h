// The "FilterData" value that the system's filter mapper (Wine's, under regsvr32) writes for the
// module's registration, and a reader of the system's layout, so that the records our Linux
// mapper keeps can be held to the system's. The Windows test checks that the system still writes
// these bytes; the Linux test compares our records with the ones read from them.
//
// The system's layout, as found in the value (little-endian DWORDs):
//   version (2), merit, pin count, 0
//   per pin: a digit and "pi3", flags (REG_PINFLAG_*), instances, type count, medium count,
//            offset of the pin category GUID (0: none)
//   then per type of that pin: a digit and "ty3", 0, offset of the major type GUID, offset of the
//            subtype GUID
//   the GUIDs the offsets point at (each stored once) follow all records.
#pragma once

#include <platform/dshow.h>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace qarn::windowstest {

// Read back from HKCR\CLSID\{083863F1-70DE-11d0-BD40-00A0C911CE86}\Instance\{3EB46408-...}
// after `regsvr32 QARNAviWriterMS.ax` in the mingw32 build's Wine prefix.
inline constexpr BYTE kSystemFilterData[] = {
    0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0x30, 0x70, 0x69, 0x33, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  //
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x74, 0x79, 0x33, 0x00, 0x00, 0x00, 0x00,  //
    0x48, 0x00, 0x00, 0x00, 0x58, 0x00, 0x00, 0x00, 0x31, 0x74, 0x79, 0x33, 0x00, 0x00, 0x00, 0x00,  //
    0x68, 0x00, 0x00, 0x00, 0x58, 0x00, 0x00, 0x00, 0x61, 0x75, 0x64, 0x73, 0x00, 0x00, 0x10, 0x00,  //
    0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71, 0x8E, 0xEB, 0x36, 0xE4, 0x4F, 0x52, 0xCE, 0x11,  //
    0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70, 0x76, 0x69, 0x64, 0x73, 0x00, 0x00, 0x10, 0x00,  //
    0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71,
};

struct SystemPinRecord {
    DWORD flags = 0;
    DWORD instances = 0;
    std::vector<std::pair<GUID, GUID>> types;  // major, subtype
    DWORD mediums = 0;                         // only counted: the module registers none
    std::optional<GUID> category;
};

struct SystemFilterRecord {
    DWORD version = 0;
    DWORD merit = 0;
    std::vector<SystemPinRecord> pins;
};

// Nothing when a record or an offset lies outside the value or a signature is wrong.
inline std::optional<SystemFilterRecord> ReadSystemFilterData(const BYTE* data, size_t size) {
    size_t pos = 0;
    auto dword = [&](DWORD* out) {
        if (size < 4 || pos > size - 4) return false;
        *out = DWORD(data[pos]) | DWORD(data[pos + 1]) << 8 | DWORD(data[pos + 2]) << 16 |
               DWORD(data[pos + 3]) << 24;
        pos += 4;
        return true;
    };
    auto guidAt = [&](DWORD offset, GUID* out) {
        if (size < 16 || offset > size - 16) return false;
        const BYTE* p = data + offset;
        out->Data1 = DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
        out->Data2 = static_cast<WORD>(p[4] | p[5] << 8);
        out->Data3 = static_cast<WORD>(p[6] | p[7] << 8);
        for (int i = 0; i < 8; ++i) out->Data4[i] = p[8 + i];
        return true;
    };
    // The leading digit counts the records; only the kind is checked.
    auto signature = [&](char a, char b, char c) {
        DWORD value = 0;
        return dword(&value) && (value >> 8) == (DWORD(BYTE(a)) | DWORD(BYTE(b)) << 8 | DWORD(BYTE(c)) << 16);
    };
    SystemFilterRecord filter;
    DWORD pins = 0, reserved = 0;
    if (!dword(&filter.version) || !dword(&filter.merit) || !dword(&pins) || !dword(&reserved)) return {};
    if (pins > size / 24) return {};
    for (DWORD p = 0; p < pins; ++p) {
        SystemPinRecord pin;
        DWORD types = 0, category = 0;
        if (!signature('p', 'i', '3') || !dword(&pin.flags) || !dword(&pin.instances) || !dword(&types) ||
            !dword(&pin.mediums) || !dword(&category) || types > size / 16)
            return {};
        if (category) {
            GUID g;
            if (!guidAt(category, &g)) return {};
            pin.category = g;
        }
        for (DWORD t = 0; t < types; ++t) {
            DWORD zero = 0, major = 0, minor = 0;
            GUID majorType, subtype;
            if (!signature('t', 'y', '3') || !dword(&zero) || !dword(&major) || !dword(&minor) ||
                !guidAt(major, &majorType) || !guidAt(minor, &subtype))
                return {};
            pin.types.emplace_back(majorType, subtype);
        }
        filter.pins.push_back(std::move(pin));
    }
    return filter;
}

}  // namespace qarn::windowstest
