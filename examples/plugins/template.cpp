// Template.DLR: a starting point for a plug-in function library. Copy this file, rename the
// function and its parameters, and build it with stagewire_add_plugin (see docs/plugins.md):
//
//   find_package(Stagewire REQUIRED)
//   stagewire_add_plugin(Template SOURCES template.cpp)
//   target_link_libraries(Template PRIVATE Platform::3VAD Stagewire::stagewire)
//
// It has one function, Drift, with a parameter of each common kind:
//   Runs    PARAM_WORD2   32-bit integer: runs before the line removes itself; 0 or less: no end
//   Speed   PARAM_WORD6   32-bit float: how much of Step each run applies
//   Enabled PARAM_BYTE7   1-byte flag: 0 makes a run do nothing (and not count)
//   Step    PARAM_PT3DF   three floats added to the object's position per run, times Speed
//   Turn    PARAM_PT3D    three 32-bit integers added to the object's triple per run (wrapping)
//   Tint    PARAM_COLORF  four floats the object takes as its colour on the first run
//   Label   PARAM_STRING  text printed when the line starts and when it ends
// A script block stores each of them (the flag only in blocks of versions above 1.1), so scenes
// and script files can hold Drift lines with their values.
//
// What a function may do during its call:
// - read and change its values (values[i] is the line's own storage; a change is kept, and a
//   later SaveScript writes it);
// - keep its own state in line->UserData (here: the runs so far);
// - add lines to its own object with AddScriptLine (a line added during the walk runs in the
//   same walk) and delete lines of it with DelScriptLine, its own line included. After deleting
//   its own line it must return without touching `line` or `values` again: the slot now holds
//   the next line, and its values are released once the walk is over.
// It must not release the plug-in libraries (FreeAllDLR) or the object itself.
#include <platform/engine.h>
#include <stagewire/dlr_plugin.h>
#include <stagewire/script_lines.h>

#include <cstdio>

// The index of `line` in the object's table, or -1.
static long IndexOf(BASEOBJECT* object, const ScriptLine_t* line) {
  ScriptTable_t* table = object->ScriptTable;
  if (!table) return -1;
  for (long i = 0; i < table->LineCount && i < 16; i++)
    if (&table->Lines[i] == line) return i;
  return -1;
}

// Angles wrap around instead of overflowing.
static long AddWrapped(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

static void Drift(void** values, ScriptLine_t* line, BASEOBJECT* object, int32_t phase) {
  if (!line || !object) return;
  for (int i = 0; i < 7; i++)
    if (!values[i]) return;
  int32_t runs = *static_cast<int32_t*>(values[0]);
  float speed = *static_cast<float*>(values[1]);
  uint8_t enabled = *static_cast<uint8_t*>(values[2]);
  const PT3DF& step = *static_cast<PT3DF*>(values[3]);
  const PT3D& turn = *static_cast<PT3D*>(values[4]);
  const COLORF& tint = *static_cast<COLORF*>(values[5]);
  const KQString& label = *static_cast<KQString*>(values[6]);
  const char* name = label.Text ? label.Text : "";

  // Phase 2 comes once, when the line is deleted (by the host, a scene clear, or the line itself).
  if (phase == 2) {
    std::printf("%s: ended after %u runs\n", name, static_cast<unsigned>(line->UserData));
    std::fflush(stdout);
    return;
  }
  if (phase == 0) {
    line->UserData = 0;
    std::printf("%s: started\n", name);
    std::fflush(stdout);
    // Lights, cameras and actors are OBJECTs too; a path is a BASEOBJECT alone and has no colour.
    if (object->Type != ENGINE_PATH) static_cast<OBJECT*>(object)->Color = tint;
  }
  if (!enabled) return;

  object->SetPositionXYZ(object->Position.x + step.x * speed, object->Position.y + step.y * speed,
                         object->Position.z + step.z * speed);
  object->SetTriple(AddWrapped(object->Triple.x, turn.x), AddWrapped(object->Triple.y, turn.y),
                    AddWrapped(object->Triple.z, turn.z));
  line->UserData++;

  // Done: the line removes itself. DelScriptLine takes an OBJECT; a path's line is left to run on.
  if (runs > 0 && line->UserData >= static_cast<uint32_t>(runs) && object->Type != ENGINE_PATH) {
    long index = IndexOf(object, line);
    if (index >= 0) DelScriptLine(static_cast<OBJECT*>(object), index);  // calls Drift with phase 2
  }
}

// The records stay in static storage: Stagewire reads them until FreeAllDLR.
static DLRFunction_t functions[1];

static void AddParam(DLRFunction_t& f, const char* name, int32_t type) {
  uint8_t i = f.ParamCount++;
  f.ParamNames[i] = name;  // KQString assignment: Stagewire copies and releases it the same way
  f.ParamTypes[i] = type;
  f.Values[i] = nullptr;   // every type used here gets storage of the line's own
  f.ParamExtra1[i] = f.ParamExtra2[i] = f.ParamExtra3[i] = 0;
}

// The entry point: exactly this signature, at namespace scope, not extern "C".
unsigned long GetFunctionList(void** list, long* count) {
  if (!functions[0].Callback) {  // fill the records once; they must not change afterwards
    DLRFunction_t& f = functions[0];
    f.Name = "Drift";
    f.ParamCount = 0;
    AddParam(f, "Runs", PARAM_WORD2);
    AddParam(f, "Speed", PARAM_WORD6);
    AddParam(f, "Enabled", PARAM_BYTE7);
    AddParam(f, "Step", PARAM_PT3DF);
    AddParam(f, "Turn", PARAM_PT3D);
    AddParam(f, "Tint", PARAM_COLORF);
    AddParam(f, "Label", PARAM_STRING);
    f.Callback = Drift;
  }
  *list = functions;
  *count = 1;
  return 0;
}
