// `fluxpaint studio [FOLDER]`: serves the studio page and the folder's descriptions and pictures
// on 127.0.0.1, and tells open pages which files changed on disk (server-sent events fed by a
// thread that compares modification times a few times a second).
//
//   GET /                 the page; its own files by name (studio.js, fluxpaint.wasm...)
//   GET /api/list         {"folder": "...", "textures": [...]}: the folder's descriptions
//   GET /api/events       text/event-stream; "change" events carry a JSON list of changed names
//   GET /files/NAME       a regular file inside the folder
#include "studio.h"

#include <httplib.h>

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#ifndef FP_STUDIO_PAGE_DIR
#define FP_STUDIO_PAGE_DIR ""
#endif

namespace {

// Nothing a description or its picture needs comes near this; larger files are not read.
const off_t kMaxServedBytes = 64 << 20;
// Bounds on the work of one scan of the folder.
const size_t kMaxScannedFiles = 20000;
const int kMaxScanDepth = 8;
// Each open page holds one server thread for its event stream.
const int kMaxEventStreams = 6;

const char* const kPageFiles[] = {"index.html", "studio.js", "studio.css", "fluxpaint.js", "fluxpaint.wasm"};

bool Canonical(const std::string& path, std::string* out) {
  char buffer[PATH_MAX];
  if (!realpath(path.c_str(), buffer)) return false;
  *out = buffer;
  return true;
}

std::string ContentType(const std::string& name) {
  auto ends = [&](const char* ext) {
    size_t n = std::strlen(ext);
    if (name.size() < n) return false;
    for (size_t i = 0; i < n; i++)
      if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != ext[i]) return false;
    return true;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".wasm")) return "application/wasm";
  if (ends(".txt")) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// Reads a regular file whole; the last component is not followed if it became a link since it
// was resolved.
bool ReadRegularFile(const std::string& path, std::string* bytes, std::string* why) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) *why = "not a regular file";
  if (ok && st.st_size > kMaxServedBytes) {
    ok = false;
    *why = "larger than the studio serves";
  }
  if (ok) {
    bytes->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (ok && done < bytes->size()) {
      ssize_t n = read(fd, &(*bytes)[done], bytes->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        *why = n < 0 ? std::strerror(errno) : "shorter than its size";
      } else {
        done += static_cast<size_t>(n);
      }
    }
  }
  close(fd);
  return ok;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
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

// ---- Following the folder ----

struct FileStamp {
  int64_t mtimeNs;
  int64_t size;
  bool operator!=(const FileStamp& o) const { return mtimeNs != o.mtimeNs || size != o.size; }
};

// Regular files under the folder by relative name, left out as the file handler leaves them out
// (hidden names, links leading out). Linked folders are not entered, so a link loop costs nothing.
void Scan(const std::string& root, const std::string& rel, int depth, std::map<std::string, FileStamp>* files) {
  std::error_code ec;
  std::filesystem::directory_iterator it(rel.empty() ? root : root + "/" + rel, ec), end;
  for (; !ec && it != end && files->size() < kMaxScannedFiles; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::string relName = rel.empty() ? name : rel + "/" + name;
    std::string path, why;
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth < kMaxScanDepth) Scan(root, relName, depth + 1, files);
    } else if (StudioResolve(root, relName, &path, &why) && stat(path.c_str(), &st) == 0) {
      (*files)[relName] = FileStamp{static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                                    static_cast<int64_t>(st.st_size)};
    }
  }
}

struct Changes {
  std::mutex lock;
  std::condition_variable wake;
  bool stopping = false;
  uint64_t generation = 0;
  std::deque<std::pair<uint64_t, std::vector<std::string>>> recent;  // the last batches of changed names
  int streams = 0;
};

