// The entry point the linker gives every DLL of the Microsoft-ABI build.
#include "module_init.h"

enum { DLL_PROCESS_DETACH = 0, DLL_PROCESS_ATTACH = 1 };

extern "C" int __stdcall _DllMainCRTStartup(void*, unsigned long reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) FpModuleStart();
  if (reason == DLL_PROCESS_DETACH) FpModuleEnd();
  return 1;
}
