// A plug-in with no functions.
#include <stagewire/dlr_plugin.h>

#include "load_marker.h"

static LoadMarker marker('E');

unsigned long GetFunctionList(void** list, long* count) {
  *list = nullptr;
  *count = 0;
  return 0;
}
