// String resources and the lookup of a module's resource tables.

#include <dlfcn.h>
#include <link.h>
#include <platform/handles.h>
#include <platform/resources.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "text/registry_text.h"
#include "resource_lookup.h"

namespace qarn::posix::resources {
namespace {

using qarn::resources::ModuleResources;
using TableFunction = const ModuleResources* (*)();

// Finds the string and dialog tables of a module and serves the LoadString calls from them. A
// lookup first tries the tables given to RegisterModuleResources, kept in one process-wide map
// under a mutex, and then asks the loader for the module's own exported QarnResources function.
// The string functions scan the table for the id and copy the text, cut to the caller's buffer, as
// UTF-16 or UTF-8. The map holds plain pointers, so registered tables must stay alive for as long
// as lookups may return them.
struct Registered {
    std::mutex lock;
    std::unordered_map<HINSTANCE, const ModuleResources*> tables;
};

// Never destroyed, so lookups made from static destructors at exit still find a live mutex and
// map.
Registered& registered() {
    static Registered* r = new Registered;
    return *r;
}

// A module handle is the loader's link map of the object; only handles of loaded objects are
// given to dlsym, so that a stray value fails instead of crashing.
link_map* loaded_object(HINSTANCE module) {
    void* self = ::dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
    link_map* map = nullptr;
    if (!self || ::dlinfo(self, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
    if (!module) return map;
    // Only compares addresses and never dereferences module, so a stray value ends in null.
    for (link_map* m = map; m; m = m->l_next)
        if (reinterpret_cast<void*>(m) == reinterpret_cast<void*>(module)) return m;
    return nullptr;
}

}  // namespace

const ModuleResources* find(HINSTANCE module) {
    {
        auto& r = registered();
        // The guard ends with this block, so QarnResources runs unlocked below and may itself
        // register tables without deadlock.
        std::lock_guard guard(r.lock);
        auto it = r.tables.find(module);
        if (it != r.tables.end()) return it->second;
    }
    link_map* object = loaded_object(module);
    if (!object) return nullptr;
    void* handle = module ? static_cast<void*>(module) : ::dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
    void* symbol = ::dlsym(handle, "QarnResources");
    if (!symbol) return nullptr;
    // The symbol must be the module's own, not one of a library it depends on.
    Dl_info info;
    link_map* holder = nullptr;
    if (!::dladdr1(symbol, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) || holder != object)
        return nullptr;
    return reinterpret_cast<TableFunction>(symbol)();
}

const qarn::resources::DialogTemplate* find_dialog(HINSTANCE module, UINT id) {
    const ModuleResources* table = find(module);
    if (!table) return nullptr;
    for (size_t i = 0; i < table->dialog_count; ++i)
        if (table->dialogs[i].id == id) return &table->dialogs[i];
    return nullptr;
}

}  // namespace qarn::posix::resources

namespace qarn::resources {
void RegisterModuleResources(HINSTANCE module, const ModuleResources* resources) {
    auto& r = qarn::posix::resources::registered();
    std::lock_guard guard(r.lock);
    if (resources)
        r.tables[module] = resources;
    else
        r.tables.erase(module);
}
}  // namespace qarn::resources

namespace {

// The error code tells the two failures apart: no table at all, or a table without this id. With
// duplicate ids the first entry wins.
const WCHAR* find_string(HINSTANCE module, UINT id) {
    const auto* table = qarn::posix::resources::find(module);
    if (!table) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    for (size_t i = 0; i < table->string_count; ++i)
        if (table->strings[i].id == id) return table->strings[i].text;
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

}  // namespace

extern "C" int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
    if (!lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const WCHAR* text = find_string(hInstance, uID);
    const int length = text ? static_cast<int>(qarn::posix::text::view(text).size()) : 0;
    if (cchBufferMax == 0) {
        // The read-only form: a pointer to the resource itself.
        *reinterpret_cast<const WCHAR**>(lpBuffer) = text;
        return length;
    }
    if (cchBufferMax < 0) return 0;
    // One unit is kept for the terminator: "Hello" into a buffer of 4 gives copied = 3, the text
    // "Hel" and a return value of 3. A missing string has length 0, so the buffer becomes an empty
    // string.
    const int copied = length < cchBufferMax - 1 ? length : cchBufferMax - 1;
    if (copied > 0) std::memcpy(lpBuffer, text, static_cast<size_t>(copied) * sizeof(WCHAR));
    lpBuffer[copied] = 0;
    return copied;
}

extern "C" int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
    if (!lpBuffer || cchBufferMax <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const WCHAR* text = find_string(hInstance, uID);
    std::string narrow = text ? qarn::posix::text::to_utf8(qarn::posix::text::view(text)) : std::string();
    size_t n = narrow.size();
    // The cut may fall inside a UTF-8 sequence, so n moves back to the first byte of that
    // character. For "aé€" (1 + 2 + 3 bytes) a buffer of 3 starts at n = 2, a continuation byte,
    // and ends at n = 1, "a"; a buffer of 4 starts at n = 3, where € begins, and keeps "aé".
    if (n > static_cast<size_t>(cchBufferMax - 1)) {
        n = static_cast<size_t>(cchBufferMax - 1);
        while (n > 0 && (static_cast<unsigned char>(narrow[n]) & 0xC0) == 0x80) --n;  // whole characters only
    }
    std::memcpy(lpBuffer, narrow.data(), n);
    lpBuffer[n] = 0;
    return static_cast<int>(n);
}
