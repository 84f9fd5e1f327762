// A plug-in whose file name has a lower-case extension; one function, Ripple.
#include <stagewire/dlr_plugin.h>

#include "load_marker.h"

static LoadMarker marker('L');

static void Ripple(void**, ScriptLine_t*, BASEOBJECT*, int32_t) {}

static DLRFunction_t functions[1];

unsigned long GetFunctionList(void** list, long* count) {
  if (!functions[0].Callback) {
    functions[0].Name = "Ripple";
    functions[0].Callback = Ripple;
  }
  *list = functions;
  *count = 1;
  return 0;
}
