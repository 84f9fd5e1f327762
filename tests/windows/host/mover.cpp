// Mover.DLR: Move (Step: PT3DF, Turn: PT3D) moves the object by Step and turns it by Turn on each
// run, through the engine's own virtual operations rather than by writing its fields.
#include <platform/engine.h>
#include <stagewire/dlr_plugin.h>

static void Move(void** values, ScriptLine_t*, BASEOBJECT* object, int32_t phase) {
  if (phase == 2 || !object || !values[0] || !values[1]) return;
  const PT3DF& step = *static_cast<PT3DF*>(values[0]);
  const PT3D& turn = *static_cast<PT3D*>(values[1]);
  object->SetPositionXYZ(object->Position.x + step.x, object->Position.y + step.y, object->Position.z + step.z);
  object->SetTriple(object->Triple.x + turn.x, object->Triple.y + turn.y, object->Triple.z + turn.z);
}

static DLRFunction_t functions[1];

unsigned long GetFunctionList(void** list, long* count) {
  DLRFunction_t& f = functions[0];
  f.Name = "Move";
  f.ParamNames[0] = "Step";
  f.ParamTypes[0] = PARAM_PT3DF;
  f.ParamNames[1] = "Turn";
  f.ParamTypes[1] = PARAM_PT3D;
  f.ParamCount = 2;
  f.Callback = Move;
  *list = functions;
  *count = 1;
  return 0;
}