void Follow(const std::string& root, Changes* changes) {
  std::map<std::string, FileStamp> before;
  Scan(root, "", 0, &before);
  std::unique_lock<std::mutex> hold(changes->lock);
  while (!changes->stopping) {
    changes->wake.wait_for(hold, std::chrono::milliseconds(250));
    if (changes->stopping) break;
    hold.unlock();
    std::map<std::string, FileStamp> now;
    Scan(root, "", 0, &now);
    std::vector<std::string> changed;
    for (const auto& [name, stamp] : now) {
      auto old = before.find(name);
      if (old == before.end() || old->second != stamp) changed.push_back(name);
    }
    for (const auto& entry : before)
      if (!now.count(entry.first)) changed.push_back(entry.first);
    before.swap(now);
    hold.lock();
    if (!changed.empty()) {
      changes->recent.emplace_back(++changes->generation, changed);
      if (changes->recent.size() > 64) changes->recent.pop_front();
      changes->wake.notify_all();
    }
  }
}

// ---- Stopping ----

// SIGINT and SIGTERM are blocked in every thread and taken by one thread that stops the server;
// SIGUSR1 wakes that thread when the server ends on its own.
void WaitForSignal(httplib::Server* server, Changes* changes, sigset_t set) {
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  if (sig != SIGUSR1) std::fprintf(stderr, "\nfluxpaint studio: stopping\n");
  {
    std::lock_guard<std::mutex> hold(changes->lock);
    changes->stopping = true;
  }
  changes->wake.notify_all();
  // A signal that comes while the server is still starting waits (a little) for it to run.
  for (int i = 0; i < 200 && !server->is_running() && sig != SIGUSR1; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  server->stop();
}

}  // namespace

bool StudioResolve(const std::string& root, const std::string& name, std::string* path, std::string* why) {
  if (name.empty() || name[0] == '/') {
    *why = "not a relative name inside the folder";
    return false;
  }
  if (name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
    *why = "a name with a backslash or a NUL";
    return false;
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    std::string part = name.substr(start, slash - start);
    if (part.empty() || part[0] == '.') {
      *why = part == ".." ? "a name that leaves the folder" : "an empty or hidden part in the name";
      return false;
    }
    start = slash + 1;
  }
  std::string canonical;
  if (!Canonical(root + "/" + name, &canonical)) {
    *why = std::strerror(errno);
    return false;
  }
  if (canonical.compare(0, root.size() + 1, root + "/") != 0) {
    *why = "a link that leads out of the folder";
    return false;
  }
  struct stat st;
  if (stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "not a regular file";
    return false;
  }
  *path = canonical;
  return true;
}

// The library finds a picture whose name differs from the description's in letter case when the
// folder holds just one such file; a page fetching it by the description's name gets it alike.
static bool ResolveAnyCase(const std::string& root, const std::string& name, std::string* path, std::string* why) {
  if (StudioResolve(root, name, path, why)) return true;
  struct stat st;
  if (lstat((root + "/" + name).c_str(), &st) == 0 || errno != ENOENT) return false;
  size_t slash = name.rfind('/');
  std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  std::string base = name.substr(folder.size());
  auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  std::string match;
  int matches = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(root + "/" + folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (lower(entry) == lower(base) && ++matches == 1) match = entry;
  }
  if (matches != 1) return false;
  return StudioResolve(root, folder + match, path, why);
}

