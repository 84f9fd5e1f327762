// Two functions: Add (adds its 4-byte parameter "Step" to the 4-byte "Total") and Second, which
// has no parameters. The tests check the records as the loader hands them over.
#include <stagewire/dlr_plugin.h>

#include "load_marker.h"

static LoadMarker marker('P');

static void Add(void** values, ScriptLine_t*, BASEOBJECT*, int32_t) {
  *static_cast<int32_t*>(values[1]) += *static_cast<int32_t*>(values[0]);
}

static void Second(void**, ScriptLine_t* line, BASEOBJECT*, int32_t phase) {
  if (line) line->UserData = static_cast<uint32_t>(100 + phase);
}

static DLRFunction_t functions[2];

unsigned long GetFunctionList(void** list, long* count) {
  if (!functions[0].Callback) {
    DLRFunction_t& add = functions[0];
    add.Info1 = 0x1234;
    add.Info2 = 0x5678;
    add.Name = "Add";
    add.ParamCount = 2;
    add.ParamNames[0] = "Step";
    add.ParamNames[1] = "Total";
    add.ParamTypes[0] = PARAM_WORD2;
    add.ParamTypes[1] = PARAM_WORD2;
    add.ExtraText = "adds Step to Total";
    add.Callback = Add;
    functions[1].Name = "Second";
    functions[1].Callback = Second;
  }
  *list = functions;
  *count = 2;
  return 0;
}
