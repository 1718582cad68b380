// The Win32 subset the system uses: one include for all of it.
#pragma once

#include <platform/wintypes.h>
#include <platform/unknwn.h>
#include <platform/handles.h>

#include <platform/winbase.h>
#if __has_include(<platform/files.h>)
#include <platform/files.h>
#endif
#if __has_include(<platform/kernel.h>)
#include <platform/kernel.h>
#endif
#if __has_include(<platform/module.h>)
#include <platform/module.h>
#endif
#if __has_include(<platform/registry.h>)
#include <platform/registry.h>
#endif
#if __has_include(<platform/version.h>)
#include <platform/version.h>
#endif
#if __has_include(<platform/resources.h>)
#include <platform/resources.h>
#endif
#if __has_include(<platform/dialogs.h>)
#include <platform/dialogs.h>
#endif
