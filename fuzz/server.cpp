// Feeds arbitrary bytes to the studio server's request handling as they would come off a socket:
// the request reader, the routes, the opening of names beneath the served folder and the head of
// the reply, with no socket. The folder is made once per process and holds links that stay
// inside and links, a hard link and a FIFO that lead elsewhere; no reply may ever carry the
// bytes of the file outside. The bytes after the first NUL are also opened as a name directly,
// by both ways of resolving it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "../tools/common/local_server.h"
#include "../tools/fluxpaint/studio.h"

namespace fs = std::filesystem;

namespace {

const char kSecret[] = "the bytes outside the folder";

std::string g_work;
StudioSite g_site;

void RemoveWork() {
  std::error_code ec;
  if (!g_work.empty()) fs::remove_all(g_work, ec);
}

void Write(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

void Prepare() {
  char tmpl[] = "/tmp/fuzz_server_XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  g_work = tmpl;
  std::atexit(RemoveWork);
  std::string served = g_work + "/served", page = g_work + "/page";
  fs::create_directories(served + "/sub/deep");
  fs::create_directories(page);
  Write(g_work + "/secret.txt", kSecret);
  Write(served + "/a.txt", "[ATEXTURE]\nWATER\n");
  Write(served + "/Twin.txt", "one");
  Write(served + "/twin.txt", "two");
  Write(served + "/sub/b.PCX", "b");
  Write(served + "/caf\xe9.txt", "latin");
  for (const char* name : {"index.html", "studio.js", "studio.css", "fluxpaint.js", "fluxpaint.wasm"})
    Write(page + "/" + name, name);
  fs::create_symlink("a.txt", served + "/in");
  fs::create_symlink("../a.txt", served + "/sub/up");
  fs::create_symlink("../secret.txt", served + "/out");
  fs::create_symlink("../../../secret.txt", served + "/sub/deep/far");
  fs::create_symlink(g_work + "/secret.txt", served + "/absolute");
  fs::create_symlink("..", served + "/parent");
  fs::create_symlink("loop", served + "/loop");
  fs::create_hard_link(g_work + "/secret.txt", served + "/hard");
  mkfifo((served + "/fifo").c_str(), 0600);
  g_site.folderFd = open(served.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  g_site.pageFd = open(page.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  g_site.folderName = "served";
  if (g_site.folderFd < 0 || g_site.pageFd < 0) std::abort();
}

// Reads what a descriptor would send and stops at the outside file's bytes.
void CheckServed(int fd) {
  char buffer[256];
  ssize_t n = pread(fd, buffer, sizeof buffer, 0);
  if (n >= static_cast<ssize_t>(sizeof kSecret - 1) && std::memcmp(buffer, kSecret, sizeof kSecret - 1) == 0) std::abort();
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_work.empty()) Prepare();
  const char* bytes = reinterpret_cast<const char*>(data);
  size_t at = 0;
  // Requests one after another, as a connection would carry them.
  for (int i = 0; i < 8 && at < size; i++) {
    LocalRequest request;
    size_t used = 0;
    int r = LocalParseRequest(bytes + at, size - at, &request, &used);
    if (r != kLocalComplete) break;
    if (used == 0 || used > size - at) std::abort();
    at += used;
    LocalReply reply;
    StudioRoute(g_site, request, &reply);
    int64_t first = 0, count = 0;
    std::string head = LocalReplyHead(request, &reply, &first, &count);
    if (head.compare(0, 9, "HTTP/1.1 ") != 0 || head.find("\r\n\r\n") != head.size() - 4) std::abort();
    if (reply.fd >= 0) CheckServed(reply.fd);
  }
  const void* nul = std::memchr(data, 0, size);
  if (nul) {
    size_t start = static_cast<const uint8_t*>(nul) - data + 1;
    std::string name(bytes + start, size - start);
    for (int method : {kLocalResolveAuto, kLocalResolveWalk}) {
      int fd = LocalOpenBeneath(g_site.folderFd, name, false, method);
      if (fd >= 0) CheckServed(fd);
      fd = LocalOpenBeneath(g_site.folderFd, name, true, method);
      if (fd >= 0) close(fd);
    }
  }
  return 0;
}
