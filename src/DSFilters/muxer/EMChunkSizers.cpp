/*
 * Turns an ideal byte count per chunk, which is rarely whole, into chunks of whole blocks whose
 * sum follows the ideal. Each Next steps the ideal total and compares it with m_emitted, so an
 * error in one chunk is made up in later ones. Init must succeed before the first Next.
 */
#include <muxer/EMChunkSizers.h>

bool EMToleranceChunkSizer::Init(REFERENCE_TIME chunkDuration, DWORD bytesPerSecond, DWORD blockAlign) {
    m_block = blockAlign ? blockAlign : 1;
    m_emitted = 0;
    if (!m_ideal.Set(chunkDuration, bytesPerSecond)) return false;
    LONGLONG nominal = m_ideal.PerChunkRounded();
    if (nominal <= m_block) {
        nominal = m_block;
    } else if (m_block > 1) {
        // Rounds up to whole blocks: 1001 bytes with blocks of 4 become 1004.
        nominal = (nominal + m_block - 1) / m_block * m_block;
    }
    if (nominal + m_block >= 0x7FFFFFFFLL) return false;
    m_nominal = DWORD(nominal);
    return true;
}

LONG EMToleranceChunkSizer::Next() {
    m_ideal.Step();
    LONGLONG n = m_nominal;
    m_emitted += n;
    LONGLONG d = m_ideal.ExcessOver(m_emitted);
    // The nominal size holds until the drift passes the tolerance; only then are blocks added or
    // removed.
    if (d > kTolerance) {
        while (d > kTolerance) {
            n += m_block;
            m_emitted += m_block;
            d = m_ideal.ExcessOver(m_emitted);
        }
    } else if (d < -kTolerance) {
        // Never below one block: when a chunk duration holds less than a block, every chunk is
        // one block and the emitted total runs ahead of the ideal instead of cutting empty chunks.
        while (d < -kTolerance && n - m_block >= m_block) {
            n -= m_block;
            m_emitted -= m_block;
            d = m_ideal.ExcessOver(m_emitted);
        }
    }
    return LONG(n);
}

bool EMRoundingChunkSizer::Init(REFERENCE_TIME chunkDuration, DWORD bytesPerSecond, DWORD blockAlign) {
    m_block = blockAlign ? blockAlign : 1;
    m_emitted = 0;
    return m_ideal.Set(chunkDuration, bytesPerSecond) && m_ideal.PerChunkRounded() + m_block < 0x7FFFFFFFLL;
}

LONG EMRoundingChunkSizer::Next() {
    m_ideal.Step();
    const LONGLONG d = m_ideal.Rounded() - m_emitted;
    // With blocks of 4, a gap of 1003 yields 1000, and the missing 3 stay in the next difference.
    const LONGLONG n = d < m_block ? m_block : d - d % m_block;
    m_emitted += n;
    return LONG(n);
}
