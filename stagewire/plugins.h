// The process-wide table of loaded plug-in function libraries.
// Threads: no two calls into Stagewire may overlap, nor one beside a Fluxpaint call (the plug-in
// table, the running walk, the world and the current directory are shared): a host holds one
// lock around every call, and plug-in functions run under it. See the README's "Threads".
#pragma once
#include <platform/export.h>
#include <stagewire/dlr_plugin.h>
#include <cstdint>

struct DLRLibrary_t {
  int32_t FunctionCount;
  void* Module;               // the platform's handle of the loaded library
  DLRFunction_t* Functions;   // the library's own array, valid until FreeAllDLR
  char Name[32];              // the path given to LoadDLR less its last four characters
};

// The most libraries the table holds, and the most functions one library may hand over (far
// more than any plug-in defines; a larger count is taken as a broken plug-in).
enum { DLR_TABLE_SIZE = 200, DLR_MAX_FUNCTIONS = 4096 };

// Loads every "*.DLR" in the current directory (any case). 0, or 13 at the first that fails.
STAGEWIRE_API unsigned long LoadDLRs();
// 0; 13 cannot load (or the name does not fit, or GetFunctionList gave a count above
// DLR_MAX_FUNCTIONS); 14 table full; 15 no entry point. A library whose GetFunctionList gave a
// negative count, or a null array, is entered with no functions (null and 0). *functions and
// *count are null and 0 unless the library was entered with functions.
STAGEWIRE_API unsigned long LoadDLR(char const* path, DLRFunction_t** functions, long* count);
// Releases every library and empties the table. Delete every script line first.
STAGEWIRE_API unsigned long FreeAllDLR();
// Does nothing; returns 0.
STAGEWIRE_API unsigned long LoadDLRs2();

// ---- Library-internal ----
extern DLRLibrary_t DLRTable[DLR_TABLE_SIZE];
extern uint32_t DLRCount;
