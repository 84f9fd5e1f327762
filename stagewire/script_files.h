// Script blocks (a line count, then library name, function name and stored values per line)
// inside scene files and as script files of their own.
#pragma once
#include <platform/engine.h>
#include <platform/export.h>
#include <cstdio>

// 13 when the block's line count is 0 or less (the object keeps its lines), else 0.
STAGEWIRE_API unsigned long LoadScript(OBJECT* object, FILE* file, float version);
STAGEWIRE_API unsigned long SaveScript(OBJECT* object, FILE* file, float version);
STAGEWIRE_API unsigned long LoadScriptFile(OBJECT* object, char* path);
STAGEWIRE_API unsigned long SaveScriptFile(OBJECT* object, char* path);
