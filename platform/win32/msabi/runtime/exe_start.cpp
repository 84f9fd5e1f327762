// The entry point of a console program of the Microsoft-ABI build: main's arguments from the C
// runtime DLL, the static constructors, main, then the registered destructors and exit.
#include "module_init.h"

#include <stdlib.h>

extern "C" int __cdecl __getmainargs(int* argc, char*** argv, char*** env, int expand, int* info);
int main(int argc, char** argv);

extern "C" void __cdecl mainCRTStartup() {
  int argc = 0, info = 0;
  char** argv = nullptr;
  char** env = nullptr;
  __getmainargs(&argc, &argv, &env, 0, &info);
  FpModuleStart();
  int status = main(argc, argv);
  FpModuleEnd();
  exit(status);
}
