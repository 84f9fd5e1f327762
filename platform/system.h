// The few operating-system services the libraries need: a millisecond clock, a directory search
// and a dynamic-library loader. platform/unix/ and platform/win32/ each implement this interface;
// the build picks one. Linked statically into each library and never exported.
#pragma once
#include <cstdint>

// Milliseconds from an arbitrary start; wraps modulo 2^32.
uint32_t SysMilliseconds();
// Added to every clock reading, so that tests can put the clock anywhere (just after a wrap, say).
extern uint32_t SysClockOffset;

// Directory search in the current directory for names matching "*.EXT", without regard to case,
// in the order the directory yields them. SysFindFirst returns null when nothing matches;
// otherwise *name holds the first match until the next call on the same search.
struct SysFind;
SysFind* SysFindFirst(const char* pattern, const char** name);
bool SysFindNext(SysFind* find, const char** name);
void SysFindClose(SysFind* find);

// Dynamic libraries. A relative path, a bare file name included, is loaded from the current
// directory, never from the system's library path. SysGetSymbol maps the decorated plug-in entry name
// "?GetFunctionList@@YAKPAPAXPAJ@Z" to what this platform's compiler calls that function.
void* SysLoadLibrary(const char* path);
void* SysGetSymbol(void* module, const char* name);
void SysFreeLibrary(void* module);
