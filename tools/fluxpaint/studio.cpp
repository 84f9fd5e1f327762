// `fluxpaint studio [FOLDER]`: serves the studio page and the folder's descriptions and pictures
// on 127.0.0.1 (tools/common/local_server.h), and tells open pages which files changed on disk.
//
//   GET /                 the page; its own files by name (studio.js, fluxpaint.wasm...)
//   GET /api/list         {"folder": NAME, "textures": [...]}: the folder's descriptions
//   GET /api/events       text/event-stream; "change" events carry a JSON list of changed names
//   GET /files/NAME       a regular file inside the folder
#include "studio.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../common/tool_files.h"
#include "../stagewire/scene_file.h"

// The WebAssembly build's page folder, relative to the folder the executable is built in.
#ifndef FP_STUDIO_BUILD_PAGE
#define FP_STUDIO_BUILD_PAGE ""
#endif

namespace {

// Answers the studio page's requests from two open folder descriptors and pushes file changes to
// it. RunStudio finds the page, opens both folders into one Studio and registers Handle and
// Changed as the server's callbacks, with that Studio as their context. StudioRoute then fills
// each reply with an open file, a body or a stream. Folder entries reach the page through
// StudioShownName, and OpenServed turns such a shown name back into the entry on disk, so the two
// have to change together.
const char* const kPageFiles[] = {"index.html", "studio.js", "studio.css", "fluxpaint.js", "fluxpaint.wasm"};
const char* const kInstalledPage = "../share/fluxpaint-stagewire/studio";

// Changes A to Z only, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through intact.
std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Only the name is lowered, so ext must be given in lower case: "WOOD.TXT" ends with ".txt", but
// nothing ends with ".TXT".
bool EndsWith(const std::string& name, const char* ext) {
  size_t n = std::strlen(ext);
  return name.size() >= n && LowerAscii(name.substr(name.size() - n)) == ext;
}

std::string ContentType(const std::string& name) {
  if (EndsWith(name, ".html")) return "text/html; charset=utf-8";
  if (EndsWith(name, ".js")) return "text/javascript; charset=utf-8";
  if (EndsWith(name, ".css")) return "text/css; charset=utf-8";
  if (EndsWith(name, ".wasm")) return "application/wasm";
  if (EndsWith(name, ".txt")) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// Bytes from 0x80 up are copied as they are, so the result is valid JSON only if s is already
// UTF-8; callers with names from disk pass them through StudioShownName first.
std::string JsonString(const std::string& s) {
  std::string out = "\"";
  // Unsigned, because with a signed char the bytes of non-ASCII letters would be negative and fall
  // into the control character branch.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string JsonList(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); i++) {
    if (i) out += ',';
    out += JsonString(names[i]);
  }
  return out + "]";
}

// The names in a folder open beneath the served one (a descriptor of its own, so reading it
// moves no shared position).
std::vector<std::string> Entries(int folderFd, const std::string& rel) {
  std::vector<std::string> names;
  int fd = rel.empty() ? openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : LocalOpenBeneath(folderFd, rel, true);
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!dir) {
    // fdopendir takes the descriptor over only when it succeeds; after a failure it is still ours
    // to close. On success closedir closes it.
    if (fd >= 0) close(fd);
    return names;
  }
  while (struct dirent* e = readdir(dir))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(dir);
  return names;
}

// A file of the folder by the name the page knows. When no file has exactly that name, the one
// file whose shown name matches it in any letter case is taken: the library finds a picture
// whose name differs in case alike, and a name that is not UTF-8 is known to the page only as
// shown. Two such files: neither.
int OpenServed(int folderFd, const std::string& name) {
  int fd = LocalOpenBeneath(folderFd, name, false);
  if (fd >= 0 || !LocalNameAllowed(name)) return fd;
  size_t slash = name.rfind('/');
  // "maps/Wood.png" splits into folder "maps" and base "Wood.png"; without a slash the folder is
  // empty and the base is the whole name. Only the base is matched loosely, the folder part must
  // be exact.
  std::string folder = slash == std::string::npos ? "" : name.substr(0, slash);
  std::string base = name.substr(folder.empty() ? 0 : slash + 1);
  std::string match;
  int matches = 0;
  for (const std::string& entry : Entries(folderFd, folder))
    if (LowerAscii(StudioShownName(entry)) == LowerAscii(base) && ++matches == 1) match = entry;
  // A match equal to base is the very name that failed to open above, so trying it again would
  // gain nothing.
  if (matches != 1 || match == base) return -1;
  return LocalOpenBeneath(folderFd, folder.empty() ? match : folder + "/" + match, false);
}

