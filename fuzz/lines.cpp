// Script lines under a sequence of operations read from the input: adding function and
// instruction lines, setting parameters, deleting lines, running and ending tables, on two
// objects. The "Meddle" function changes its own object's lines while it runs, as its "op"
// parameter says, so deletions and table ends during a walk and the deferred frees are reached.
// AddressSanitizer checks every release; the harness checks that no line runs phase 1 before
// its phase 0.
#include <stagewire/script_lines.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

DLRFunction_t g_meddle, g_quiet;
OBJECT* g_objects[2];
int g_depth;  // nested calls of Meddle, held small so a line ending itself cannot recurse forever

const char* const kNames[] = {"Meddle", "Quiet", "op", "text", "where", "", "meddle"};

int IndexOf(BASEOBJECT* object, ScriptLine_t* line) {
  ScriptTable_t* t = object->ScriptTable;
  if (!t) return -1;
  for (int i = 0; i < t->LineCount && i < 16; i++)
    if (&t->Lines[i] == line) return i;
  return -1;
}

void Check(ScriptLine_t* line, int32_t phase) {
  if (phase == 0) line->UserData = 1;
  if (phase == 1 && line->UserData != 1) std::abort();  // a later run of a line never started
}

void Meddle(void** values, ScriptLine_t* line, BASEOBJECT* object, int32_t phase) {
  Check(line, phase);
  if (g_depth > 2) return;
  g_depth++;
  OBJECT* own = static_cast<OBJECT*>(object);
  uint32_t op = *static_cast<uint32_t*>(values[0]);
  switch (op % 8) {
    case 1: DelScriptLine(own, IndexOf(object, line)); break;
    case 2: DelScriptLine(own, 0); break;
    case 3: AddScriptLine(object, &g_meddle, const_cast<char*>("Fuzz")); break;
    case 4: {
      uint32_t zero = 0;
      SetScriptLine(object, const_cast<char*>("Meddle"), const_cast<char*>("op"), &zero);
      break;
    }
    case 5: EndScriptTable(object); break;
    case 6: line->State = 2; break;
    case 7:
      if (object->ScriptTable) DelScriptLine(own, object->ScriptTable->LineCount - 1);
      break;
    default: break;
  }
  g_depth--;
}

void Quiet(void**, ScriptLine_t* line, BASEOBJECT*, int32_t phase) { Check(line, phase); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_meddle.Name = "Meddle";
  g_meddle.ParamCount = 3;
  g_meddle.ParamNames[0] = "op";
  g_meddle.ParamTypes[0] = PARAM_WORD2;
  g_meddle.ParamNames[1] = "text";
  g_meddle.ParamTypes[1] = PARAM_STRING;
  g_meddle.ParamNames[2] = "where";
  g_meddle.ParamTypes[2] = PARAM_PT3D;
  g_meddle.Callback = Meddle;
  g_quiet.Name = "Quiet";
  g_quiet.ParamCount = 1;
  g_quiet.ParamNames[0] = "op";
  g_quiet.ParamTypes[0] = PARAM_BLOCK20;
  g_quiet.Callback = Quiet;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OBJECT first, second;
  g_objects[0] = &first;
  g_objects[1] = &second;
  size_t at = 0;
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  for (int steps = 0; at < size && steps < 256; steps++) {
    uint8_t op = next();
    OBJECT* o = g_objects[op >> 7];
    switch (op & 7) {
      case 0: AddScriptLine(o, (op & 8) ? &g_quiet : &g_meddle, const_cast<char*>("Fuzz")); break;
      case 1: {
        INSTRUCTION instruction;
        instruction.Word1 = next();
        instruction.Word2 = next();
        AddInstruction(o, &instruction);
        break;
      }
      case 2: {
        // A value of up to 24 bytes, or a short text, for a parameter named by the input.
        char value[32] = {};
        uint8_t length = next() % 24;
        for (uint8_t i = 0; i < length; i++) value[i] = static_cast<char>(next());
        SetScriptLine(o, const_cast<char*>(kNames[next() % 7]), const_cast<char*>(kNames[next() % 7]), value);
        break;
      }
      case 3: DelScriptLine(o, static_cast<int8_t>(next()) % 20); break;
      case 4:
      case 5: ScriptBrain(o); break;
      case 6: EndScriptTable(o); break;
      default: break;
    }
  }
  EndScriptTable(&first);
  EndScriptTable(&second);
  return 0;
}
