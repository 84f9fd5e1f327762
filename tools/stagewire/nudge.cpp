// Nudge.DLR, a fixture of the tool's tests: Nudge (Count: 32-bit integer) adds NUDGE_STEP to the
// object's triple x and to its own Count on every run. Built twice with different steps, so that
// replacing one build by the other shows in what the scripts change.
#include <platform/engine.h>
#include <stagewire/dlr_plugin.h>

static void Nudge(void** values, ScriptLine_t*, BASEOBJECT* object, int32_t phase) {
  if (phase == 2 || !object || !values[0]) return;
  object->SetTriple(object->Triple.x + NUDGE_STEP, object->Triple.y, object->Triple.z);
  *static_cast<int32_t*>(values[0]) += NUDGE_STEP;
}

static DLRFunction_t functions[1];

unsigned long GetFunctionList(void** list, long* count) {
  if (!functions[0].Callback) {
    functions[0].Name = "Nudge";
    functions[0].ParamCount = 1;
    functions[0].ParamNames[0] = "Count";
    functions[0].ParamTypes[0] = PARAM_WORD2;
    functions[0].Values[0] = nullptr;
    functions[0].Callback = Nudge;
  }
  *list = functions;
  *count = 1;
  return 0;
}
