// The in-process server that the activation tests register and load.
#pragma once

#include <platform/com.h>

// {5B0C1A8E-3F7D-4C52-9E61-2A4B8D0F7C13}
QARN_DEFINE_GUID(CLSID_QarnTestObject, 0x5B0C1A8E, 0x3F7D, 0x4C52, 0x9E, 0x61, 0x2A, 0x4B, 0x8D, 0x0F, 0x7C, 0x13);

// What the test asks the loaded server (plain C exports, found with GetProcAddress).
typedef LONG (*TestServerLiveObjectsProc)();
