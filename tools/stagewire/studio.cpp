// `stagewire studio SCENE`: runs the scene natively as `run --watch` does (plug-ins copied and
// loaded, the scene merged through the library, frames at --fps) and serves a page on 127.0.0.1
// that draws the world (tools/common/local_server.h). Everything happens on the server's one
// thread: requests, the frames (its tick) and the watch of the plug-ins and the scene.
//
//   GET  /                  the page; its own files by name
//   GET  /api/info          the scene, the run's settings and the last load's messages
//   GET  /api/state         the state of the current frame (docs/studio-scenes.md)
//   GET  /api/text          the scene on disk as `dump` writes it
//   POST /api/text          a scene text: built and merged in place of the running world
//   POST /api/control?do=   play, pause, step, restart, speed&value=X, run&frames=N, disk
//   GET  /api/events        text/event-stream: "frame", "reload" and "disk" events
//   GET  /files/NAME        a regular file of the scene's folder
#include <platform/engine.h>

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/local_server.h"
#include "../common/tool_files.h"
#include "scene_file.h"
#include "world_host.h"
#include "world_state.h"

namespace fs = std::filesystem;

// The page's folder in the build tree, relative to the folder the executable is built in.
#ifndef SW_STUDIO_BUILD_PAGE
#define SW_STUDIO_BUILD_PAGE ""
#endif

namespace {

const char* const kInstalledPage = "../share/fluxpaint-stagewire/scene-studio";
const char* const kPageFiles[] = {"index.html", "scene.js", "canonical.js", "studio.css", "three.module.min.js",
                                  "OrbitControls.js"};
const size_t kMaxText = 4 << 20;  // a scene text sent by the page; the tool reads scenes up to 16 MiB
const long kMaxRunFrames = 100000;
const int kPollMs = 100;  // as run --watch looks for changed files

struct Studio {
  HostOptions options;
  LocalServer server;
  int folderFd = -1, pageFd = -1;
  std::string temp;   // private: plug-in copies and built edits
  int generation = 0;
  HostStamps stamps;
  int64_t nextPollMs = 0, nextFrameMs = 0;

