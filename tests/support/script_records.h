// Function records built inside a test, entered in the library table as if a plug-in had
// handed them over, and a log of the calls their callbacks receive.
#pragma once
#include <stagewire/plugins.h>
#include <stagewire/script_lines.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"

namespace support {

struct ScriptCall {
  std::string function;  // the Name of the line's record
  void** values;
  ScriptLine_t* line;
  BASEOBJECT* object;
  int32_t phase;
  int32_t state;  // the line's State during the call
};

inline std::vector<ScriptCall>& ScriptCalls() {
  static std::vector<ScriptCall> calls;
  return calls;
}

inline void RecordCall(void** values, ScriptLine_t* line, BASEOBJECT* object, int32_t phase) {
  const DLRFunction_t* f = static_cast<const DLRFunction_t*>(line->Target);
  ScriptCalls().push_back({f->Name.Text ? f->Name.Text : "", values, line, object, phase, line->State});
}

// Template value storage that the "library" owns; a line keeps these pointers for the slots
// where it creates nothing.
inline void* LibrarySlot(int i) {
  static uint32_t slots[32];
  return &slots[i];
}

// A record named `name` with one parameter per entry of `params` (name, type code).
inline DLRFunction_t MakeFunction(const char* name, std::vector<std::pair<const char*, int32_t>> params = {},
                                  DLRCallback_t callback = RecordCall) {
  DLRFunction_t f{};
  f.Name = name;
  for (int i = 0; i < 32; i++) f.Values[i] = LibrarySlot(i);
  for (size_t i = 0; i < params.size(); i++) {
    f.ParamNames[i] = params[i].first;
    f.ParamTypes[i] = params[i].second;
  }
  f.ParamCount = static_cast<uint8_t>(params.size());
  f.Callback = callback;
  return f;
}

// Enters `functions` in the library table under `name`, after the libraries already entered.
inline void EnterLibrary(const char* name, std::vector<DLRFunction_t>& functions) {
  DLRLibrary_t& lib = DLRTable[DLRCount++];
  lib.FunctionCount = static_cast<int32_t>(functions.size());
  lib.Module = nullptr;
  lib.Functions = functions.data();
  std::memset(lib.Name, 0, sizeof lib.Name);
  std::strncpy(lib.Name, name, sizeof lib.Name - 1);
}

inline DLRFunction_t* LineFunction(BASEOBJECT& object, int index) {
  return static_cast<DLRFunction_t*>(object.ScriptTable->Lines[index].Target);
}

inline ScriptFunction_t* LineRecord(BASEOBJECT& object, int index) {
  return static_cast<ScriptFunction_t*>(object.ScriptTable->Lines[index].Target);
}

template <class T>
T& LineValue(BASEOBJECT& object, int line, int param) {
  return *static_cast<T*>(LineFunction(object, line)->Values[param]);
}

inline std::string LineText(BASEOBJECT& object, int line, int param) {
  const KQString& s = LineValue<KQString>(object, line, param);
  return s.Text ? std::string(s.Text, static_cast<size_t>(s.Len)) : std::string();
}

// Little-endian bytes of a script block, built field by field.
struct Bytes {
  std::string data;
  Bytes& I32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; i++) data.push_back(static_cast<char>(u >> (8 * i)));
    return *this;
  }
  Bytes& F32(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return I32(static_cast<int32_t>(u));
  }
  Bytes& U8(uint8_t v) {
    data.push_back(static_cast<char>(v));
    return *this;
  }
  Bytes& Str(const std::string& s) {
    data += s;
    data.push_back(0);
    return *this;
  }
  Bytes& Raw(const std::string& s) {
    data += s;
    return *this;
  }
};

// Resets the library table and the call log around each test, and ends every line of the
// objects a test registers, so nothing outlives the records it was copied from.
class ScriptTest : public testing::Test {
 protected:
  void SetUp() override {
    DLRCount = 0;
    ScriptCalls().clear();
  }
  void TearDown() override {
    for (BASEOBJECT* o : owned_) EndScriptTable(o);
    DLRCount = 0;
    ScriptCalls().clear();
  }
  OBJECT& Object() {
    objects_.emplace_back(new OBJECT);
    owned_.push_back(objects_.back().get());
    return *objects_.back();
  }
  std::vector<int32_t> Phases(const std::string& function) const {
    std::vector<int32_t> out;
    for (const ScriptCall& c : ScriptCalls())
      if (c.function == function) out.push_back(c.phase);
    return out;
  }

 private:
  std::vector<std::unique_ptr<OBJECT>> objects_;
  std::vector<BASEOBJECT*> owned_;
};

}  // namespace support
