#include "tool_files.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <tuple>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// The folder a name is in, "." for a bare name.
std::string FolderOf(const std::string& path) {
  fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

std::string LeafOf(const std::string& path) { return fs::path(path).filename().string(); }

// Temporary files that a signal must not leave behind: the handler removes them and then dies of
// the signal as it would have. A slot is marked used only after its name is complete.
constexpr int kTempSlots = 8;
char tempNames[kTempSlots][4096];
volatile std::sig_atomic_t tempUsed[kTempSlots];

#ifndef _WIN32
void RemoveTempsAndDie(int sig) {
  for (int i = 0; i < kTempSlots; i++)
    if (tempUsed[i]) unlink(tempNames[i]);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void GuardSignals() {
  static bool guarded = false;
  if (guarded) return;
  guarded = true;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now;
    // A tool that handles a signal itself keeps its handler.
    if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    act.sa_handler = RemoveTempsAndDie;
    sigemptyset(&act.sa_mask);
    sigaction(sig, &act, nullptr);
  }
}
#else
void GuardSignals() {}
#endif

void Remember(const std::string& temp) {
  if (temp.size() >= sizeof tempNames[0]) return;
  GuardSignals();
  for (int i = 0; i < kTempSlots; i++)
    if (!tempUsed[i]) {
      std::memcpy(tempNames[i], temp.c_str(), temp.size() + 1);
      tempUsed[i] = 1;
      return;
    }
}

void Forget(const std::string& temp) {
  for (int i = 0; i < kTempSlots; i++)
    if (tempUsed[i] && temp == tempNames[i]) tempUsed[i] = 0;
}

// A fresh file beside `target`, made only if no file of its name exists, so that nothing is ever
// opened that the tool did not make. Returns its descriptor, or -1 with errno set.
int MakeTemp(const std::string& target, std::string* temp) {
  static unsigned counter = 0;
  std::string leaf = ".";
  leaf += LeafOf(target);
  leaf += ".part-";
  const std::string base = (fs::path(FolderOf(target)) / leaf).string();
#ifdef _WIN32
  const unsigned long pid = GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  for (int attempt = 0; attempt < 100; attempt++) {
    *temp = base + std::to_string(pid) + "-" + std::to_string(counter++);
#ifdef _WIN32
    int fd = _open(temp->c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
#endif
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

#ifdef _WIN32
// Volume and file index of an existing name, and whether it is a disk file. Opening with no
// access right asks only for the file's information, never for its data.
bool WinIdentity(const std::string& path, uint64_t* device, uint64_t* number, bool* regular, bool* folder) {
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info) != 0;
  if (ok) {
    *device = info.dwVolumeSerialNumber;
    *number = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    *folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    *regular = !*folder && GetFileType(h) == FILE_TYPE_DISK;
  }
  CloseHandle(h);
  return ok;
}

// Names on Windows are the same file whatever their letter case.
std::string Folded(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}
#endif

}  // namespace

ToolFileId ToolIdentifyStream(FILE* file) {
  ToolFileId id;
  int fd = file ? fileno(file) : -1;
  if (fd < 0) return id;
#ifdef _WIN32
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return id;
  id.device = info.dwVolumeSerialNumber;
  id.number = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.regular = GetFileType(h) == FILE_TYPE_DISK;
#else
  struct stat st;
  if (fstat(fd, &st) != 0) return id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.number = static_cast<uint64_t>(st.st_ino);
  id.regular = S_ISREG(st.st_mode);
#endif
  id.known = id.exists = true;
  return id;
}

ToolFileId ToolIdentify(const std::string& path) {
  if (path == "-") {
    ToolFileId id = ToolIdentifyStream(stdout);
    id.known = id.standard = true;
    return id;
  }
  ToolFileId id;
#ifdef _WIN32
  bool regular = false, folder = false;
  if (WinIdentity(path, &id.device, &id.number, &regular, &folder)) {
    id.known = id.exists = true;
    id.regular = regular;
    return id;
  }
  if (WinIdentity(FolderOf(path), &id.device, &id.number, &regular, &folder) && folder) {
    id.known = true;
    id.leaf = Folded(LeafOf(path));
  }
#else
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    id.known = id.exists = true;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.number = static_cast<uint64_t>(st.st_ino);
    id.regular = S_ISREG(st.st_mode);
    return id;
  }
  if (errno == ENOENT && stat(FolderOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    id.known = true;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.number = static_cast<uint64_t>(st.st_ino);
    id.leaf = LeafOf(path);
  }
#endif
  return id;
}

bool ToolSameFile(const ToolFileId& a, const ToolFileId& b) {
  if (a.standard && b.standard) return true;
  if (!a.known || !b.known || a.exists != b.exists) return false;
  return a.device == b.device && a.number == b.number && (a.exists || a.leaf == b.leaf);
}

std::string ToolClash(const std::vector<ToolInput>& inputs, const std::vector<ToolOutputName>& outputs) {
  // Outputs met so far by identity, so that thousands of frame files cost no more than a lookup each.
  std::map<std::tuple<int, uint64_t, uint64_t, std::string>, size_t> seen;
  for (size_t i = 0; i < outputs.size(); i++) {
    const ToolOutputName& o = outputs[i];
    ToolFileId id = ToolIdentify(o.path);
    const std::string named = o.option + " " + o.path;
    // Writing to a terminal, a pipe or a device destroys nothing that was read from it, so
    // inputs are compared only with outputs that are (or will be) regular files.
    if (!id.exists || id.regular)
      for (const ToolInput& in : inputs)
        if (in.id.regular && ToolSameFile(id, in.id)) return named + " is " + in.role;
    // "-" has the identity of whatever standard output is open on, so it meets /dev/stdout too.
    // A name in a folder not made yet has no identity; its absolute spelling stands for it.
    int kind = id.exists ? 1 : id.standard ? 2 : id.known ? 0 : 3;
    std::error_code ec;
    std::string spelled = kind == 0 ? id.leaf : kind == 3 ? fs::absolute(o.path, ec).lexically_normal().string() : "";
    auto key = std::make_tuple(kind, id.device, id.number, spelled);
    auto it = seen.find(key);
    if (it != seen.end()) return named + " is also written by " + outputs[it->second].option;
    seen.emplace(key, i);
  }
  return std::string();
}

bool ToolIsRegularFile(const std::string& path) {
#ifdef _WIN32
  uint64_t device, number;
  bool regular = false, folder = false;
  return WinIdentity(path, &device, &number, &regular, &folder) && regular;
#else
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

bool ToolOpenOutput(const std::string& path, ToolOutput* out, std::string* why) {
  *out = ToolOutput();
  if (path == "-") {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    out->target = path;
    out->file = stdout;
    out->direct = true;
    return true;
  }
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  bool exists = !ec && fs::exists(st);
  if (exists && fs::is_directory(st)) return *why = "is a folder", false;
  out->target = path;
  if (exists && !fs::is_regular_file(st)) {
    // A device or FIFO is written in place: it has no contents to lose and cannot be replaced.
#ifdef _WIN32
    out->file = std::fopen(path.c_str(), "wb");
    if (!out->file) return *why = std::string("cannot write: ") + std::strerror(errno), false;
#else
    // O_NONBLOCK: a FIFO nobody reads refuses at once instead of waiting for a reader.
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
      return *why = errno == ENXIO ? "a FIFO or socket that nobody reads" : std::string("cannot write: ") + std::strerror(errno),
             false;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || !(out->file = fdopen(fd, "wb"))) {
      *why = std::string("cannot write: ") + std::strerror(errno);
      close(fd);
      return false;
    }
#endif
    out->direct = true;
    return true;
  }
  if (exists) {
    // Through a symbolic link the file it leads to is replaced, and the link stays.
    fs::path real = fs::canonical(path, ec);
    if (!ec) out->target = real.string();
  }
  int fd = MakeTemp(out->target, &out->temp);
  if (fd < 0) {
    const int error = errno;
    *why = "cannot write in ";
    *why += FolderOf(out->target);
    *why += ": ";
    *why += std::strerror(error);
    out->temp.clear();
    return false;
  }
  Remember(out->temp);
#ifdef _WIN32
  out->file = _fdopen(fd, "wb");
#else
  // The new file keeps the permissions of the one it replaces.
  struct stat old;
  if (exists && stat(out->target.c_str(), &old) == 0) fchmod(fd, old.st_mode & 07777);
  out->file = fdopen(fd, "wb");
#endif
  if (!out->file) {
    *why = std::string("cannot write: ") + std::strerror(errno);
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
    ToolDiscardOutput(out);
    return false;
  }
  return true;
}

bool ToolCommitOutput(ToolOutput* out, std::string* why) {
  if (!out->file) return *why = "was not opened", false;
  bool ok = std::fflush(out->file) == 0 && !std::ferror(out->file);
  int saved = errno;
  if (out->file != stdout && std::fclose(out->file) != 0 && ok) ok = false, saved = errno;
  out->file = nullptr;
  if (!ok) {
    *why = std::string("cannot be written completely: ") + std::strerror(saved);
    ToolDiscardOutput(out);
    return false;
  }
  if (out->direct) return true;
#ifdef _WIN32
  ok = MoveFileExA(out->temp.c_str(), out->target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  if (!ok) *why = "cannot replace it (Windows error " + std::to_string(GetLastError()) + ")";
#else
  ok = std::rename(out->temp.c_str(), out->target.c_str()) == 0;
  if (!ok) *why = std::string("cannot replace it: ") + std::strerror(errno);
#endif
  if (!ok) {
    ToolDiscardOutput(out);
    return false;
  }
  Forget(out->temp);
  out->temp.clear();
  return true;
}

void ToolDiscardOutput(ToolOutput* out) {
  if (out->file && out->file != stdout) std::fclose(out->file);
  out->file = nullptr;
  if (!out->temp.empty()) {
    std::remove(out->temp.c_str());
    Forget(out->temp);
    out->temp.clear();
  }
}

FILE* ToolOpenInput(const std::string& path, std::string* why) {
  if (path == "-") {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    return stdin;
  }
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return *why = "no such file", nullptr;
  if (fs::is_directory(st)) return *why = "is a folder, not a file", nullptr;
  if (!fs::is_regular_file(st)) return *why = "not a regular file", nullptr;
#ifdef _WIN32
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return *why = std::strerror(errno), nullptr;
  if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)))) != FILE_TYPE_DISK) {
    std::fclose(f);
    return *why = "not a regular file", nullptr;
  }
  return f;
