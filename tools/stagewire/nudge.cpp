// Nudge.DLR, a fixture of the tool's watch test: Nudge (no parameters) adds NUDGE_STEP to the
// object's triple x on every run. Built twice with different steps, so that replacing one build
// by the other shows in what the scripts change.
#include <platform/engine.h>
#include <stagewire/dlr_plugin.h>

static void Nudge(void**, ScriptLine_t*, BASEOBJECT* object, int32_t phase) {
  if (phase == 2 || !object) return;
  object->SetTriple(object->Triple.x + NUDGE_STEP, object->Triple.y, object->Triple.z);
}

static DLRFunction_t functions[1];

unsigned long GetFunctionList(void** list, long* count) {
  if (!functions[0].Callback) {
    functions[0].Name = "Nudge";
    functions[0].ParamCount = 0;
    functions[0].Callback = Nudge;
  }
  *list = functions;
  *count = 1;
  return 0;
}
