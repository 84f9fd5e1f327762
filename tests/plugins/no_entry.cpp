// A library that exports no entry point: it loads, but is not a plug-in.
#include <platform/export.h>

#include "load_marker.h"

static LoadMarker marker('N');

DLR_API int NotTheEntryPoint() { return 1; }
