/*
 * Counts live CBaseObject instances in one shared atomic, from which ObjectsActive reports whether
 * any remain.
 */
#include <strmbase/CBaseObject.h>

#include <atomic>

namespace {
std::atomic<LONG> g_objectCount{0};
}

CBaseObject::CBaseObject(LPCTSTR) {
    g_objectCount.fetch_add(1, std::memory_order_relaxed);
}

CBaseObject::~CBaseObject() {
    g_objectCount.fetch_sub(1, std::memory_order_release);
}

LONG CBaseObject::ObjectsActive() {
    return g_objectCount.load(std::memory_order_acquire);
}
