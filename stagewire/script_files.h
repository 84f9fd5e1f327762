// Script blocks (a line count, then library name, function name and stored values per line)
// inside scene files and as script files of their own.
// Threads: no two calls into Stagewire may overlap, nor one beside a Fluxpaint call (the plug-in
// table, the running walk, the world and the current directory are shared): a host holds one
// lock around every call, and plug-in functions run under it. See the README's "Threads".
// Windows: a FILE* handed in must come from the C runtime the DLL imports, msvcrt.dll (ucrtbase.dll
// for the win32-ucrt package): a stream of another runtime is not one to it. See docs/windows.md.
#pragma once
#include <platform/engine.h>
#include <platform/export.h>
#include <cstdio>

// Reads a block at the stream's position into the object. 13 when the line count is 0 or less
// (the object keeps its lines); otherwise the object's old lines are ended and replaced, Brain2
// becomes ScriptBrain, and the result is 0, or 13 when the stream ends inside the block (the
// lines read whole before that stay). Code-7 values are present when version > 1.1.
STAGEWIRE_API unsigned long LoadScript(OBJECT* object, FILE* file, float version);
// Writes the object's function lines as a block that LoadScript reads back (code-7 values when
// version > 1.1). Lines that a block cannot hold (instruction lines, names over 31 characters)
// are left out. Always 0.
STAGEWIRE_API unsigned long SaveScript(OBJECT* object, FILE* file, float version);
// Reads a script file (one block, version 10.0). 13 when object is null or the file does not
// open, else 0.
STAGEWIRE_API unsigned long LoadScriptFile(OBJECT* object, char* path);
// Writes the object's lines as a script file. 13 when object is null, has no script table (no
// file is made), the file does not open or the writing fails; else 0.
STAGEWIRE_API unsigned long SaveScriptFile(OBJECT* object, char* path);

// ---- Library-internal ----

// LoadScript for anything that can carry lines, paths included (a path is no OBJECT).
unsigned long LoadScriptBlock(BASEOBJECT* object, FILE* file, float version);
