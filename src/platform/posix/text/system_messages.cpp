// The Windows system texts of the codes our layer reports (FormatMessage with FROM_SYSTEM).
#include <cstdlib>
#include <cstring>
#include <string>

#include <platform/winbase.h>
#include <platform/handles.h>
#include <platform/wtext.h>

namespace {

// The texts are string literals, so a pointer to one stays valid for the whole run and can be
// handed on without a copy or an owner. They are stored without a line end; the exported functions
// add it.
struct Message {
    // The lookup key after FindMessage has reduced the caller's id. An entry such as 0x80070005
    // could never match, because that id is reduced to 5 before the table is searched; such texts
    // belong under the plain Win32 code.
    uint32_t code;
    const char* text;
};

// Win32 codes, and HRESULTs outside FACILITY_WIN32 (those inside map to their Win32 code).
constexpr Message kMessages[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {11, "An attempt was made to load a program with an incorrect format."},
    {12, "The access code is invalid."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {15, "The system cannot find the drive specified."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {21, "The device is not ready."},
    {23, "Data error (cyclic redundancy check)."},
    {24, "The program issued a command but the command length is incorrect."},
    {25, "The drive cannot locate a specific area or track on the disk."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {38, "Reached the end of the file."},
    {39, "The disk is full."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {82, "The directory or file cannot be created."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {110, "The system cannot open the device or file specified."},
    {111, "The file name is too long."},
    {112, "There is not enough space on the disk."},
    {120, "This function is not supported on this system."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {131, "An attempt was made to move the file pointer before the beginning of the file."},
    {145, "The directory is not empty."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {223, "The file size exceeds the limit allowed and cannot be saved."},
    {234, "More data is available."},
    {258, "The wait operation timed out."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {288, "Attempt to release mutex not owned by caller."},
    {487, "Attempt to access invalid address."},
    {534, "Arithmetic result exceeded 32 bits."},
    {1004, "Invalid flags."},
    {1009, "The configuration registry database is corrupt."},
    {1010, "The configuration registry key is invalid."},
    {1011, "The configuration registry key could not be opened."},
    {1012, "The configuration registry key could not be read."},
    {1013, "The configuration registry key could not be written."},
    {1015, "The registry is corrupted. The structure of one of the files containing registry data is corrupted, "
           "or the system's memory image of the file is corrupted, or the file could not be recovered because the "
           "alternate copy or log was absent or corrupted."},
    {1016, "An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or "
           "write out, or flush, one of the files that contain the system's image of the registry."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1114, "A dynamic link library (DLL) initialization routine failed."},
    {1117, "The request could not be performed because of an I/O device error."},
    {1168, "Element not found."},
    {1400, "Invalid window handle."},
    {1421, "Control ID not found."},
    {1460, "This operation returned because the timeout period expired."},
    {1812, "The specified image file did not contain a resource section."},
    {1813, "The specified resource type cannot be found in the image file."},
    {1814, "The specified resource name cannot be found in the image file."},
    {1815, "The specified resource language ID cannot be found in the image file."},
    {0x80004001u, "Not implemented"},
    {0x80004002u, "No such interface supported"},
    {0x80004003u, "Invalid pointer"},
    {0x80004004u, "Operation aborted"},
    {0x80004005u, "Unspecified error"},
    {0x8000FFFFu, "Catastrophic failure"},
    {0x8000000Au, "The data necessary to complete this operation is not yet available."},
    {0x80040110u, "Class does not support aggregation (or class object is remote)"},
    {0x80040111u, "ClassFactory cannot supply requested class"},
    {0x80040154u, "Class not registered"},
    {0x800401F0u, "CoInitialize has not been called."},
    {0x800401F3u, "Invalid class string"},
    {0x800401F4u, "Invalid interface string"},
    {0x800401F9u, "Error in the DLL"},
    {0x80010106u, "Cannot change thread mode after it is set."},
    {0x80030070u, "There is insufficient disk space to complete operation."},
    {0x80030001u, "Unable to perform requested operation."},
    {0x80030008u, "There is insufficient memory available to complete operation."},
    {0x8003001Du, "A disk error occurred during a write operation."},
    {0x8003001Eu, "A disk error occurred during a read operation."},
};

// Reduces the id to its table key, then scans the table from the top, so entries need no order and
// the first of two equal codes would win. For example, 0x80070005 has the upper half 0x8007,
// becomes 5 and gives "Access is denied.", while 0x80004005 keeps all its bits and matches its own
// entry. The result is null for a code that is not in the table, and is not to be freed.
const char* FindMessage(DWORD id) {
    uint32_t code = id;
    // An HRESULT of FACILITY_WIN32 carries the text of its Win32 code.
    if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFFu;
    for (const Message& m : kMessages)
        if (m.code == code) return m.text;
    return nullptr;
}

// The message in the caller's buffer, or in one allocated for the caller (released with LocalFree).
template <typename Char>
DWORD DeliverMessage(DWORD flags, const std::basic_string<Char>& message, Char* buffer, DWORD size) {
    // Counted in Char units without the terminating NUL, which is also how the return value
    // counts.
    const auto length = static_cast<DWORD>(message.size());
    Char* out = buffer;
    // With this flag, buffer is not a text buffer but the address of the caller's pointer, passed
    // under the type Char*. It is cast back below to store the new block, and size is not
    // consulted.
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // The block must come from malloc because LocalFree releases it with free; change the two
        // together. The extra unit holds the NUL.
        out = static_cast<Char*>(std::malloc((length + 1) * sizeof(Char)));
        if (!out) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        *reinterpret_cast<Char**>(buffer) = out;
    } else if (size < length + 1) {
        // The size must cover the NUL as well. "Access is denied." has 17 characters, 19 with CR
        // LF, so the caller needs at least 20; with 19 the call fails and the buffer is left
        // untouched.
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // One unit more than the length is copied, which brings along the NUL that c_str() guarantees.
    std::memcpy(out, message.c_str(), (length + 1) * sizeof(Char));
    return length;
}

// The system text of a code with its CR LF, or null (and the last error set).
const char* SystemText(DWORD flags, const void* buffer, DWORD id) {
    // Both exported functions pass through this check before delivery. The null test must come
    // first because DeliverMessage writes through buffer in either mode, as text or as the address
    // of a pointer.
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const char* text = FindMessage(id);
    // The caller sees 0 for a bad call and for an unknown code alike; only the last error tells
    // them apart.
    if (!text) SetLastError(317);  // ERROR_MR_MID_NOT_FOUND
    return text;
}

}  // namespace

// The source, language and argument list are unnamed and ignored, so a text is returned as it
// stands with no inserts expanded. The table holds plain ASCII, so its bytes need no conversion
// here.
extern "C" DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPSTR lpBuffer, DWORD nSize,
                                       va_list*) {
    const char* text = SystemText(dwFlags, lpBuffer, dwMessageId);
    // CR LF is added before delivery, so the size check and the returned length both include it. A
    // null text gives 0, with the last error already set by SystemText.
    return text ? DeliverMessage(dwFlags, std::string(text) + "\r\n", lpBuffer, nSize) : 0;
}

// Works like the narrow version, but widens the text first, so that the size check and the result
// count wide characters. DeliverMessage deduces Char from both the string and the buffer, so the
// converted string must have the same character type as lpBuffer.
extern "C" DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPWSTR lpBuffer, DWORD nSize,
                                       va_list*) {
    const char* text = SystemText(dwFlags, lpBuffer, dwMessageId);
    return text ? DeliverMessage(dwFlags, qarn::from_utf8(std::string(text) + "\r\n"), lpBuffer, nSize) : 0;
}

// Counterpart of the malloc in DeliverMessage, so it may only be given blocks from that allocator.
// A null handle is harmless, as free ignores it, and the null result is the Win32 sign of success.
extern "C" HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}
