// The entry point of a console program of the Microsoft-ABI build: main's arguments from the C
// runtime DLL, the static constructors, main, then the registered destructors and exit.
#include "module_init.h"

#include <corecrt_startup.h>
#include <stdlib.h>

int main(int argc, char** argv);

extern "C" void __cdecl mainCRTStartup() {
#if defined(_UCRT)
  _set_app_type(_crt_console_app);
  _configure_narrow_argv(_crt_argv_unexpanded_arguments);
  _initialize_narrow_environment();
  int argc = *__p___argc();
  char** argv = *__p___argv();
#else
  int argc = 0, info = 0;
  char** argv = nullptr;
  char** env = nullptr;
  __getmainargs(&argc, &argv, &env, 0, &info);
#endif
  FpModuleStart();
  int status = main(argc, argv);
  FpModuleEnd();
  exit(status);
}
