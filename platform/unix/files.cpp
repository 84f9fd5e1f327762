// Opening the files that callers and stored files name, on POSIX systems and in the WebAssembly
// build's file system: only regular files, never waiting on a FIFO, and names from stored files
// found without regard to letter case.
#include <platform/system.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

static bool SameLetters(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool SysIsRegularFile(const char* path) {
  struct stat st;
  return path && path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The absolute name OpenRegular last opened as a regular file. A merge reopens its scene twice for
// every path record; a name that was a regular file at its last open is opened again without
// asking its kind by name, which saves a system call each time. Only a name replaced by something
// else since could then be opened at all, and the check on the descriptor still refuses it. A
// relative name is always asked: after a change of folder it may name another file.
enum { LAST_NAME_SIZE = 1024 };
static char LastRegular[LAST_NAME_SIZE];

// The kind is checked by name first, so a device is never opened at all (opening one can have
// effects of its own: a serial line raises its control lines, a tape rewinds), and again on the
// open descriptor, so a name swapped for something else in between cannot slip through.
// O_NONBLOCK keeps open() from waiting for the writer of a FIFO, and O_NOCTTY keeps a terminal
// from becoming ours; neither reads a byte. On Linux the flag does nothing to reads from a
// regular file, so it is only cleared where that is not known.
static int OpenRegular(const char* path, long long* size) {
  size_t length = std::strlen(path);
  bool seen = path[0] == '/' && length < LAST_NAME_SIZE && std::memcmp(LastRegular, path, length + 1) == 0;
  LastRegular[0] = 0;
  if (!seen && !SysIsRegularFile(path)) return -1;
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
#if !defined(__linux__)
  int flags = -1;
  ok = ok && (flags = fcntl(fd, F_GETFL)) >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
#endif
  if (!ok) {
    close(fd);
    return -1;
  }
  *size = static_cast<long long>(st.st_size);
  if (path[0] == '/' && length < LAST_NAME_SIZE) std::memcpy(LastRegular, path, length + 1);
  return fd;
}

// Asked by name first, as OpenRegular asks, so that no device is ever opened, and again on the
// descriptor. O_NONBLOCK keeps a FIFO from waiting for a reader; the file is emptied only once it
// is known to be a regular one.
FILE* SysCreateFile(const char* path) {
  if (!path || !path[0]) return nullptr;
  struct stat st;
  if (stat(path, &st) == 0 ? !S_ISREG(st.st_mode) : errno != ENOENT) return nullptr;
  int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  int flags = -1;
  FILE* file = nullptr;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) == 0 && (flags = fcntl(fd, F_GETFL)) >= 0 &&
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
    file = fdopen(fd, "wb");
  if (!file) close(fd);
  return file;
}

long long SysFileSize(FILE* file) {
  struct stat st;
  int fd = file ? fileno(file) : -1;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

static bool Stamp(const struct stat& st, SysFileStamp* stamp) {
  if (!S_ISREG(st.st_mode)) return false;
  stamp->Device = static_cast<uint64_t>(st.st_dev);
  stamp->Number = static_cast<uint64_t>(st.st_ino);
  stamp->Size = static_cast<long long>(st.st_size);
  stamp->Modified = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp->Changed = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return true;
}

bool SysStampPath(const char* path, SysFileStamp* stamp) {
  struct stat st;
  return path && path[0] && stamp && stat(path, &st) == 0 && Stamp(st, stamp);
}

bool SysStampFile(FILE* file, SysFileStamp* stamp) {
  struct stat st;
  int fd = file ? fileno(file) : -1;
  return fd >= 0 && stamp && fstat(fd, &st) == 0 && Stamp(st, stamp);
}

bool SysSameStamp(const SysFileStamp& a, const SysFileStamp& b) {
  return a.Device == b.Device && a.Number == b.Number && a.Size == b.Size && a.Modified == b.Modified &&
         a.Changed == b.Changed;
}

// A file system keeps times from a clock that steps every few milliseconds at most (one tick of
// the kernel's coarse clock), or, where every time is a whole second, in steps of up to two seconds.
bool SysStampSettled(const SysFileStamp& stamp) {
  timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  long long ns = static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
  long long last = stamp.Modified > stamp.Changed ? stamp.Modified : stamp.Changed;
  bool wholeSeconds = stamp.Modified % 1000000000 == 0 && stamp.Changed % 1000000000 == 0;
  return ns - last > (wholeSeconds ? 2000000000LL : 20000000LL);
}

// The one entry of the folder `dirName` whose name is `part` (of `length` bytes) without regard
// to case, copied over `part`; false when none is, or two or more are.
static bool MatchAnyCase(const char* dirName, char* part, size_t length) {
  DIR* dir = opendir(dirName);
  if (!dir) return false;
  int matches = 0;
  while (dirent* entry = readdir(dir)) {
    if (std::strlen(entry->d_name) != length || !SameLetters(entry->d_name, part, length)) continue;
    if (++matches > 1) break;
    std::memcpy(part, entry->d_name, length);
  }
  closedir(dir);
  return matches == 1;
}

// `path` with each part that does not exist as written replaced by the one entry of its folder
// that differs from it only in case, as a new string from malloc; null when a part has no such
// entry or two or more. A part that exists as written is kept, so an exact name always wins.
// Letters that differ only in case are the same bytes long, so the name keeps its length.
static char* FindAnyCase(const char* path) {
  const size_t n = std::strlen(path);
  char* out = static_cast<char*>(std::malloc(n + 1));
  if (!out) return nullptr;
  std::memcpy(out, path, n + 1);
  for (size_t pos = 0; pos < n;) {
    size_t end = pos;
    while (end < n && out[end] != '/') end++;
    const size_t length = end - pos;
    const bool named = length > 0 && !(length == 1 && out[pos] == '.') &&
                       !(length == 2 && out[pos] == '.' && out[pos + 1] == '.');
    if (named) {
      out[end] = 0;
      struct stat st;
      bool found = lstat(out, &st) == 0;
      if (!found && errno == ENOENT) {
        // The folder holding this part: ".", "/", or the path up to the slash before it.
        if (pos == 0) {
          found = MatchAnyCase(".", out, length);
        } else if (pos == 1) {
          found = MatchAnyCase("/", out + 1, length);
        } else {
          out[pos - 1] = 0;
          found = MatchAnyCase(out, out + pos, length);
          out[pos - 1] = '/';
        }
      }
      out[end] = end < n ? '/' : 0;
      if (!found) {
        std::free(out);
        return nullptr;
      }
    }
    pos = end + 1;
  }
  return out;
}

// A descriptor of the regular file `path` names (any letter case where `flags` asks), or -1.
static int OpenFile(const char* path, int flags, long long* size) {
  if (!path || !path[0]) return -1;
  int fd = OpenRegular(path, size);
  if (fd >= 0 || !(flags & SYS_OPEN_ANY_CASE)) return fd;
  struct stat st;
  if (lstat(path, &st) == 0 || errno != ENOENT) return -1;  // there, but not a regular file
  char* other = FindAnyCase(path);
  if (!other) return -1;
  fd = OpenRegular(other, size);
  std::free(other);
  return fd;
}

FILE* SysOpenFile(const char* path, int flags) {
  long long size = 0;
  int fd = OpenFile(path, flags, &size);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "rb");
  if (!file) close(fd);
  return file;
}

long long SysReadAt(const char* path, int flags, long long offset, void* buffer, size_t count, long long* fileSize) {
  if (fileSize) *fileSize = -1;
  long long size = 0;
  if (offset < 0 || (count && !buffer)) return -1;
  int fd = OpenFile(path, flags, &size);
  if (fd < 0) return -1;
  if (fileSize) *fileSize = size;
  // Nothing past the end is asked for, so the positions below stay within the file's own size.
  size_t want = offset >= size ? 0 : (static_cast<unsigned long long>(size - offset) < count ? static_cast<size_t>(size - offset) : count);
  size_t got = 0;
  while (got < want) {
    ssize_t n = pread(fd, static_cast<char*>(buffer) + got, want - got, static_cast<off_t>(offset + static_cast<long long>(got)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return static_cast<long long>(got);
}