  bool edited = false;     // the world runs an edit of the page's, not the scene on disk
  bool merged = false;     // a world is there to show
  bool runnable = false;   // and it may run (merged, nothing unbound)
  bool playing = true;
  double speed = 1;
  long frame = 0;
  double scriptMs = 0;
  std::string state;       // the current frame's state
  std::vector<std::string> messages;  // the last load's
};

std::string JsonList(const std::vector<std::string>& items) {
  std::string s = "[";
  for (size_t i = 0; i < items.size(); i++) {
    if (i) s += ',';
    s += shown::Json(scene::ValidUtf8(items[i]));
  }
  return s + "]";
}

std::string Source(const Studio& s) { return s.edited ? s.temp + "/edit.scn" : std::string(); }

// Messages about a built edit name the edit, not the private file it was merged from.
void NameTheEdit(Studio& s) {
  std::string file = s.temp + "/";
  for (std::string& m : s.messages)
    for (const char* name : {"edit.scn", "try.scn"}) {
      size_t at = m.find(file + name);
      if (at != std::string::npos) m.replace(at, file.size() + std::strlen(name), "the edited text");
    }
}

void Snap(Studio& s) {
  s.state = s.merged ? shown::StateJson(s.frame, shown::Snapshot()) : std::string();
}

// Loads afresh (plug-ins too when asked) from the running source and starts at frame 0.
void Load(Studio& s, bool plugins, const std::string& merged) {
  std::string copies;
  if (plugins) {
    std::error_code ec;
    if (s.generation) fs::remove_all(s.temp + "/" + std::to_string(s.generation), ec);
    copies = s.temp + "/" + std::to_string(++s.generation);
  }
  s.messages.clear();
  int unbound = 0;
  int rc = HostLoad(s.options, plugins, copies, merged, &s.messages, &unbound);
  NameTheEdit(s);
  s.runnable = rc == 0;
  s.merged = rc == 0 || unbound > 0;
  if (s.merged && unbound) s.messages.push_back("the scene is shown but not run: its blocks may be read out of step");
  s.frame = 0;
  s.scriptMs = 0;
  Snap(s);
}

std::string FrameEvent(const Studio& s) {
  char b[160];
  std::snprintf(b, sizeof b, "event: frame\ndata: {\"frame\":%ld,\"ms\":%.3f,\"playing\":%s,\"speed\":%g}\n\n", s.frame,
                s.scriptMs, s.playing && s.runnable ? "true" : "false", s.speed);
  return b;
}

// The page names the scene's folder, not where it lies on the machine.
std::string FolderName(const fs::path& scenePath) {
  fs::path folder = scenePath.parent_path();
  std::string name = folder.filename().string();
  return name.empty() ? folder.string() : name;
}

std::string Info(const Studio& s) {
  std::error_code ec;
  fs::path scenePath = fs::absolute(s.options.scene, ec);
  char b[160];
  std::snprintf(b, sizeof b, ",\"frame\":%ld,\"fps\":%g,\"speed\":%g,\"playing\":%s,\"merged\":%s,\"runnable\":%s",
                s.frame, s.options.fps, s.speed, s.playing && s.runnable ? "true" : "false",
                s.merged ? "true" : "false", s.runnable ? "true" : "false");
  return "{\"scene\":" + shown::Json(scene::ValidUtf8(scenePath.filename().string())) +
         ",\"folder\":" + shown::Json(scene::ValidUtf8(FolderName(scenePath))) + b +
         ",\"edited\":" + (s.edited ? "true" : "false") + ",\"messages\":" + JsonList(s.messages) + "}\n";
}

void RunOneFrame(Studio& s) {
  auto start = std::chrono::steady_clock::now();
  World->RunFrame();
  s.scriptMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  s.frame++;
}

void Broadcast(Studio& s, const std::string& event, const std::string& json) {
  LocalBroadcast(&s.server, "event: " + event + "\ndata: " + json + "\n\n");
}

void Reloaded(Studio& s, const std::string& what, bool sceneChanged) {
  Broadcast(s, "reload", "{\"changed\":" + shown::Json(scene::ValidUtf8(what)) + ",\"scene\":" +
                             (sceneChanged ? "true" : "false") + ",\"merged\":" + (s.merged ? "true" : "false") +
                             ",\"messages\":" + JsonList(s.messages) + "}");
  LocalBroadcast(&s.server, FrameEvent(s));
}

// A page's text: built, and merged only when it builds, so a text with a mistake leaves the
// running world alone. A text that builds but does not merge brings the last good world back.
std::string TakeText(Studio& s, const std::string& text) {
  scene::Scene parsed;
  std::string why;
  if (!scene::ReadText(text, &parsed, &why)) {
    size_t colon = why.find(": ");
    std::string where = colon == std::string::npos ? "" : why.substr(0, colon);
    std::string reason = colon == std::string::npos ? why : why.substr(colon + 2);
    return "{\"ok\":false,\"where\":" + shown::Json(where) + ",\"error\":" + shown::Json(scene::ValidUtf8(reason)) + "}\n";
  }
  std::string bytes = scene::WriteBinary(parsed), trial = s.temp + "/try.scn";
  FILE* f = std::fopen(trial.c_str(), "wb");
  bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f && std::fclose(f) != 0) written = false;
  if (!written) return "{\"ok\":false,\"where\":\"\",\"error\":\"the built scene cannot be written\"}\n";
  Load(s, false, trial);
  if (!s.merged) {
    std::vector<std::string> failed = s.messages;
    Load(s, false, Source(s));
    s.messages.insert(s.messages.begin(), failed.begin(), failed.end());
    Reloaded(s, "edited text (not merged; the last good world runs)", false);
    return "{\"ok\":false,\"where\":\"\",\"error\":" + shown::Json(failed.empty() ? "not merged" : failed[0]) + "}\n";
  }
  std::error_code ec;
  fs::rename(trial, s.temp + "/edit.scn", ec);
  s.edited = true;
  Reloaded(s, "edited text", false);
  return "{\"ok\":true}\n";
}

