// Small helpers that DirectShow base class code is written with.
#pragma once

#include <platform/dshow.h>
#include <platform/result.h>

// Returns ret from the calling function when p is null.
#define CheckPointer(p, ret)              \
    do {                                  \
        if ((p) == nullptr) return (ret); \
    } while (0)

// Pointer validation is a debugging aid of the original library; here the checks above suffice.
#define ValidateReadPtr(p, cb) ((void)0)
#define ValidateWritePtr(p, cb) ((void)0)
#define ValidateReadWritePtr(p, cb) ((void)0)

// Object names are for debugging only.
#define NAME(x) (x)

#ifndef NUMELMS
#define NUMELMS(a) (sizeof(a) / sizeof((a)[0]))
#endif
