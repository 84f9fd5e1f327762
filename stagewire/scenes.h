// Scene files: sprite lists, colours and records that fill the engine's world.
// Threads: no two calls into Stagewire may overlap, nor one beside a Fluxpaint call (the plug-in
// table, the running walk, the world and the current directory are shared): a host holds one
// lock around every call, and plug-in functions run under it. See the README's "Threads".
#pragma once
#include <platform/export.h>

STAGEWIRE_API unsigned long ClearScene();
STAGEWIRE_API unsigned long MergeScene(char* file);
STAGEWIRE_API unsigned long LoadScene(char* file);
STAGEWIRE_API unsigned long SaveScene(char* file);