std::string Query(const std::string& query, const std::string& key) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    std::string item = query.substr(start, amp - start);
    if (item.compare(0, key.size() + 1, key + "=") == 0) return item.substr(key.size() + 1);
    start = amp + 1;
  }
  return "";
}

void Json(LocalReply* reply, const std::string& body) {
  reply->status = 200;
  reply->type = "application/json";
  reply->body = body;
  reply->headers.emplace_back("Cache-Control", "no-store");
}

void Serve(int fd, const std::string& name, LocalReply* reply) {
  if (fd < 0) return LocalText(reply, 404, "refused: not a regular file of the folder\n");
  auto ends = [&](const char* ext) {
    size_t n = std::strlen(ext);
    return name.size() >= n && name.compare(name.size() - n, n, ext) == 0;
  };
  reply->status = 200;
  reply->type = ends(".html") ? "text/html; charset=utf-8"
                : ends(".js") ? "text/javascript; charset=utf-8"
                : ends(".css") ? "text/css; charset=utf-8"
                               : "application/octet-stream";
  reply->fd = fd;
  reply->headers.emplace_back("Cache-Control", "no-store");
}

std::string Control(Studio& s, const LocalRequest& request) {
  std::string what = Query(request.query, "do");
  if (what == "play") s.playing = true;
  else if (what == "pause") s.playing = false;
  else if (what == "step") {
    s.playing = false;
    if (s.runnable) {
      RunOneFrame(s);
      Snap(s);
    }
  } else if (what == "restart") {
    Load(s, false, Source(s));
  } else if (what == "speed") {
    double v = std::atof(Query(request.query, "value").c_str());
    if (!(v >= 0.25 && v <= 4)) return "";
    s.speed = v;
  } else if (what == "run") {
    // From the first frame to frame N at once, then paused: the page's test mode.
    long n = std::atol(Query(request.query, "frames").c_str());
    if (n < 0 || n > kMaxRunFrames) return "";
    Load(s, false, Source(s));
    s.playing = false;
    for (long i = 0; i < n && s.runnable; i++) RunOneFrame(s);
    Snap(s);
  } else if (what == "disk") {
    // Back to the scene on disk: the page asks only when its person chose to.
    s.edited = false;
    Load(s, false, "");
    Reloaded(s, "the scene on disk", true);
  } else {
    return "";
  }
  s.nextFrameMs = LocalNowMs();
  LocalBroadcast(&s.server, FrameEvent(s));
  return Info(s);
}

