// The ideal running total of units (bytes or samples) after a number of chunks of one duration at
// a rate in units per second. Kept as a whole part and a remainder in 1e-7 units, so that no error
// accumulates at any length.
#pragma once

#include <platform/dshow.h>

class EMIdealTotal {
public:
    static constexpr LONGLONG kDenominator = 10000000;  // 100 ns units per second

    // False when one chunk would hold 2^31 units or more: the sizes are 32-bit lengths.
    bool Set(REFERENCE_TIME chunkDuration, DWORD unitsPerSecond);
    void Reset() { m_whole = 0, m_remainder = 0; }

    // One chunk more.
    void Step() {
        m_whole += m_stepWhole;
        m_remainder += m_stepRemainder;
        if (m_remainder >= kDenominator) {
            m_remainder -= kDenominator;
            ++m_whole;
        }
    }
    // Ideal − emitted, in 1e-7 units. Exact while the two are less than 2^31 apart.
    LONGLONG ExcessOver(LONGLONG emitted) const { return (m_whole - emitted) * kDenominator + m_remainder; }
    // The ideal total rounded to the nearest unit (halves up).
    LONGLONG Rounded() const { return m_whole + (2 * m_remainder >= kDenominator ? 1 : 0); }
    LONGLONG Whole() const { return m_whole; }
    LONGLONG Remainder() const { return m_remainder; }
    // Units in one chunk, rounded to the nearest.
    LONGLONG PerChunkRounded() const { return m_stepWhole + (2 * m_stepRemainder >= kDenominator ? 1 : 0); }

private:
    LONGLONG m_stepWhole = 0;
    LONGLONG m_stepRemainder = 0;
    LONGLONG m_whole = 0;
    LONGLONG m_remainder = 0;
};
