// The operating-system services on Windows: the multimedia clock, the Win32 directory search and
// the Win32 library loader.
#include <platform/system.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <mmsystem.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

uint32_t SysClockOffset = 0;

uint32_t SysMilliseconds() { return static_cast<uint32_t>(timeGetTime()) + SysClockOffset; }

// ---- Directory search ----

struct SysFind {
  HANDLE Handle;
  WIN32_FIND_DATAA Data;
  char Suffix[16];  // ".EXT" of a "*.EXT" pattern, or empty to take what the system yields
};

static char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The system also matches a pattern against each file's generated 8.3 name, so "*.DLR" would
// yield "a.dlrx" (short name "A~1.DLR"). Only names whose own extension matches are kept.
static bool Wanted(const SysFind* find) {
  size_t n = std::strlen(find->Suffix);
  if (n == 0) return true;
  const char* name = find->Data.cFileName;
  size_t len = std::strlen(name);
  if (len < n) return false;
  for (size_t i = 0; i < n; i++)
    if (LowerAscii(name[len - n + i]) != LowerAscii(find->Suffix[i])) return false;
  return true;
}

static bool NextWanted(SysFind* find) {
  while (FindNextFileA(find->Handle, &find->Data))
    if (Wanted(find)) return true;
  return false;
}

SysFind* SysFindFirst(const char* pattern, const char** name) {
  if (!pattern || !name) return nullptr;
  SysFind* find = static_cast<SysFind*>(std::calloc(1, sizeof(SysFind)));
  if (!find) return nullptr;
  size_t plen = std::strlen(pattern);
  if (plen >= 2 && pattern[0] == '*' && pattern[1] == '.' && plen - 1 < sizeof find->Suffix &&
      !std::strpbrk(pattern + 1, "*?"))
    std::memcpy(find->Suffix, pattern + 1, plen);  // ".EXT" and its terminator
  find->Handle = FindFirstFileA(pattern, &find->Data);
  if (find->Handle == INVALID_HANDLE_VALUE) {
    std::free(find);
    return nullptr;
  }
  if (!Wanted(find) && !NextWanted(find)) {
    SysFindClose(find);
    return nullptr;
  }
  *name = find->Data.cFileName;
  return find;
}

bool SysFindNext(SysFind* find, const char** name) {
  if (!find || !name || !NextWanted(find)) return false;
  *name = find->Data.cFileName;
  return true;
}

void SysFindClose(SysFind* find) {
  if (!find) return;
  FindClose(find->Handle);
  std::free(find);
}

// ---- Files ----

static bool IsSlash(char c) { return c == '\\' || c == '/'; }

