// Motion.DLR: functions that move an object.
//   Spin  (Step: PT3D, Every: 32-bit integer)  adds Step to the object's triple every Every calls
//   Bob   (Path: 24 bytes, two PT3DF from and to; Period: float; Wave: VECTOR)
//         goes from one end of Path to the other and back in Period calls, bobbing along
//         Wave's x, y, z by up to Wave's w
//   Orbit (Center: PT3DF, Radius: PT2DF, Period: float)
//         circles Center in the x-z plane, Radius.x across and Radius.y deep, once per Period calls
// Each line counts its calls in its UserData word.
#include <platform/engine.h>
#include <stagewire/dlr_plugin.h>

#include <cmath>
#include <cstring>

#include "describe.h"

static const float TwoPi = 6.2831853f;

// The fraction of a cycle of `period` calls reached after `calls` calls, in [0, 1); 0 when the
// period is not a positive number.
static float CyclePhase(uint32_t calls, float period) {
  if (!(period > 0.0f) || !std::isfinite(period)) return 0.0f;
  float turns = static_cast<float>(calls) / period;
  return turns - std::floor(turns);
}

static uint32_t CountCall(ScriptLine_t* line, int32_t phase) {
  if (phase == 0) line->UserData = 0;
  return line->UserData++;
}

// Angles wrap around instead of overflowing.
static long AddWrapped(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

static void Spin(void** values, ScriptLine_t* line, BASEOBJECT* object, int32_t phase) {
  if (phase == 2 || !line || !object || !values[0] || !values[1]) return;
  const PT3D& step = *static_cast<PT3D*>(values[0]);
  int32_t every = *static_cast<int32_t*>(values[1]);
  uint32_t calls = CountCall(line, phase);
  if (every > 1 && calls % static_cast<uint32_t>(every) != 0) return;
  object->SetTriple(AddWrapped(object->Triple.x, step.x), AddWrapped(object->Triple.y, step.y),
                    AddWrapped(object->Triple.z, step.z));
}

static void Bob(void** values, ScriptLine_t* line, BASEOBJECT* object, int32_t phase) {
  if (phase == 2 || !line || !object || !values[0] || !values[1] || !values[2]) return;
  float path[6];  // from x, y, z, then to x, y, z
  std::memcpy(path, values[0], sizeof path);
  float period = *static_cast<float*>(values[1]);
  const VECTOR& wave = *static_cast<VECTOR*>(values[2]);
  float f = CyclePhase(CountCall(line, phase), period);
  float t = f < 0.5f ? 2.0f * f : 2.0f - 2.0f * f;  // there and back
  float lift = wave.w * std::sin(TwoPi * 2.0f * f);
  object->SetPositionXYZ(path[0] + (path[3] - path[0]) * t + wave.x * lift,
                         path[1] + (path[4] - path[1]) * t + wave.y * lift,
                         path[2] + (path[5] - path[2]) * t + wave.z * lift);
}

static void Orbit(void** values, ScriptLine_t* line, BASEOBJECT* object, int32_t phase) {
  if (phase == 2 || !line || !object || !values[0] || !values[1] || !values[2]) return;
  const PT3DF& center = *static_cast<PT3DF*>(values[0]);
  const PT2DF& radius = *static_cast<PT2DF*>(values[1]);
  float a = TwoPi * CyclePhase(CountCall(line, phase), *static_cast<float*>(values[2]));
  object->SetPositionXYZ(center.x + radius.x * std::cos(a), center.y, center.z + radius.y * std::sin(a));
}

static DLRFunction_t functions[3];

unsigned long GetFunctionList(void** list, long* count) {
  if (!functions[0].Callback) {
    Describe(functions[0], "Spin", Spin);
    AddParam(functions[0], "Step", PARAM_PT3D);
    AddParam(functions[0], "Every", PARAM_WORD2);
    Describe(functions[1], "Bob", Bob);
    AddParam(functions[1], "Path", PARAM_BLOCK20);
    AddParam(functions[1], "Period", PARAM_WORD6);
    AddParam(functions[1], "Wave", PARAM_VECTOR);
    Describe(functions[2], "Orbit", Orbit);
    AddParam(functions[2], "Center", PARAM_PT3DF);
    AddParam(functions[2], "Radius", PARAM_PT2DF);
    AddParam(functions[2], "Period", PARAM_WORD6);
  }
  *list = functions;
  *count = 3;
  return 0;
}
