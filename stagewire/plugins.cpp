#include <stagewire/plugins.h>

#include <platform/system.h>

#include <cstring>

DLRLibrary_t DLRTable[DLR_TABLE_SIZE];
uint32_t DLRCount = 0;

typedef unsigned long (*GetFunctionList_t)(void** functions, long* count);

unsigned long LoadDLRs() {
  const char* name = nullptr;
  SysFind* find = SysFindFirst("*.DLR", &name);
  if (!find) return 0;
  do {
    DLRFunction_t* functions;
    long count;
    if (LoadDLR(name, &functions, &count) != 0) {
      SysFindClose(find);
      return 13;
    }
  } while (SysFindNext(find, &name));
  SysFindClose(find);
  return 0;
}

unsigned long LoadDLR(char const* path, DLRFunction_t** functions, long* count) {
  if (functions) *functions = nullptr;
  if (count) *count = 0;
  if (DLRCount >= DLR_TABLE_SIZE) return 14;
  if (!path || !functions || !count) return 13;
  // The entry's name is the path less its last four characters (a path shorter than four stays
  // whole). A name too long for Name is refused rather than cut, so a script block can never
  // bind to a library by a name it did not give.
  size_t length = std::strlen(path);
  size_t kept = length < 4 ? length : length - 4;
  if (kept >= sizeof(DLRTable[0].Name)) return 13;

  DLRLibrary_t* entry = &DLRTable[DLRCount];
  entry->Module = SysLoadLibrary(path);
  if (!entry->Module) return 13;
  std::memcpy(entry->Name, path, kept);
  entry->Name[kept] = 0;

  // A library without the entry point stays loaded but is not entered, so FreeAllDLR leaves it.
  void* symbol = SysGetSymbol(entry->Module, "?GetFunctionList@@YAKPAPAXPAJ@Z");
  if (!symbol) return 15;
  GetFunctionList_t getFunctionList = reinterpret_cast<GetFunctionList_t>(symbol);
  // Cleared above: a plug-in that writes neither output hands over no functions, not whatever
  // the caller's variables held before.
  getFunctionList(reinterpret_cast<void**>(functions), count);
  // Script blocks index the array by the count. A count above the limit is taken as a broken
  // plug-in: it is refused and the library released, nothing of it entered. A negative count
  // names no records, and a null array can back none: such a library is entered with no
  // functions and stays loaded until FreeAllDLR, so a search goes on past it.
  if (*count > DLR_MAX_FUNCTIONS) {
    SysFreeLibrary(entry->Module);
    entry->Module = nullptr;
    entry->Name[0] = 0;
    *functions = nullptr;
    *count = 0;
    return 13;
  }
  if (*count < 0 || !*functions) {
    *functions = nullptr;
    *count = 0;
  }

  entry->Functions = *functions;
  entry->FunctionCount = static_cast<int32_t>(*count);
  DLRCount++;
  return 0;
}

unsigned long FreeAllDLR() {
  for (uint32_t i = 0; i < DLRCount && i < DLR_TABLE_SIZE; i++) {
    SysFreeLibrary(DLRTable[i].Module);
    // Nothing that pointed into the released library stays behind in the table.
    DLRTable[i].Module = nullptr;
    DLRTable[i].Functions = nullptr;
    DLRTable[i].FunctionCount = 0;
  }
  DLRCount = 0;
  return 0;
}

unsigned long LoadDLRs2() { return 0; }
