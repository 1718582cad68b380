// The process-wide table of which property pages belong to which filter class.
#pragma once

#include <platform/unknwn.h>
#include <platform/wintypes.h>

#include <mutex>
#include <vector>

struct QARNPropertyPageEntry {
    CLSID page;
    CLSID filter;
};

class CQARNPropertyPageLoader {
public:
    using PageTable = std::vector<QARNPropertyPageEntry>;

    CQARNPropertyPageLoader() = default;
    virtual ~CQARNPropertyPageLoader() = default;

    // Adds the pair unless an equal one is there; E_OUTOFMEMORY when the table cannot grow.
    static HRESULT RegisterPage(REFCLSID page, REFCLSID filter) noexcept;

    // The table; read it only while holding GetPageTableLock(). Entries are only ever added.
    static const PageTable& GetPageTable() noexcept;
    static std::mutex& GetPageTableLock() noexcept;

    // Convenience readers that take the lock themselves.
    static bool HasAnyPage() noexcept;
    static HRESULT GetPagesForFilter(REFCLSID filter, std::vector<CLSID>& pages) noexcept;

    // Frees the table when the module is unloaded.
    static void FreePageTable() noexcept;
};
