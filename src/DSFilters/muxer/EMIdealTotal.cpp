/*
 * Splits the ideal size of a chunk into whole units and a remainder in 1e7ths, so that repeated
 * steps need not lose the fraction.
 */
#include <muxer/EMIdealTotal.h>

bool EMIdealTotal::Set(REFERENCE_TIME chunkDuration, DWORD unitsPerSecond) {
    m_stepWhole = 0;
    m_stepRemainder = 0;
    Reset();
    if (chunkDuration < 0) return false;
    // duration × rate ÷ 1e7 in parts, so that the product never overflows.
    const LONGLONG seconds = chunkDuration / kDenominator;
    const LONGLONG fraction = chunkDuration % kDenominator;
    if (unitsPerSecond && seconds > 0x7FFFFFFFLL / LONGLONG(unitsPerSecond)) return false;
    const LONGLONG fractional = fraction * LONGLONG(unitsPerSecond);  // < 1e7 × 2^32 < 2^63
    // For 333667 at 176400 per second this gives 5885 whole units and a remainder of 8858800.
    m_stepWhole = seconds * LONGLONG(unitsPerSecond) + fractional / kDenominator;
    m_stepRemainder = fractional % kDenominator;
    if (m_stepWhole >= 0x7FFFFFFFLL) {
        m_stepWhole = 0;
        m_stepRemainder = 0;
        return false;
    }
    return true;
}