#else
  // Checked again on the descriptor: the name may have been swapped for a FIFO in between, and
  // O_NONBLOCK keeps the open from waiting for its writer.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return *why = std::strerror(errno), nullptr;
  struct stat now;
  int flags = -1;
  FILE* f = nullptr;
  if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode)) *why = "not a regular file";
  else if ((flags = fcntl(fd, F_GETFL)) < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || !(f = fdopen(fd, "rb")))
    *why = std::strerror(errno);
  if (!f) close(fd);
  return f;
#endif
}

bool ToolReadWhole(const std::string& path, size_t limit, std::string* bytes, std::string* why) {
  FILE* f = ToolOpenInput(path, why);
  if (!f) return false;
  bytes->clear();
  char chunk[65536];
  bool ok = true;
  for (;;) {
    size_t got = std::fread(chunk, 1, sizeof chunk, f);
    if (bytes->size() + got > limit) {
      *why = "larger than " + std::to_string(limit >> 20) + " MiB";
      ok = false;
      break;
    }
    bytes->append(chunk, got);
    if (got < sizeof chunk) break;
  }
  if (ok && std::ferror(f)) *why = "cannot be read", ok = false;
  if (f != stdin) std::fclose(f);
  return ok;
}

std::string ToolProgramFolder() {
#ifdef _WIN32
  char path[MAX_PATH + 1];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::string();
  return fs::path(std::string(path, n)).parent_path().string();
#else
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.parent_path().string();
#endif
}
