/*
 * Wraps the current directory and path resolution; each returned string is a malloc buffer the
 * caller must free, and null reports failure.
 */
#include <platform/directory.h>

#include <windows.h>

#include <cstdlib>

bool SysChangeDirectory(const char* dir) { return dir && SetCurrentDirectoryA(dir) != 0; }

char* SysCurrentDirectory() {
  DWORD size = GetCurrentDirectoryA(0, nullptr);
  if (size == 0) return nullptr;
  char* out = static_cast<char*>(std::malloc(size));
  if (!out) return nullptr;
  DWORD written = GetCurrentDirectoryA(size, out);
  // Success excludes the terminator: "C:\Temp" gives size 8, then written 7. A larger count means
  // the directory changed between the calls.
  if (written == 0 || written >= size) {
    std::free(out);
    return nullptr;
  }
  return out;
}

char* SysAbsolutePath(const char* path) {
  if (!path) return nullptr;
  // Works on the text alone; the path need not exist.
  DWORD size = GetFullPathNameA(path, 0, nullptr, nullptr);
  if (size == 0) return nullptr;
  char* out = static_cast<char*>(std::malloc(size));
  if (!out) return nullptr;
  DWORD written = GetFullPathNameA(path, size, out, nullptr);
  if (written == 0 || written >= size) {
    std::free(out);
    return nullptr;
  }
  return out;
}
