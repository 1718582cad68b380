/*
 * Counts live test objects: constructors add one, destructors subtract one, and LiveObjects reads
 * the atomic total.
 */
#include "LiveObjects.h"

#include <testfilters/RefCount.h>

#include <atomic>

namespace qarn::testfilters {
namespace {
std::atomic<long> g_live{0};
}  // namespace

long LiveObjects() {
    return g_live.load();
}

namespace detail {
void CountObject(int delta) {
    g_live.fetch_add(delta);
}
}  // namespace detail

}  // namespace qarn::testfilters
