#include <platform/system.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__ELF__)
#include <elf.h>
#endif

#include <cctype>
#include <cstdlib>
#include <cstdint>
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

#if defined(__ELF__)
#if defined(__x86_64__)
#define FP_ELF_MACHINE EM_X86_64
#elif defined(__i386__)
#define FP_ELF_MACHINE EM_386
#elif defined(__aarch64__)
#define FP_ELF_MACHINE EM_AARCH64
#elif defined(__arm__)
#define FP_ELF_MACHINE EM_ARM
#elif defined(__riscv)
#define FP_ELF_MACHINE EM_RISCV
#elif defined(__powerpc64__)
#define FP_ELF_MACHINE EM_PPC64
#endif

#if UINTPTR_MAX > 0xFFFFFFFFu
typedef Elf64_Ehdr FileHeader;
typedef Elf64_Phdr ProgramHeader;
typedef Elf64_Shdr SectionHeader;
static const unsigned char kElfClass = ELFCLASS64;
#else
typedef Elf32_Ehdr FileHeader;
typedef Elf32_Phdr ProgramHeader;
typedef Elf32_Shdr SectionHeader;
static const unsigned char kElfClass = ELFCLASS32;
#endif

// Whether the file at `path` is a whole shared object for this machine. The loader maps each
// segment's range of the file without asking how long the file is, so a plug-in cut short (a
// build still writing it, a copy broken off) would fault inside dlopen on the first touch of a
// page past its end. Checked: a regular file, the ELF header of this machine's class, byte order,
// architecture and of a shared object, every program header's file range and the section table
// inside the file.
static bool WholeElfForThisMachine(const char* path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  FileHeader h;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && pread(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
  const uint64_t size = ok ? static_cast<uint64_t>(st.st_size) : 0;
  ok = ok && std::memcmp(h.e_ident, ELFMAG, SELFMAG) == 0 && h.e_ident[EI_CLASS] == kElfClass &&
       h.e_ident[EI_VERSION] == EV_CURRENT && h.e_type == ET_DYN && h.e_phentsize == sizeof(ProgramHeader) &&
       h.e_phnum > 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  ok = ok && h.e_ident[EI_DATA] == ELFDATA2LSB;
#else
  ok = ok && h.e_ident[EI_DATA] == ELFDATA2MSB;
#endif
#ifdef FP_ELF_MACHINE
  ok = ok && h.e_machine == FP_ELF_MACHINE;
#endif
  const uint64_t table = ok ? static_cast<uint64_t>(h.e_phnum) * sizeof(ProgramHeader) : 0;
  ok = ok && h.e_phoff <= size && table <= size - h.e_phoff;
  // A linker writes the section table last, so a file whose table is not all there is still
  // being written, even when every segment already is.
  const uint64_t sections = ok ? static_cast<uint64_t>(h.e_shnum) * h.e_shentsize : 0;
  ok = ok && (h.e_shnum == 0 || (h.e_shentsize == sizeof(SectionHeader) && h.e_shoff <= size &&
                                 sections <= size - h.e_shoff));
  for (unsigned i = 0; ok && i < h.e_phnum; i++) {
    ProgramHeader ph;
    ok = pread(fd, &ph, sizeof ph, static_cast<off_t>(h.e_phoff + i * sizeof ph)) == static_cast<ssize_t>(sizeof ph) &&
         ph.p_offset <= size && ph.p_filesz <= size - ph.p_offset;
  }
  close(fd);
  return ok;
}
#else
// Elsewhere (the WebAssembly build's side modules) the loader reads the module itself.
static bool WholeElfForThisMachine(const char* path) { return SysIsRegularFile(path); }
#endif

void* SysLoadLibrary(const char* path) {
  if (!path || !path[0]) return nullptr;
  // Only a whole regular file is handed to the loader: it would wait forever on a FIFO, and
  // fault on a library cut short.
  if (path[0] == '/') return WholeElfForThisMachine(path) ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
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
    if (WholeElfForThisMachine(full)) module = dlopen(full, RTLD_NOW | RTLD_LOCAL);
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
