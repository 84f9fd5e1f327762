// Loads the plug-ins of the current directory, lists the functions of Hello.DLR, and runs the
// template plug-in's Drift on four objects. Prints the versions its headers were made for.
#include <fluxpaint/animated_texture.h>
#include <fluxpaint/version.h>
#include <platform/engine.h>
#include <stagewire/plugins.h>
#include <stagewire/scenes.h>
#include <stagewire/script_lines.h>
#include <stagewire/version.h>

#include <cstdio>

static void Show(const OBJECT& o) {
  std::printf("  %s: position %g %g %g  triple %d %d %d  colour %g %g %g %g  lines %d\n", o.Name, o.Position.x,
              o.Position.y, o.Position.z, o.Triple.x, o.Triple.y, o.Triple.z, o.Color.r, o.Color.g, o.Color.b,
              o.Color.a, o.ScriptTable ? o.ScriptTable->LineCount : -1);
}

// A Drift line on the object with the given values.
static bool AddDrift(OBJECT& o, DLRFunction_t* drift, int32_t runs, float speed, uint8_t enabled) {
  if (AddScriptLine(&o, drift, (char*)"Template") != 0) return false;
  PT3DF step;
  step.x = 2, step.y = 4, step.z = -6;
  PT3D turn;
  turn.x = 0, turn.y = 15, turn.z = 0;
  COLORF tint;
  tint.r = 1, tint.g = 0.5f, tint.b = 0.25f, tint.a = 1;
  SetScriptLine(&o, (char*)"Drift", (char*)"Runs", &runs);
  SetScriptLine(&o, (char*)"Drift", (char*)"Speed", &speed);
  SetScriptLine(&o, (char*)"Drift", (char*)"Enabled", &enabled);
  SetScriptLine(&o, (char*)"Drift", (char*)"Step", &step);
  SetScriptLine(&o, (char*)"Drift", (char*)"Turn", &turn);
  SetScriptLine(&o, (char*)"Drift", (char*)"Tint", &tint);
  SetScriptLine(&o, (char*)"Drift", (char*)"Label", o.Name);
  return true;
}

int main() {
  std::printf("versions: fluxpaint %s (%d.%d.%d), stagewire %s (%d.%d.%d)\n", FLUXPAINT_VERSION_STRING,
              FLUXPAINT_VERSION_MAJOR, FLUXPAINT_VERSION_MINOR, FLUXPAINT_VERSION_PATCH, STAGEWIRE_VERSION_STRING,
              STAGEWIRE_VERSION_MAJOR, STAGEWIRE_VERSION_MINOR, STAGEWIRE_VERSION_PATCH);
  InitAnimatedTextures(565);
  std::printf("LoadDLRs: %lu\n", LoadDLRs());

  // LoadDLRs keeps the records to itself; loading the file once more hands them out.
  DLRFunction_t* functions = nullptr;
  long count = 0;
  if (unsigned long r = LoadDLR("Hello.DLR", &functions, &count)) {
    std::fprintf(stderr, "host: Hello.DLR: LoadDLR failed with %lu\n", r);
    return 1;
  }
  std::printf("Hello: %ld functions\n", count);
  for (long i = 0; i < count; i++) {
    const DLRFunction_t& f = functions[i];
    std::printf("  %s(", f.Name.Text);
    for (int j = 0; j < f.ParamCount; j++)
      std::printf("%s%s:%d", j ? ", " : "", f.ParamNames[j].Text, static_cast<int>(f.ParamTypes[j]));
    std::printf(")\n");
  }

  KQString who("consumer");
  void* values[1] = {&who};
  functions[0].Callback(values, nullptr, nullptr, 0);

  DLRFunction_t* drift = nullptr;
  if (unsigned long r = LoadDLR("Template.DLR", &drift, &count)) {
    std::fprintf(stderr, "host: Template.DLR: LoadDLR failed with %lu\n", r);
    return 1;
  }
  // Objects of the engine's world, so that ClearScene ends their lines and releases them.
  // "ball" holds a line of Hello's Count before its Drift line, which runs three times and then
  // removes itself; "drop" removes its only line after one run; "spin" has no end and is ended by
  // the host; "idle" is disabled and ended with the scene.
  ClearScene();
  OBJECT* ball = World->AddObject(0, (char*)"ball", nullptr, nullptr, 0);
  OBJECT* spin = World->AddObject(0, (char*)"spin", nullptr, nullptr, 0);
  OBJECT* idle = World->AddObject(0, (char*)"idle", nullptr, nullptr, 0);
  OBJECT* drop = World->AddObject(0, (char*)"drop", nullptr, nullptr, 0);
  if (!ball || !spin || !idle || !drop || count != 1 || AddScriptLine(ball, &functions[1], (char*)"Hello") != 0 ||
      !AddDrift(*ball, drift, 3, 0.5f, 1) || !AddDrift(*spin, drift, 0, 1.0f, 1) ||
      !AddDrift(*idle, drift, 1, 1.0f, 0) || !AddDrift(*drop, drift, 1, 1.0f, 1)) {
    std::fprintf(stderr, "host: cannot add the script lines\n");
    return 1;
  }
  OBJECT* objects[4] = {ball, spin, idle, drop};
  for (int call = 1; call <= 4; call++) {
    std::printf("call %d\n", call);
    for (OBJECT* o : objects) ScriptBrain(o);
    for (OBJECT* o : objects) Show(*o);
  }
  DelScriptLine(spin, 0);
  Show(*spin);
  ClearScene();  // every line left gets its phase-2 call; only then may the plug-ins go
  FreeAllDLR();
  return 0;
}
