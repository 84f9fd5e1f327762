// Start-up and shut-down of a module (DLL or program) of the Microsoft-ABI build, which links no
// compiler runtime: the constructors of its static objects run when it is loaded, and what they
// register with atexit runs, in reverse order, when it is unloaded. The list belongs to the module,
// so a plug-in freed before the process ends runs its own destructors while its code is still there.
#include "module_init.h"

typedef void(__cdecl* Initializer)();

// The compiler puts a pointer to each constructor function into .CRT$XCU; the linker sorts the
// sections by name, so these two bracket them.
#pragma section(".CRT$XCA", read)
#pragma section(".CRT$XCZ", read)
__declspec(allocate(".CRT$XCA")) static const Initializer FirstInitializer = nullptr;
__declspec(allocate(".CRT$XCZ")) static const Initializer LastInitializer = nullptr;

// Enough for every static object of our modules; atexit fails beyond it, as the standard allows.
static Initializer ExitList[256];
static int ExitCount = 0;

extern "C" int __cdecl atexit(Initializer f) {
  if (!f || ExitCount == static_cast<int>(sizeof ExitList / sizeof ExitList[0])) return -1;
  ExitList[ExitCount++] = f;
  return 0;
}

void FpModuleStart() {
  // The compiler may pad between the entries; empty slots are skipped.
  for (const Initializer* p = &FirstInitializer + 1; p < &LastInitializer; p++)
    if (*p) (*p)();
}

void FpModuleEnd() {
  while (ExitCount > 0) ExitList[--ExitCount]();
}
