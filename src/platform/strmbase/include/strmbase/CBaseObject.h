// Counts the live objects of the module, so that DllCanUnloadNow knows when nothing is left.
#pragma once

#include <platform/wintypes.h>

class CBaseObject {
public:
    // name is for debugging only and is not kept.
    explicit CBaseObject(LPCTSTR name);
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;
    virtual ~CBaseObject();

    // Objects of the module alive now.
    static LONG ObjectsActive();
};
