// The "FilterData" registry value that the filter mapper writes for a registered filter: a
// REGFILTER2 flattened into little-endian bytes.
//
// Layout (all integers little-endian):
//   'Q' 'F' 'D' '2'                 magic
//   DWORD merit, DWORD pin count
//   per pin: DWORD flags (REG_PINFLAG_*), DWORD instances, DWORD type count, DWORD medium count,
//            DWORD has-category (0 or 1), then type count x (GUID major, GUID minor),
//            medium count x (GUID, DWORD, DWORD), and the category GUID when present.
// A GUID is stored as Data1 (4), Data2 (2), Data3 (2), Data4 (8). Version 1 registrations are
// stored in the same layout, each pin with one instance: their pin names and "connects to"
// fields are not kept.
#pragma once

#include <platform/dshow.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace qarn::posix::dshow {

struct FilterDataPin {
    DWORD flags = 0;
    UINT instances = 0;
    std::vector<std::pair<GUID, GUID>> types;  // major, minor; GUID_NULL for a missing pointer
    std::vector<REGPINMEDIUM> mediums;
    std::optional<GUID> category;
};

struct FilterData {
    DWORD merit = 0;
    std::vector<FilterDataPin> pins;
};

// Flattens a registration; E_INVALIDARG for an unknown version or a pin list without pins,
// E_POINTER for a null registration.
HRESULT SerializeFilterData(const REGFILTER2* registration, std::vector<BYTE>* out);

// Reads the value back; E_INVALIDARG (VFW_E_BAD_KEY-like) when the bytes are short, carry
// counts larger than the value or do not start with the magic.
HRESULT ParseFilterData(const BYTE* data, size_t size, FilterData* out);

}  // namespace qarn::posix::dshow
