/*
 * Changes and reports the current directory and makes relative paths absolute by joining them to
 * it, leaving "." and ".." parts unresolved; returned strings are malloc'ed for the caller to
 * free.
 */
#include <platform/directory.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

bool SysChangeDirectory(const char* dir) { return dir && chdir(dir) == 0; }

char* SysCurrentDirectory() { return getcwd(nullptr, 0); }

char* SysAbsolutePath(const char* path) {
  if (!path) return nullptr;
  size_t n = std::strlen(path);
  if (path[0] == '/') {
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy) std::memcpy(copy, path, n + 1);
    return copy;
  }
  char* cwd = getcwd(nullptr, 0);
  if (!cwd) return nullptr;
  size_t c = std::strlen(cwd);
  // Room for the slash and the terminator: "/tmp" and "a.x" take 4 + 1 + 3 + 1 = 9 bytes.
  char* out = static_cast<char*>(std::malloc(c + 1 + n + 1));
  if (out) {
    std::memcpy(out, cwd, c);
    out[c] = '/';
    std::memcpy(out + c + 1, path, n + 1);
  }
  std::free(cwd);
  return out;
}
