// Chunk sizes that follow the ideal byte count of chunks of one duration, without the copying:
// the arithmetic of the two audio synchronizers, steppable on its own.
#pragma once

#include <muxer/EMIdealTotal.h>

// Whole blocks around a nominal size, corrected by whole blocks whenever the emitted total strays
// more than 0.3 bytes from the ideal; never less than one block.
class EMToleranceChunkSizer {
public:
    // False when one chunk would need 2^31 bytes or more.
    bool Init(REFERENCE_TIME chunkDuration, DWORD bytesPerSecond, DWORD blockAlign);
    LONG Next();
    DWORD Nominal() const { return m_nominal; }
    LONGLONG Emitted() const { return m_emitted; }
    const EMIdealTotal& Ideal() const { return m_ideal; }

private:
    static constexpr LONGLONG kTolerance = 3000000;  // 0.3 bytes in 1e-7 bytes
    EMIdealTotal m_ideal;
    LONGLONG m_block = 1;
    DWORD m_nominal = 1;
    LONGLONG m_emitted = 0;
};

// The ideal cumulative byte count rounded to the nearest byte and down to whole blocks, with at
// least one block per chunk.
class EMRoundingChunkSizer {
public:
    bool Init(REFERENCE_TIME chunkDuration, DWORD bytesPerSecond, DWORD blockAlign);
    LONG Next();
    LONGLONG Emitted() const { return m_emitted; }
    const EMIdealTotal& Ideal() const { return m_ideal; }

private:
    EMIdealTotal m_ideal;
    LONGLONG m_block = 1;
    LONGLONG m_emitted = 0;
};
