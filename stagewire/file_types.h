// Zero-terminated string fields of the binary scene and script files, and file kinds by extension.
// Threads: no two calls into Stagewire may overlap, nor one beside a Fluxpaint call (the plug-in
// table, the running walk, the world and the current directory are shared): a host holds one
// lock around every call, and plug-in functions run under it. See the README's "Threads".
// Windows: a FILE* handed in must come from the C runtime the DLL imports, msvcrt.dll (ucrtbase.dll
// for the win32-ucrt package): a stream of another runtime is not one to it. See docs/windows.md.
#pragma once
#include <platform/export.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Writes text (after its last backslash) and a zero byte; a null text writes the zero alone.
STAGEWIRE_API void write_string(FILE* file, char* text);
// The most characters read_string stores; the buffer must hold this many and the zero.
enum { READ_STRING_MAX = 127 };
// Reads one field: stores at most READ_STRING_MAX characters and a zero, consumes the rest of
// the field up to its zero byte, and stops at the end of the stream too. What it stored is
// always terminated.
STAGEWIRE_API void read_string(FILE* file, char* buffer);
// 3 "3DR", 4 "ANM", 5 "SCN", 6 "DLR", 7 "SCT" by the last three characters of a name longer
// than four; -1 otherwise.
STAGEWIRE_API int CheckFileType(char* name);

// ---- Library-internal ----

// Reads one whole field but stores at most size - 1 bytes and a terminator. Returns false when
// the stream ended before the field's zero byte or the field did not fit.
bool ReadStringField(FILE* file, char* buffer, size_t size);
