// Say.DLR: Say (Text: string) prints "<object>: <Text>" when its line first runs and
// "<object>: done" when a line that ran ends.
#include <platform/engine.h>
#include <stagewire/dlr_plugin.h>

#include <cstdio>

#include "describe.h"

static void Say(void** values, ScriptLine_t* line, BASEOBJECT* object, int32_t phase) {
  if (phase == 1 || !values[0] || !line) return;
  // A line that never ran says nothing when it ends; UserData marks that it has spoken.
  if (phase == 0) line->UserData = 1;
  else if (line->UserData != 1) return;
  const char* who = object ? object->Name : "";
  const KQString& text = *static_cast<KQString*>(values[0]);
  if (phase == 0)
    std::printf("%.128s: %s\n", who, text.Text ? text.Text : "");
  else
    std::printf("%.128s: done\n", who);
  std::fflush(stdout);  // keeps the lines in step with the host's own output
}

static DLRFunction_t functions[1];

unsigned long GetFunctionList(void** list, long* count) {
  if (!functions[0].Callback) {
    Describe(functions[0], "Say", Say);
    AddParam(functions[0], "Text", PARAM_STRING);
  }
  *list = functions;
  *count = 1;
  return 0;
}
