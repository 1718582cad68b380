// The base classes under the include name DirectShow filter code is used to.
#pragma once

#include <strmbase/strmbase.h>
