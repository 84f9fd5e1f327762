// The current directory and absolute paths, for the scene reader. Linked statically into each
// library that needs it and never exported; platform/unix/ and platform/win32/ implement it.
#pragma once

// Makes `dir` the current directory; false (nothing changed) when it cannot.
bool SysChangeDirectory(const char* dir);
// `path` made absolute against the current directory, from malloc (the caller frees it); null
// when the current directory cannot be read or memory runs out.
char* SysAbsolutePath(const char* path);
// The current directory, from malloc (the caller frees it); null when it cannot be read.
char* SysCurrentDirectory();
