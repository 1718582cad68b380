// Our DirectShow base classes: one include for all of them.
#pragma once

#include <platform/dshow.h>
#include <strmbase/CAMEvent.h>
#include <strmbase/CAutoLock.h>
#include <strmbase/CBaseAllocator.h>
#include <strmbase/CBaseFilter.h>
#include <strmbase/CBaseInputPin.h>
#include <strmbase/CBaseObject.h>
#include <strmbase/CBaseOutputPin.h>
#include <strmbase/CBasePin.h>
#include <strmbase/CClassFactory.h>
#include <strmbase/CCritSec.h>
#include <strmbase/CEnumMediaTypes.h>
#include <strmbase/CEnumPins.h>
#include <strmbase/CFactoryTemplate.h>
#include <strmbase/CMediaSample.h>
#include <strmbase/CMediaType.h>
#include <strmbase/CMemAllocator.h>
#include <strmbase/CPersistStream.h>
#include <strmbase/CRefTime.h>
#include <strmbase/CUnknown.h>
#include <strmbase/FilterRegistration.h>
#include <strmbase/FilterSetup.h>
#include <strmbase/INonDelegatingUnknown.h>
#include <strmbase/MediaTypeFunctions.h>
#include <strmbase/ModuleEntry.h>
#include <strmbase/StrmbaseMacros.h>
#if __has_include(<strmbase/CBasePropertyPage.h>)
#include <strmbase/CBasePropertyPage.h>
#endif
