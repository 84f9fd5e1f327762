// A plug-in with two functions. Greet prints who it greets and how often the entry point ran.
#include <stagewire/dlr_plugin.h>

#include <cstdio>

// Hands the host a static table of two function records; the host then calls back through them,
// passing pointers to the parameter values in the order the records declare.
static int entryCalls = 0;

static void Greet(void** values, ScriptLine_t*, BASEOBJECT*, int32_t phase) {
  const KQString* who = static_cast<KQString*>(values[0]);
  if (phase == 0 && who && who->Text) std::printf("Greet: %s, entry point called %d times\n", who->Text, entryCalls);
}

// Writes the sum back into the first value: From 5 and Step 2 leave From at 7.
static void Count(void** values, ScriptLine_t*, BASEOBJECT*, int32_t) {
  *static_cast<int32_t*>(values[0]) += *static_cast<int32_t*>(values[1]);
}

// Static, so the pointer handed out stays valid after the entry point returns.
static DLRFunction_t functions[2];

unsigned long GetFunctionList(void** list, long* count) {
  // The post-increment counts every call, but only the first fills the records; later calls return
  // the same table untouched.
  if (entryCalls++ == 0) {
    functions[0].Name = "Greet";
    functions[0].ParamCount = 1;
    functions[0].ParamNames[0] = "Who";
    functions[0].ParamTypes[0] = PARAM_STRING;
    functions[0].Callback = Greet;
    functions[1].Name = "Count";
    functions[1].ParamCount = 2;
    functions[1].ParamNames[0] = "From";
    functions[1].ParamNames[1] = "Step";
    functions[1].ParamTypes[0] = PARAM_WORD2;
    functions[1].ParamTypes[1] = PARAM_WORD2;
    functions[1].Callback = Count;
  }
  *list = functions;
  *count = 2;
  return 0;
}
