// What a plug-in function library (a DLR file) shares with Stagewire: the function record it
// hands over, the script line its functions receive, and the entry point it exports.
// Threads: no two calls into Stagewire may overlap, nor one beside a Fluxpaint call (the plug-in
// table, the running walk, the world and the current directory are shared): a host holds one
// lock around every call, and plug-in functions run under it. See the README's "Threads".
#pragma once
#include <platform/export.h>
#include <platform/utility.h>
#include <cstddef>
#include <cstdint>

class BASEOBJECT;
struct ScriptLine_t;

// Parameter type codes (DLRFunction_t::ParamTypes). A code fixes the storage a script line
// creates for the value and what a script block stores; what the value means is the plug-in's.
enum : int32_t {
  PARAM_BYTE0 = 0,     // 1 byte, not stored
  PARAM_BYTE1 = 1,     // 1 byte, not stored
  PARAM_WORD2 = 2,     // 4 bytes, stored
  PARAM_WORD3 = 3,     // 4 bytes, not stored
  PARAM_WORD4 = 4,     // 4 bytes, not stored
  PARAM_WORD5 = 5,     // 4 bytes, not stored
  PARAM_WORD6 = 6,     // 4 bytes, stored
  PARAM_BYTE7 = 7,     // 1 byte, stored in blocks of versions above 1.1
  PARAM_PT2D = 8,
  PARAM_PT2DF = 9,
  PARAM_PT3D = 10,
  PARAM_PT3DF = 11,
  PARAM_VECTOR = 12,
  PARAM_COLORF = 13,
  PARAM_COLORB = 14,   // starts as four zero bytes
  PARAM_NONE15 = 15,   // 15 to 18 and 21: no storage of the line's own
  PARAM_NONE16 = 16,
  PARAM_NONE17 = 17,
  PARAM_NONE18 = 18,
  PARAM_WORD19 = 19,   // 4 bytes starting at 0, not stored
  PARAM_BLOCK20 = 20,  // 24 bytes starting at 0, stored
  PARAM_NONE21 = 21,
  PARAM_STRING = 22,   // a KQString, stored as a zero-terminated field of at most 127 characters
};

// A script function. phase: 0 on the line's first run, 1 on later runs, 2 when the line ends.
typedef void (*DLRCallback_t)(void** values, ScriptLine_t* line, BASEOBJECT* object, int32_t phase);

// One script function of a library. Records lie back to back in the library's array.
// Copying copies every field in order (the strings by KQString assignment); destruction releases
// ExtraText, the parameter names from last to first, then Name.
struct DLRFunction_t {
  uint16_t Info1;
  uint16_t Info2;
  KQString Name;
  void* Values[32];  // template value pointers; a script line's copy points at its own values
  KQString ParamNames[32];
  int32_t ParamTypes[32];  // parameter type codes 0..22
  int32_t ParamExtra1[32];
  int32_t ParamExtra2[32];
  int32_t ParamExtra3[32];
  uint8_t ParamCount;  // parameters in use, at most 32
  KQString ExtraText;
  DLRCallback_t Callback;
};

// One script line of an object; its function reaches it through the line argument.
struct ScriptLine_t {
  uint32_t UserData;  // the function's own; Stagewire never touches it
  int32_t State;      // 0 new, 1 started, 2 ending
  uint16_t LineKind;  // 0 function line, 1 instruction line
  uint16_t Reserved;
  void* Target;  // kind 0: the line's DLRFunction_t copy; kind 1: its INSTRUCTION copy
};

// An object's lines: room for 16, never more.
struct ScriptTable_t {
  int32_t LineCount;
  ScriptLine_t Lines[16];
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(KQString) == 8, "KQString: text pointer, then 32-bit length");
static_assert(offsetof(DLRFunction_t, Name) == 4 && offsetof(DLRFunction_t, Values) == 12 &&
                  offsetof(DLRFunction_t, ParamNames) == 140 && offsetof(DLRFunction_t, ParamTypes) == 396 &&
                  offsetof(DLRFunction_t, ParamExtra1) == 524 && offsetof(DLRFunction_t, ParamExtra2) == 652 &&
                  offsetof(DLRFunction_t, ParamExtra3) == 780 && offsetof(DLRFunction_t, ParamCount) == 908 &&
                  offsetof(DLRFunction_t, ExtraText) == 912 && offsetof(DLRFunction_t, Callback) == 920,
              "DLRFunction_t field offsets");
static_assert(sizeof(DLRFunction_t) == 924, "DLRFunction_t is 924 bytes");
static_assert(offsetof(ScriptLine_t, State) == 4 && offsetof(ScriptLine_t, LineKind) == 8 &&
                  offsetof(ScriptLine_t, Reserved) == 10 && offsetof(ScriptLine_t, Target) == 12,
              "ScriptLine_t field offsets");
static_assert(sizeof(ScriptLine_t) == 16, "ScriptLine_t is 16 bytes");
static_assert(sizeof(ScriptTable_t) == 4 + 16 * 16, "ScriptTable_t is a count and 16 lines");
#endif

// The entry point every plug-in exports: stores the address of its first record in *functions
// and the number of records in *count. See the README for the exported name on each platform.
DLR_API unsigned long GetFunctionList(void** functions, long* count);