// Descriptions begin with their header word; other text files are not offered.
bool IsDescription(int folderFd, const std::string& name) {
  int fd = LocalOpenBeneath(folderFd, name, false);
  if (fd < 0) return false;
  char head[16];
  // The buffer is not terminated, so the string below is built from the count read. The header
  // word takes 9 of the 15 bytes, which leaves room for at most six whitespace bytes before it.
  ssize_t n = read(fd, head, 15);
  close(fd);
  if (n <= 0) return false;
  std::string start(head, static_cast<size_t>(n));
  size_t first = start.find_first_not_of(" \t\r\n\v\f");
  return first != std::string::npos && start.compare(first, 9, "[ATEXTURE") == 0;
}

void NotFound(LocalReply* reply) { LocalText(reply, 404, "not found\n"); }

// Hands fd over to the reply, so the caller must not close it. A negative fd becomes a 404, which
// lets callers pass the result of an open unchecked.
void ServeFile(int fd, const std::string& name, LocalReply* reply) {
  if (fd < 0) return NotFound(reply);
  reply->status = 200;
  reply->fd = fd;
  reply->type = ContentType(name);
}

// The server keeps a pointer to this object as its context, so it must stay in place for as long
// as the server runs.
struct Studio {
  StudioSite site;
  LocalServer server;
};

void Handle(void* context, const LocalRequest& request, LocalReply* reply) {
  StudioRoute(static_cast<Studio*>(context)->site, request, reply);
}

// Names are converted just as in the list reply, so the page can compare the two. The blank line
// ends the event, and since JsonString escapes newlines the data stays on one line.
void Changed(void* context, const std::vector<std::string>& names) {
  std::vector<std::string> shown;
  for (const std::string& name : names) shown.push_back(StudioShownName(name));
  LocalBroadcast(&static_cast<Studio*>(context)->server, "event: change\ndata: " + JsonList(shown) + "\n\n");
}

bool IsPage(const std::string& folder) {
  struct stat st;
  return stat((folder + "/index.html").c_str(), &st) == 0 && stat((folder + "/fluxpaint.wasm").c_str(), &st) == 0;
}

}  // namespace

// A name that ValidUtf8 leaves unchanged is already UTF-8. Otherwise each byte is read as
// Windows-1252, so a lone 0xE9 shows as é.
std::string StudioShownName(const std::string& bytes) {
  return scene::ValidUtf8(bytes) == bytes ? bytes : scene::Utf8FromCp1252(bytes);
}

void StudioRoute(const StudioSite& site, const LocalRequest& request, LocalReply* reply) {
  if (request.method != "GET" && request.method != "HEAD") {
    LocalText(reply, 405, "the studio only reads\n");
    reply->headers.emplace_back("Allow", "GET, HEAD");
    return;
  }
  const std::string& path = request.path;
  if (path == "/") return ServeFile(LocalOpenBeneath(site.pageFd, "index.html", false), "index.html", reply);
  // The whole rest of the path must equal a listed name. The size test comes first because compare
  // throws when its start lies beyond the end, as with an empty path.
  for (const char* name : kPageFiles)
    if (path.size() > 1 && path.compare(1, std::string::npos, name) == 0)
      return ServeFile(LocalOpenBeneath(site.pageFd, name, false), name, reply);
  if (path.compare(0, 7, "/files/") == 0) {
    std::string name = path.substr(7);
    return ServeFile(OpenServed(site.folderFd, name), name, reply);
  }
  if (path == "/api/list") {
    std::vector<std::string> textures;
    // The extension is tested first, so only .txt files are opened and read. Subfolders are not
    // searched.
    for (const std::string& name : Entries(site.folderFd, ""))
      if (EndsWith(name, ".txt") && IsDescription(site.folderFd, name)) textures.push_back(StudioShownName(name));
    // readdir promises no order; sorting keeps the list stable between requests.
    std::sort(textures.begin(), textures.end());
    reply->status = 200;
    reply->type = "application/json";
    reply->body = "{\"folder\":" + JsonString(site.folderName) + ",\"textures\":" + JsonList(textures) + "}\n";
    return;
  }
  if (path == "/api/events") {
    reply->status = 200;
    reply->type = "text/event-stream";
    reply->stream = true;
    return;
  }
  NotFound(reply);
}