void Handle(void* context, const LocalRequest& request, LocalReply* reply) {
  Studio& s = *static_cast<Studio*>(context);
  const std::string& path = request.path;
  bool post = request.method == "POST";
  if (post) {
    // Only the page itself: a page of another site cannot send the custom header without a
    // preflight this server never answers, and an Origin, when sent, must be this server.
    std::string origin = LocalHeader(request, "origin"), port = ":" + std::to_string(s.server.port);
    if (LocalHeader(request, "x-stagewire-studio") != "1" ||
        (!origin.empty() && origin != "http://127.0.0.1" + port && origin != "http://localhost" + port))
      return LocalText(reply, 403, "refused: not from the studio page\n");
    if (path == "/api/text") return Json(reply, TakeText(s, request.body));
    if (path == "/api/control") {
      std::string info = Control(s, request);
      if (info.empty()) return LocalText(reply, 400, "unknown control\n");
      return Json(reply, info);
    }
    return LocalText(reply, 404, "not found\n");
  }
  if (request.method != "GET" && request.method != "HEAD") {
    LocalText(reply, 405, "not a method of the studio\n");
    reply->headers.emplace_back("Allow", "GET, HEAD, POST");
    return;
  }
  if (path == "/") return Serve(LocalOpenBeneath(s.pageFd, "index.html", false), "index.html", reply);
  for (const char* name : kPageFiles)
    if (path.size() > 1 && path.compare(1, std::string::npos, name) == 0)
      return Serve(LocalOpenBeneath(s.pageFd, name, false), name, reply);
  if (path.compare(0, 7, "/files/") == 0) {
    std::string name = path.substr(7);
    return Serve(LocalOpenBeneath(s.folderFd, name, false), name, reply);
  }
  if (path == "/api/info") return Json(reply, Info(s));
  if (path == "/api/state") {
    if (!s.merged) return LocalText(reply, 409, "no world: the scene did not merge\n");
    return Json(reply, s.state + "\n");
  }
  if (path == "/api/text") {
    std::string text, why;
    if (!HostDump(s.options, &text, &why)) return LocalText(reply, 409, why + "\n");
    reply->status = 200;
    reply->type = "text/plain; charset=utf-8";
    reply->body = scene::ValidUtf8(text);
    reply->headers.emplace_back("Cache-Control", "no-store");
    return;
  }
  if (path == "/api/events") {
    reply->status = 200;
    reply->type = "text/event-stream";
    reply->stream = true;
    return;
  }
  LocalText(reply, 404, "not found\n");
}

bool IsSceneStamp(const std::string& key) {
  return key.size() > 8 && key.compare(key.size() - 8, 8, " (scene)") == 0;
}

void Tick(void* context, int64_t* due) {
  Studio& s = *static_cast<Studio*>(context);
  int64_t now = LocalNowMs();
  if (now >= s.nextPollMs) {
    s.nextPollMs = now + kPollMs;
    HostStamps fresh = HostStamp(s.options);
    std::string what = HostDifferences(s.stamps, fresh);
    if (!what.empty()) {
      auto plugins = [](HostStamps t) {
        for (auto it = t.begin(); it != t.end();) it = IsSceneStamp(it->first) ? t.erase(it) : std::next(it);
        return t;
      };
      auto sceneOf = [](const HostStamps& t) {
        for (const auto& [key, stamp] : t)
          if (IsSceneStamp(key)) return stamp;
        return HostStamps::mapped_type();
      };
      bool pluginsChanged = plugins(fresh) != plugins(s.stamps);
      bool sceneChanged = sceneOf(fresh) != sceneOf(s.stamps);
      s.stamps = fresh;
      if (sceneChanged && s.edited) {
        // The page's edit keeps running; the page offers the disk's version instead of taking it.
        Broadcast(s, "disk", "{\"changed\":" + shown::Json(scene::ValidUtf8(what)) + "}");
        if (pluginsChanged) {
          Load(s, true, Source(s));
          Reloaded(s, what, false);
        }
      } else {
        Load(s, true, Source(s));
        std::printf("reloaded (%s): %s\n", scene::ValidUtf8(what).c_str(),
                    s.runnable ? "the scene merged" : "not running until the next change");
        std::fflush(stdout);
        Reloaded(s, what, sceneChanged);
      }
    }
  }
  double period = 1000.0 / (s.options.fps * s.speed);
  if (s.playing && s.runnable && now >= s.nextFrameMs) {
    RunOneFrame(s);
    Snap(s);
    LocalBroadcast(&s.server, FrameEvent(s));
    s.nextFrameMs += static_cast<int64_t>(std::llround(period));
    if (s.nextFrameMs < now) s.nextFrameMs = now;  // behind: no burst to catch up
  }
  *due = std::min(s.nextPollMs, s.playing && s.runnable ? s.nextFrameMs : s.nextPollMs);
}

bool IsPage(const std::string& folder) {
  struct stat st;
  return stat((folder + "/index.html").c_str(), &st) == 0 && stat((folder + "/scene.js").c_str(), &st) == 0 &&
         stat((folder + "/three.module.min.js").c_str(), &st) == 0;
}

