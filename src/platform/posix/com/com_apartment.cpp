// Apartments as counts: each thread remembers how often it initialised COM and in which model.
// Objects are called directly from every thread; there is no marshalling between apartments.
#include <atomic>

#include <platform/com.h>

#include "com_apartment.h"

namespace {

constexpr DWORD kKnownFlags = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

struct ThreadApartment {
    unsigned count = 0;
    bool single_threaded = false;
};

thread_local ThreadApartment t_apartment;
std::atomic<long> g_mta_threads{0};

}  // namespace

namespace qarn::posix {
bool com_usable_on_this_thread() noexcept { return t_apartment.count > 0 || g_mta_threads.load() > 0; }
}  // namespace qarn::posix

extern "C" HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    if (pvReserved || (dwCoInit & ~kKnownFlags)) return E_INVALIDARG;
    const bool sta = (dwCoInit & COINIT_APARTMENTTHREADED) != 0;
    ThreadApartment& a = t_apartment;
    if (a.count == 0) {
        a.count = 1;
        a.single_threaded = sta;
        if (!sta) g_mta_threads.fetch_add(1);
        return S_OK;
    }
    if (a.single_threaded != sta) return RPC_E_CHANGED_MODE;
    ++a.count;
    return S_FALSE;
}

extern "C" HRESULT WINAPI CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

extern "C" void WINAPI CoUninitialize() {
    ThreadApartment& a = t_apartment;
    if (a.count == 0) return;
    if (--a.count == 0 && !a.single_threaded) g_mta_threads.fetch_sub(1);
}
