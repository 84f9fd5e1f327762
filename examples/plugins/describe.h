// Filling in a plug-in's function records, shared by the example plug-ins.
#pragma once
#include <stagewire/dlr_plugin.h>

// Starts a record: its name and routine, no parameters yet.
static inline void Describe(DLRFunction_t& f, const char* name, DLRCallback_t callback) {
  f.Name = name;
  f.Callback = callback;
  f.ParamCount = 0;
}

// Appends a parameter. A script line makes its own storage for every type used here, so the
// record's template pointer stays null.
static inline void AddParam(DLRFunction_t& f, const char* name, int32_t type) {
  uint8_t i = f.ParamCount++;
  f.ParamNames[i] = name;
  f.ParamTypes[i] = type;
  f.Values[i] = nullptr;
  f.ParamExtra1[i] = f.ParamExtra2[i] = f.ParamExtra3[i] = 0;
}
