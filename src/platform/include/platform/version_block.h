// A portable VS_VERSIONINFO builder and reader, the same code on both targets.
//
// The block has the documented layout: nodes of { WORD wLength; WORD wValueLength; WORD wType;
// WCHAR szKey[]; padding to 32 bits; Value; padding; children }, all little-endian UTF-16, each
// node starting on a 32-bit boundary from the block's start:
//   VS_VERSION_INFO (binary, value VS_FIXEDFILEINFO)
//     StringFileInfo (text) > "040904b0" string table (text) > one String node per entry (text;
//       wValueLength counts characters including the terminator)
//     VarFileInfo (text) > Translation (binary; DWORDs of MAKELONG(language, code page))
//
// How a module declares its version once for both targets:
//   1. A header of the module with plain macros, included by its .rc script and by its C++:
//        #define MYMOD_VERSION 2,3,9,721
//        #define MYMOD_VERSION_TEXT "2.3.9.721"
//        #define MYMOD_COMPANY "Example Company"
//   2. The .rc script (Windows) writes them into VERSIONINFO as usual.
//   3. One C++ source of the module writes, with the same macros:
//        QARN_MODULE_VERSION_INFO(([] {
//            qarn::version::Description d;
//            d.file_version = {MYMOD_VERSION};
//            d.product_version = {MYMOD_VERSION};
//            d.file_type = VFT_DLL;
//            d.strings = {{WSTR("CompanyName"), WSTR(MYMOD_COMPANY)},
//                         {WSTR("FileVersion"), WSTR(MYMOD_VERSION_TEXT)}};
//            return d;
//        }()))
//      On Linux this exports `extern "C" const BYTE* QarnVersionInfo(DWORD* size)`, which builds the
//      block once, on first use; GetFileVersionInfoW finds it with dlsym. On Windows it expands to
//      nothing: the resource script provides the block.
#pragma once

#include <platform/version.h>
#include <platform/wintypes.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace qarn::version {

struct StringEntry {
    const WCHAR* key;
    const WCHAR* value;
};

struct Description {
    std::array<WORD, 4> file_version{};  // major, minor, build, revision
    std::array<WORD, 4> product_version{};
    DWORD file_flags_mask = VS_FFI_FILEFLAGSMASK;
    DWORD file_flags = 0;
    DWORD file_os = VOS_NT_WINDOWS32;
    DWORD file_type = VFT_DLL;
    DWORD file_subtype = VFT2_UNKNOWN;
    WORD language = 0x0409;            // U.S. English
    WORD code_page = 1200;             // Unicode
    std::vector<StringEntry> strings;  // in order; none means no StringFileInfo at all
};

// The complete block; its first WORD (wLength) is its size.
std::vector<BYTE> build_block(const Description& description);

// Finds lpSubBlock ("\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904b0\\CompanyName")
// in a block of `size` bytes, with names compared regardless of case. *value points into the block;
// *length is in characters for text values and in bytes otherwise, as VerQueryValueW reports.
// A node without a value ("\\StringFileInfo") is found with length 0. False when the name is not
// there or the block is malformed; nothing outside the block is read.
bool query_block(const void* block, size_t size, const WCHAR* sub_block, const void** value, UINT* length);

}  // namespace qarn::version

#if defined(_WIN32)
#define QARN_MODULE_VERSION_INFO(description)
#else
#define QARN_MODULE_VERSION_INFO(description)                                                    \
    extern "C" __attribute__((visibility("default"))) const BYTE* QarnVersionInfo(DWORD* size) { \
        static const std::vector<BYTE> qarn_block_ = ::qarn::version::build_block(description);  \
        if (size) *size = static_cast<DWORD>(qarn_block_.size());                                \
        return qarn_block_.data();                                                               \
    }
#endif
