/*
 * Holds the module-wide table that links property page CLSIDs to the filters they belong to.
 * RegisterPage fills it, GetPagesForFilter picks out one filter's pages in the order of
 * registration, and FreePageTable empties it. One mutex guards the table, and the methods that
 * search or change it take that mutex themselves.
 */
#include <filterbase/CQARNPropertyPageLoader.h>

namespace {
struct PageTableHolder {
    std::mutex lock;
    CQARNPropertyPageLoader::PageTable table;
};

// Built with the module's static objects, so it outlives the module's detach call, which frees
// the table.
PageTableHolder g_pageTable;

PageTableHolder& Holder() noexcept {
    return g_pageTable;
}
}  // namespace

HRESULT CQARNPropertyPageLoader::RegisterPage(REFCLSID page, REFCLSID filter) noexcept {
    auto& h = Holder();
    std::lock_guard guard(h.lock);
    // A pair that is already present counts as success, so repeated registration does not list a
    // page twice.
    for (const auto& entry : h.table)
        if (IsEqualCLSID(entry.page, page) && IsEqualCLSID(entry.filter, filter)) return S_OK;
    try {
        h.table.push_back({page, filter});
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Returns the live table without locking. Hold GetPageTableLock() while using the reference, and
// call none of the locking methods meanwhile, as std::mutex is not recursive.
const CQARNPropertyPageLoader::PageTable& CQARNPropertyPageLoader::GetPageTable() noexcept {
    return Holder().table;
}

std::mutex& CQARNPropertyPageLoader::GetPageTableLock() noexcept {
    return Holder().lock;
}

bool CQARNPropertyPageLoader::HasAnyPage() noexcept {
    auto& h = Holder();
    std::lock_guard guard(h.lock);
    return !h.table.empty();
}

HRESULT CQARNPropertyPageLoader::GetPagesForFilter(REFCLSID filter, std::vector<CLSID>& pages) noexcept {
    auto& h = Holder();
    std::lock_guard guard(h.lock);
    try {
        pages.clear();
        for (const auto& entry : h.table)
            if (IsEqualCLSID(entry.filter, filter)) pages.push_back(entry.page);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void CQARNPropertyPageLoader::FreePageTable() noexcept {
    auto& h = Holder();
    std::lock_guard guard(h.lock);
    // Swapping with an empty temporary also gives back the table's storage, which clear() would
    // keep.
    PageTable().swap(h.table);
}
