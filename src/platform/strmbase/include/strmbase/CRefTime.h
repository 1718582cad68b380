// A REFERENCE_TIME (100 ns units) with the conversions filters use.
#pragma once

#include <platform/dshow.h>

// Converts implicitly to and from a raw count, so plain 64-bit arithmetic applies.
class CRefTime {
public:
    REFERENCE_TIME m_time = 0;

    CRefTime() = default;
    // A LONG counts milliseconds, so 5 stores 50000, while a REFERENCE_TIME 5 stays 5; widening
    // first avoids 32-bit overflow.
    CRefTime(LONG msecs) : m_time(static_cast<REFERENCE_TIME>(msecs) * 10000) {}
    CRefTime(REFERENCE_TIME rt) : m_time(rt) {}
    operator REFERENCE_TIME() const { return m_time; }

    CRefTime& operator=(const REFERENCE_TIME& rt) {
        m_time = rt;
        return *this;
    }
    CRefTime& operator+=(const REFERENCE_TIME& rt) {
        m_time += rt;
        return *this;
    }
    CRefTime& operator-=(const REFERENCE_TIME& rt) {
        m_time -= rt;
        return *this;
    }
    // Division drops the remainder: 19999 units give 1.
    LONG Millisecs() const { return static_cast<LONG>(m_time / 10000); }
    REFERENCE_TIME GetUnits() const { return m_time; }
};