std::string StudioFindPage(const std::string& option, std::string* why) {
  if (!option.empty()) {
    if (IsPage(option)) return option;
    *why = "fluxpaint studio: " + option + ": no studio page there (it holds no index.html and fluxpaint.wasm)";
    return "";
  }
  const std::string dir = ToolProgramFolder();
  if (!dir.empty())
    for (const char* rel : {kInstalledPage, FP_STUDIO_BUILD_PAGE})
      if (*rel && IsPage(dir + "/" + rel)) return dir + "/" + rel;
  *why = "fluxpaint studio: this package has no studio page (it was built without emscripten): build one with "
         "'emcmake cmake -S . -B build/wasm && cmake --build build/wasm' in the sources and give "
         "--page build/wasm/studio, or install a package built with it";
  return "";
}

int RunStudio(const StudioOptions& options) {
  std::string why;
  std::string page = StudioFindPage(options.page, &why);
  if (page.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  Studio studio;
  char root[PATH_MAX];
  studio.site.folderFd = open(options.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (studio.site.folderFd < 0 || !realpath(options.folder.c_str(), root)) {
    std::fprintf(stderr, "fluxpaint studio: %s: not a folder\n", options.folder.c_str());
    if (studio.site.folderFd >= 0) close(studio.site.folderFd);
    return 1;
  }
  studio.site.pageFd = open(page.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string rootPath = root;
  // realpath has resolved the folder, so "." shows its real name: "/home/art" gives "art". The
  // root is kept whole, as nothing follows its slash.
  studio.site.folderName = StudioShownName(rootPath == "/" ? rootPath : rootPath.substr(rootPath.rfind('/') + 1));

  int status = 0;
  LocalServer& server = studio.server;
  server.handler = Handle;
  server.context = &studio;
  // Without a page folder no listening is tried, and the failure is reported by the same branch as
  // a failed listen.
  int listened = studio.site.pageFd < 0 ? kLocalListenFailed : LocalListen(&server, options.port, &why);
  if (studio.site.pageFd < 0) why = std::strerror(errno);
  if (listened == kLocalListenInUse) {
    std::fprintf(stderr, "fluxpaint studio: port %d is in use\n", options.port);
    status = 1;
  } else if (listened != 0) {
    std::fprintf(stderr, "fluxpaint studio: 127.0.0.1:%d: %s\n", options.port, why.c_str());
    status = 1;
  } else {
    LocalFollow follow;
    LocalFollowStart(&follow, studio.site.folderFd, rootPath, false);
    server.follow = &follow;
    server.changed = Changed;
    // Prints server.port, not the option, which may be 0 for a port the system chooses. The flush
    // makes the address appear at once even when stdout is a pipe.
    std::printf("fluxpaint studio: serving %s at http://127.0.0.1:%d/ (Ctrl-C stops)\n", root, server.port);
    std::fflush(stdout);
    LocalServe(&server);
    std::fprintf(stderr, "\nfluxpaint studio: stopping\n");
    // Following was started on folderFd, so it ends before that descriptor is closed below.
    LocalFollowEnd(&follow);
    std::printf("fluxpaint studio: stopped\n");
  }
  // Reached after a failed listen as well as after a clean stop, hence the test on pageFd.
  LocalClose(&server);
  close(studio.site.folderFd);
  if (studio.site.pageFd >= 0) close(studio.site.pageFd);
  return status;
}
