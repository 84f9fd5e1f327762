#include <platform/system.h>

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

uint32_t SysClockOffset = 0;

uint32_t SysMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms) + SysClockOffset;
}

// ---- Directory search ----

struct SysFind {
  DIR* dir;
  char pattern[64];
};

static bool SameLetters(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// "*SUFFIX" matches every name ending in SUFFIX; anything else matches that one name. Letter case
// is ignored, as the Windows search ignores it.
static bool Matches(const char* pattern, const char* name) {
  size_t n = std::strlen(name);
  if (pattern[0] == '*') {
    size_t m = std::strlen(pattern + 1);
    return n >= m && SameLetters(name + n - m, pattern + 1, m);
  }
  return n == std::strlen(pattern) && SameLetters(name, pattern, n);
}

static bool NextMatch(SysFind* find, const char** name) {
  while (dirent* entry = readdir(find->dir)) {
    if (Matches(find->pattern, entry->d_name)) {
      *name = entry->d_name;
      return true;
    }
  }
  return false;
}

SysFind* SysFindFirst(const char* pattern, const char** name) {
  if (!pattern || !name || std::strlen(pattern) >= sizeof(SysFind::pattern)) return nullptr;
  DIR* dir = opendir(".");
  if (!dir) return nullptr;
  SysFind* find = static_cast<SysFind*>(std::malloc(sizeof(SysFind)));
  if (!find) {
    closedir(dir);
    return nullptr;
  }
  find->dir = dir;
  std::strcpy(find->pattern, pattern);
  if (!NextMatch(find, name)) {
    SysFindClose(find);
    return nullptr;
  }
  return find;
}

bool SysFindNext(SysFind* find, const char** name) { return find && name && NextMatch(find, name); }

void SysFindClose(SysFind* find) {
  if (!find) return;
  closedir(find->dir);
  std::free(find);
}

// ---- Dynamic libraries ----

void* SysLoadLibrary(const char* path) {
  if (!path || !path[0]) return nullptr;
  // Only a regular file is handed to the loader: it would wait forever on a FIFO.
  if (path[0] == '/') return SysIsRegularFile(path) ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
  // dlopen would search the system's library path for a name without a slash, and would hand
  // back an already loaded library that was opened under the same relative name from another
  // directory. A relative path is therefore made absolute against the current directory.
  char* cwd = getcwd(nullptr, 0);
  if (!cwd) return nullptr;
  size_t n = std::strlen(cwd), m = std::strlen(path);
  char* full = static_cast<char*>(std::malloc(n + m + 2));
  void* module = nullptr;
  if (full) {
    std::memcpy(full, cwd, n);
    full[n] = '/';
    std::memcpy(full + n + 1, path, m + 1);
    if (SysIsRegularFile(full)) module = dlopen(full, RTLD_NOW | RTLD_LOCAL);
    std::free(full);
  }
  std::free(cwd);
  return module;
}

void* SysGetSymbol(void* module, const char* name) {
  if (!module || !name) return nullptr;
  // The plug-in entry point is looked up by its Windows decorated name; here it is the same
  // function, unsigned long GetFunctionList(void**, long*), under this compiler's mangling.
  if (std::strcmp(name, "?GetFunctionList@@YAKPAPAXPAJ@Z") == 0) name = "_Z15GetFunctionListPPvPl";
  return dlsym(module, name);
}

void SysFreeLibrary(void* module) {
  if (module) dlclose(module);
}