std::string FindPage(const std::string& option, std::string* why) {
  if (!option.empty()) {
    if (IsPage(option)) return option;
    *why = option + ": no scene studio page there (it holds no index.html, scene.js and three.module.min.js)";
    return "";
  }
  const std::string dir = ToolProgramFolder();
  if (!dir.empty())
    for (const char* rel : {kInstalledPage, SW_STUDIO_BUILD_PAGE})
      if (*rel && IsPage(dir + "/" + rel)) return dir + "/" + rel;
  *why = "this build has no scene studio page (it is assembled when npm is there to bring three.js): give --page";
  return "";
}

}  // namespace

int RunSceneStudio(const HostOptions& given) {
  HostOptions options = given;
  if (options.scene.empty()) {
    // Without a scene named, the current folder's one scene.
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
      std::string n = it->path().filename().string();
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".scn") == 0 && it->is_regular_file(ec)) found.push_back(n);
    }
    if (found.size() != 1) {
      std::fprintf(stderr, "stagewire studio: %s; name the scene (see stagewire studio --help)\n",
                   found.empty() ? "the current folder holds no *.scn" : "the current folder holds several *.scn");
      return 2;
    }
    options.scene = found[0];
  }
  std::string why;
  std::string page = FindPage(options.page, &why);
  if (page.empty()) return std::fprintf(stderr, "stagewire studio: %s\n", why.c_str()), 1;
  struct stat st;
  if (stat(options.scene.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::fprintf(stderr, "stagewire studio: %s: not a scene file\n", scene::ValidUtf8(options.scene).c_str()), 1;

  Studio s;
  s.options = options;
  std::error_code ec;
  std::string folder = fs::absolute(options.scene, ec).parent_path().string();
  s.folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  s.pageFd = open(page.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string tempTemplate = (fs::temp_directory_path(ec) / "stagewire-studio-XXXXXX").string();
  std::vector<char> name(tempTemplate.begin(), tempTemplate.end());
  name.push_back('\0');
  if (s.folderFd < 0 || s.pageFd < 0 || !mkdtemp(name.data())) {
    std::fprintf(stderr, "stagewire studio: %s: %s\n", s.folderFd < 0 ? folder.c_str() : page.c_str(), std::strerror(errno));
    if (s.folderFd >= 0) close(s.folderFd);
    if (s.pageFd >= 0) close(s.pageFd);
    return 1;
  }
  s.temp = name.data();
  int status = 0;
  s.server.handler = Handle;
  s.server.context = &s;
  s.server.tick = Tick;
  s.server.maxBody = kMaxText;
  int listened = LocalListen(&s.server, options.port, &why);
  if (listened == kLocalListenInUse) {
    std::fprintf(stderr, "stagewire studio: port %d is in use\n", options.port);
    status = 1;
  } else if (listened != 0) {
    std::fprintf(stderr, "stagewire studio: 127.0.0.1:%d: %s\n", options.port, why.c_str());
    status = 1;
  } else if (HostSetDirectories(options) != 0) {
    status = 1;
  } else {
    s.stamps = HostStamp(options);
    Load(s, true, "");
    s.nextPollMs = s.nextFrameMs = LocalNowMs();
    s.server.tickDueMs = s.nextFrameMs;
    std::printf("stagewire studio: serving %s at http://127.0.0.1:%d/ (Ctrl-C stops)\n",
                scene::ValidUtf8(folder).c_str(), s.server.port);
    std::fflush(stdout);
    LocalServe(&s.server);
    std::fprintf(stderr, "\nstagewire studio: stopping\n");
    HostFinish();
    std::printf("stagewire studio: stopped after %ld frames; plug-ins freed\n", s.frame);
  }
  LocalClose(&s.server);
  close(s.folderFd);
  close(s.pageFd);
  fs::remove_all(s.temp, ec);
  return status;
}