// Names that open a device rather than a file: the "\\.\" namespace (pipes, drives, ports) and
// the reserved names CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$ and CONOUT$, which name a device in
// every folder and with any extension.
static bool IsDeviceName(const char* path) {
  if (IsSlash(path[0]) && IsSlash(path[1]) && path[2] == '.' && IsSlash(path[3])) return true;
  const char* base = path;
  for (const char* p = path; *p; p++)
    if (IsSlash(*p) || *p == ':') base = p + 1;
  char stem[8];
  size_t n = 0;
  for (const char* p = base; *p && *p != '.' && *p != ':'; p++) {
    if (n == sizeof stem - 1) return false;
    stem[n++] = LowerAscii(*p);
  }
  while (n > 0 && stem[n - 1] == ' ') n--;
  stem[n] = 0;
  static const char* const kReserved[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (const char* r : kReserved)
    if (std::strcmp(stem, r) == 0) return true;
  return n == 4 && (std::memcmp(stem, "com", 3) == 0 || std::memcmp(stem, "lpt", 3) == 0) && stem[3] >= '0' &&
         stem[3] <= '9';
}

bool SysIsRegularFile(const char* path) {
  if (!path || !path[0] || IsDeviceName(path)) return false;
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// File names on Windows already ignore letter case, so SYS_OPEN_ANY_CASE needs nothing more.
FILE* SysOpenFile(const char* path, int) {
  if (!SysIsRegularFile(path)) return nullptr;
  HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  // Checked on the open handle too: only a disk file, never a pipe or a character device.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return nullptr;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  FILE* file = _fdopen(fd, "rb");
  if (!file) _close(fd);
  return file;
}

FILE* SysCreateFile(const char* path) {
  if (!path || !path[0] || IsDeviceName(path)) return nullptr;
  DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
  HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  // Emptied only once the handle is known to be a disk file, never a pipe or a device.
  if (GetFileType(handle) != FILE_TYPE_DISK || !SetEndOfFile(handle)) {
    CloseHandle(handle);
    return nullptr;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  FILE* file = _fdopen(fd, "wb");
  if (!file) _close(fd);
  return file;
}

long long SysReadAt(const char* path, int flags, long long offset, void* buffer, size_t count, long long* fileSize) {
  if (fileSize) *fileSize = -1;
  if (offset < 0 || (count && !buffer)) return -1;
  FILE* file = SysOpenFile(path, flags);
  if (!file) return -1;
  long long size = SysFileSize(file);
  if (fileSize) *fileSize = size;
  long long got = 0;
  if (offset < size && _fseeki64(file, offset, SEEK_SET) == 0) got = static_cast<long long>(std::fread(buffer, 1, count, file));
  std::fclose(file);
  return got;
}

long long SysFileSize(FILE* file) {
  int fd = file ? _fileno(file) : -1;
  HANDLE handle = fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
  LARGE_INTEGER size;
  if (handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(handle, &size)) return -1;
  return static_cast<long long>(size.QuadPart);
}

// Without file numbers a stamp could not tell two files of one name apart: nothing is stamped,
// so nothing is cached.
bool SysStampPath(const char*, SysFileStamp*) { return false; }
bool SysStampFile(FILE*, SysFileStamp*) { return false; }
bool SysSameStamp(const SysFileStamp&, const SysFileStamp&) { return false; }
bool SysStampSettled(const SysFileStamp&) { return false; }

// ---- Libraries ----

// Little-endian fields of a file's bytes.
static uint32_t Word16(const unsigned char* b) { return b[0] | (b[1] << 8); }
static uint32_t Word32(const unsigned char* b) {
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// Whether the file at `path` is a whole DLL for this machine: the MZ and PE signatures, this
// machine's architecture, the optional header of its word size, a DLL, and every section's raw
// data, the headers and the symbol and string tables inside the file. A library cut short, as a build that is still writing it
// leaves it, is refused before the loader maps it.
static bool WholeDllForThisMachine(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER large;
  bool ok = GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &large) && large.QuadPart >= 64;
  const uint64_t size = ok ? static_cast<uint64_t>(large.QuadPart) : 0;
  auto readAt = [&](uint64_t offset, void* into, DWORD count) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    return offset <= size && count <= size - offset && ReadFile(h, into, count, &got, &at) && got == count;
  };
  unsigned char dos[64], pe[24 + 2];
  ok = ok && readAt(0, dos, sizeof dos) && dos[0] == 'M' && dos[1] == 'Z';
  const uint64_t peAt = ok ? Word32(dos + 60) : 0;
  ok = ok && readAt(peAt, pe, sizeof pe) && std::memcmp(pe, "PE\0\0", 4) == 0;
#if defined(_WIN64)
  const uint32_t machine = 0x8664, magic = 0x20b;
#else
  const uint32_t machine = 0x14c, magic = 0x10b;
#endif
  // COFF header: machine, section count, ..., optional header size, characteristics (DLL 0x2000).
  ok = ok && Word16(pe + 4) == machine && (Word16(pe + 22) & 0x2000) && Word16(pe + 24) == magic;
  const uint32_t sections = ok ? Word16(pe + 6) : 0, optional = ok ? Word16(pe + 20) : 0;
  // The COFF symbol table and the string table behind it, which a linker writes last, must be
  // there too: a file cut inside them is still being written.
  const uint64_t symbols = ok ? Word32(pe + 12) : 0, symbolCount = ok ? Word32(pe + 16) : 0;
  if (ok && symbols != 0) {
    const uint64_t strings = symbols + 18 * symbolCount;
    unsigned char length[4];
    ok = readAt(strings, length, sizeof length) && Word32(length) <= size - strings;
  }
  const uint64_t table = peAt + 24 + optional;
  for (uint32_t i = 0; ok && i < sections; i++) {
    unsigned char section[40];
    ok = readAt(table + 40ull * i, section, sizeof section);
    const uint64_t raw = ok ? Word32(section + 20) : 0, rawSize = ok ? Word32(section + 16) : 0;
    ok = ok && raw <= size && rawSize <= size - raw;
  }
  CloseHandle(h);
  return ok;
}

void* SysLoadLibrary(const char* path) {
  if (!SysIsRegularFile(path) || !WholeDllForThisMachine(path)) return nullptr;
  // LoadLibraryA would look a bare or relative name up along the DLL search path (the program's
  // folder and the system folders first), so the name is made absolute against the current
  // directory. A name without an extension gets a trailing dot, which stops ".DLL" being added.
  DWORD need = GetFullPathNameA(path, 0, nullptr, nullptr);
  if (need == 0) return nullptr;
  char* full = static_cast<char*>(std::malloc(static_cast<size_t>(need) + 1));
  if (!full) return nullptr;
  DWORD len = GetFullPathNameA(path, need, full, nullptr);
  if (len == 0 || len >= need) {
    std::free(full);
    return nullptr;
  }
  const char* base = full;
  for (const char* p = full; *p; p++)
    if (*p == '\\' || *p == '/') base = p + 1;
  if (!std::strchr(base, '.')) {
    full[len] = '.';
    full[len + 1] = 0;
  }
  // A file that is not a library, or one whose dependencies are missing, must fail quietly
  // rather than stop the host with a system message box.
  DWORD oldMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
  HMODULE module = LoadLibraryA(full);
  SetThreadErrorMode(oldMode, nullptr);
  std::free(full);
  return reinterpret_cast<void*>(module);
}

// Plug-ins export the entry point under the exact decorated name, so it is looked up as given.
void* SysGetSymbol(void* module, const char* name) {
  if (!module || !name) return nullptr;
  FARPROC proc = GetProcAddress(static_cast<HMODULE>(module), name);
  return reinterpret_cast<void*>(proc);
}

void SysFreeLibrary(void* module) {
  if (module) FreeLibrary(static_cast<HMODULE>(module));
}
