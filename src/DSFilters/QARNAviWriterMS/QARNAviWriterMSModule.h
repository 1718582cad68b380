// The memory copy and fill routines the module selects once when it is loaded.
#pragma once

#include <cstddef>

struct QARNMemoryRoutines {
    void* (*copy)(void*, const void*, size_t);
    void* (*fill)(void*, int, size_t);
};

const QARNMemoryRoutines& QARNGetMemoryRoutines() noexcept;