int RunStudio(const StudioOptions& options) {
  std::string root;
  struct stat st;
  if (!Canonical(options.folder, &root) || stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "fluxpaint: %s: not a folder\n", options.folder.c_str());
    return 1;
  }
  std::string pageDir = options.page.empty() ? FP_STUDIO_PAGE_DIR : options.page;
  std::string page;
  if (pageDir.empty() || !Canonical(pageDir, &page) || stat((page + "/fluxpaint.wasm").c_str(), &st) != 0) {
    std::fprintf(stderr,
                 "fluxpaint: %s: the studio page is not built there (emcmake cmake -S . -B build/wasm && "
                 "cmake --build build/wasm builds it; --page DIR names another)\n",
                 pageDir.empty() ? "(no page folder)" : pageDir.c_str());
    return 1;
  }

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  httplib::Server server;
  Changes changes;
  server.set_keep_alive_timeout(1);
  int port = 0;

  // Only requests addressed to this server by its loopback name: a page elsewhere that points
  // a name of its own at 127.0.0.1 does not get the folder.
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    std::string host = req.get_header_value("Host");
    std::string p = std::string(":") + std::to_string(port);
    if (host == "127.0.0.1" + p || host == "localhost" + p) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("unknown host\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });

  auto servePage = [&](const std::string& name, httplib::Response& res) {
    std::string bytes, why;
    if (!ReadRegularFile(page + "/" + name, &bytes, &why)) {
      res.status = 404;
      res.set_content(name + ": " + why + "\n", "text/plain");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(bytes), ContentType(name).c_str());
  };
  server.Get("/", [&](const httplib::Request&, httplib::Response& res) { servePage("index.html", res); });
  for (const char* name : kPageFiles)
    server.Get(std::string("/") + name,
               [&, name](const httplib::Request&, httplib::Response& res) { servePage(name, res); });

  server.Get("/api/list", [&](const httplib::Request&, httplib::Response& res) {
    std::vector<std::string> textures;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string(), path, why, bytes;
      if (name.size() < 4 || (ContentType(name).rfind("text/plain", 0) != 0)) continue;
      if (!StudioResolve(root, name, &path, &why)) continue;
      FILE* f = std::fopen(path.c_str(), "rb");
      char head[16] = {0};
      size_t n = f ? std::fread(head, 1, 15, f) : 0;
      if (f) std::fclose(f);
      // Descriptions begin with their header word; other text files are not offered.
      std::string start(head, n);
      size_t first = start.find_first_not_of(" \t\r\n\v\f");
      if (first != std::string::npos && start.compare(first, 9, "[ATEXTURE") == 0) textures.push_back(name);
    }
    std::sort(textures.begin(), textures.end());
    res.set_header("Cache-Control", "no-store");
    res.set_content("{\"folder\":" + JsonString(root) + ",\"textures\":" + JsonList(textures) + "}\n",
                    "application/json");
  });

  server.Get(R"(/files/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
    std::string path, why, bytes;
    if (!ResolveAnyCase(root, req.matches[1].str(), &path, &why) || !ReadRegularFile(path, &bytes, &why)) {
      res.status = 404;
      res.set_content("refused: " + why + "\n", "text/plain");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(bytes), ContentType(path).c_str());
  });

  server.Get("/api/events", [&](const httplib::Request&, httplib::Response& res) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> hold(changes.lock);
      if (changes.streams >= kMaxEventStreams) {
        res.status = 503;
        res.set_content("too many open pages\n", "text/plain");
        return;
      }
      changes.streams++;
      seen = changes.generation;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [&changes, seen](size_t, httplib::DataSink& sink) mutable {
          std::vector<std::string> names;
          {
            std::unique_lock<std::mutex> hold(changes.lock);
            changes.wake.wait_for(hold, std::chrono::seconds(2),
                                  [&] { return changes.stopping || changes.generation > seen; });
            if (changes.stopping) {
              sink.done();
              return false;
            }
            for (const auto& [generation, batch] : changes.recent)
              if (generation > seen) names.insert(names.end(), batch.begin(), batch.end());
            seen = changes.generation;
          }
          // A comment line when nothing changed keeps finding out whether the page is still there.
          std::string message = names.empty() ? ": still here\n\n" : "event: change\ndata: " + JsonList(names) + "\n\n";
          return sink.write(message.data(), message.size());
        },
        [&changes](bool) {
          std::lock_guard<std::mutex> hold(changes.lock);
          changes.streams--;
        });
  });

  port = options.port > 0 && server.bind_to_port("127.0.0.1", options.port) ? options.port
         : options.port > 0                                                  ? -1
                                                                             : server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "fluxpaint: 127.0.0.1:%d: cannot listen there\n", options.port);
    return 1;
  }

  std::thread follower(Follow, root, &changes);
  std::thread stopper(WaitForSignal, &server, &changes, set);
  std::printf("fluxpaint studio: serving %s at http://127.0.0.1:%d/ (Ctrl-C stops)\n", root.c_str(), port);
  std::fflush(stdout);
  server.listen_after_bind();
  pthread_kill(stopper.native_handle(), SIGUSR1);
  stopper.join();
  follower.join();
  std::printf("fluxpaint studio: stopped\n");
  return 0;
}
