// One error idiom for COM boundaries: RETURN_IF_FAILED and CATCH_RETURN.
#pragma once

#include <new>
#include <type_traits>

#include <platform/wintypes.h>

namespace qarn::detail {
template <typename T>
constexpr HRESULT require_hresult(T hr) {
    static_assert(std::is_same_v<T, HRESULT>, "RETURN_IF_FAILED takes an HRESULT");
    return hr;
}
}  // namespace qarn::detail

#define RETURN_IF_FAILED(expr)                                                \
    do {                                                                      \
        const HRESULT qarn_hr_ = ::qarn::detail::require_hresult((expr));     \
        if (FAILED(qarn_hr_)) return qarn_hr_;                                \
    } while (0)

#define RETURN_HR_IF(hr, cond)      \
    do {                            \
        if (cond) return (hr);      \
    } while (0)

#define RETURN_HR_IF_NULL(hr, ptr)        \
    do {                                  \
        if ((ptr) == nullptr) return (hr); \
    } while (0)

// Ends a try block in a COM method or module export: no exception crosses the boundary.
#define CATCH_RETURN()                                  \
    catch (const std::bad_alloc&) {                     \
        return E_OUTOFMEMORY;                           \
    }                                                   \
    catch (...) {                                       \
        return E_UNEXPECTED;                            \
    }
