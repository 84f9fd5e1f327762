// Blink.DLR: Blink (On: COLORF, Off: COLORB, Frames: PT2D, Enabled: byte)
// shows the object in On for Frames.x calls, then in Off (bytes 0 to 255 read as 0 to 1) for
// Frames.y calls, over and over, while Enabled is not 0. Objects without a colour are left alone.
#include <platform/engine.h>
#include <stagewire/dlr_plugin.h>

#include "describe.h"

static uint32_t Frames(int32_t n) { return n > 0 ? static_cast<uint32_t>(n) : 0u; }

static void Blink(void** values, ScriptLine_t* line, BASEOBJECT* object, int32_t phase) {
  if (phase == 2 || !line || !values[0] || !values[1] || !values[2] || !values[3]) return;
  OBJECT* shown = dynamic_cast<OBJECT*>(object);
  if (phase == 0) line->UserData = 0;
  uint32_t calls = line->UserData++;
  if (!shown || *static_cast<uint8_t*>(values[3]) == 0) return;
  const PT2D& frames = *static_cast<PT2D*>(values[2]);
  // 64-bit so that two large counts cannot wrap to a short cycle.
  uint64_t cycle = uint64_t{Frames(frames.x)} + Frames(frames.y);
  bool lit = cycle == 0 || calls % cycle < Frames(frames.x);
  if (lit) {
    shown->Color = *static_cast<COLORF*>(values[0]);
  } else {
    const COLORB& off = *static_cast<COLORB*>(values[1]);
    shown->Color.r = off.r / 255.0f;
    shown->Color.g = off.g / 255.0f;
    shown->Color.b = off.b / 255.0f;
    shown->Color.a = off.a / 255.0f;
  }
}

static DLRFunction_t functions[1];

unsigned long GetFunctionList(void** list, long* count) {
  if (!functions[0].Callback) {
    Describe(functions[0], "Blink", Blink);
    AddParam(functions[0], "On", PARAM_COLORF);
    AddParam(functions[0], "Off", PARAM_COLORB);
    AddParam(functions[0], "Frames", PARAM_PT2D);
    AddParam(functions[0], "Enabled", PARAM_BYTE7);
  }
  *list = functions;
  *count = 1;
  return 0;
}
