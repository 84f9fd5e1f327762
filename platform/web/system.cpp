// The operating-system services of the WebAssembly build: the clock and opening files, which is
// all Fluxpaint needs there. The directory search and the library loader serve Stagewire and its
// plug-ins, which the web build leaves out. Files are the module's own (the page writes them into
// its in-memory file system) or, under node, the machine's.
#include <platform/system.h>

#include <emscripten.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

uint32_t SysClockOffset = 0;

uint32_t SysMilliseconds() {
  // emscripten_get_now gives performance.now() in a page and a monotonic clock under node, as
  // milliseconds in a double; the count wraps modulo 2^32 like the other platforms'.
  double now = std::floor(emscripten_get_now());
  uint64_t ms = now > 0 ? static_cast<uint64_t>(now) : 0;
  return static_cast<uint32_t>(ms) + SysClockOffset;
}

bool SysIsRegularFile(const char* path) {
  struct stat st;
  return path && path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

static FILE* OpenRegular(const char* path) {
  return SysIsRegularFile(path) ? std::fopen(path, "rb") : nullptr;
}

static bool SameLetters(const char* a, const char* b) {
  for (; *a && *b; a++, b++) {
    int x = *a >= 'A' && *a <= 'Z' ? *a + 32 : *a, y = *b >= 'A' && *b <= 'Z' ? *b + 32 : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// As on the other platforms: a name that does not exist as written is looked up in its folder
// without regard to letter case, and only a single match opens.
FILE* SysOpenFile(const char* path, int flags) {
  if (!path || !path[0]) return nullptr;
  FILE* file = OpenRegular(path);
  if (file || !(flags & SYS_OPEN_ANY_CASE)) return file;
  struct stat st;
  if (lstat(path, &st) == 0 || errno != ENOENT) return nullptr;
  const char* slash = std::strrchr(path, '/');
  const char* base = slash ? slash + 1 : path;
  if (!base[0] || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) return nullptr;
  std::string dir = !slash ? std::string(".") : slash == path ? std::string("/") : std::string(path, slash);
  DIR* d = opendir(dir.c_str());
  if (!d) return nullptr;
  std::string found;
  int matches = 0;
  while (dirent* entry = readdir(d)) {
    if (!SameLetters(entry->d_name, base)) continue;
    if (++matches > 1) break;
    found = slash ? std::string(path, slash + 1) + entry->d_name : std::string(entry->d_name);
  }
  closedir(d);
  return matches == 1 ? OpenRegular(found.c_str()) : nullptr;
}
