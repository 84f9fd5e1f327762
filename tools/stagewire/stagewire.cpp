// stagewire: loads a scene the way a host does and shows the world it made, runs it (once, or
// reloading plug-ins and scene as they change), and turns scenes into text and back.
// `stagewire --help` and `stagewire COMMAND --help` describe the commands.
#include <platform/engine.h>
#include <stagewire/dlr_plugin.h>
#include <stagewire/plugins.h>
#include <stagewire/scenes.h>
#include <stagewire/script_lines.h>
#include <stagewire/version.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "scene_file.h"
#include "tool_cli.h"
#include "world_host.h"
#include "world_state.h"
#include "tool_files.h"

namespace fs = std::filesystem;

namespace {

using namespace shown;

// ---- Messages ----

FILE* out = stdout;  // where the tool's own output goes; plug-ins keep stdout

std::string Shown(const fs::path& p) { return scene::ValidUtf8(p.string()); }

std::vector<std::string>* failNotes;  // when set, every message is kept there too (the studio shows them)

int Fail(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "stagewire: %s: %s\n", what.c_str(), why.c_str());
  if (failNotes) failNotes->push_back(what + ": " + why);
  return 1;
}

// Scene texts in messages and the text output: escaped, so that no byte of a scene reaches the
// terminal as a control character.
std::string Quoted(const std::string& cp1252) { return "\"" + scene::Printable(cp1252) + "\""; }

// A whole file, which must be a regular one (or standard input) of at most 16 MiB: a scene's
// lines take memory some fifty times the bytes they are read from, and no scene comes near that
// size.
bool ReadWhole(const std::string& path, std::string* bytes, std::string* why) {
  return ToolReadWhole(path, 16u << 20, bytes, why);
}

// Writes `bytes` to `path` ("-": standard output) through a temporary file renamed over it, so a
// failed write leaves what was there whole; only the temporary file is ever removed.
bool WriteWhole(const std::string& path, const std::string& bytes, std::string* why) {
  ToolOutput o;
  if (!ToolOpenOutput(path, &o, why)) return false;
  if (std::fwrite(bytes.data(), 1, bytes.size(), o.file) != bytes.size()) {
    *why = "cannot be written completely";
    ToolDiscardOutput(&o);
    return false;
  }
  return ToolCommitOutput(&o, why);
}

// ---- Plug-ins ----

struct Library {
  std::string name;  // as entered: the file name less its extension
  DLRFunction_t* functions;
  long count;
};
std::vector<Library> libraries;

bool SameIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool IsPlugin(const fs::path& p) {
  std::string n = p.filename().string();
  return n.size() > 4 && SameIgnoringAsciiCase(n.substr(n.size() - 4), ".DLR");
}

const char* LoadFailure(unsigned long code) {
  switch (code) {
    case 14: return "the plug-in table is full";
    case 15: return "the library exports no GetFunctionList";
    default: return "the library does not load";
  }
}

// The plug-in files of dir in name order; false when dir cannot be listed.
bool ListPlugins(const fs::path& dir, std::vector<std::string>* names) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (IsPlugin(it->path()) && it->is_regular_file(ec)) names->push_back(it->path().filename().string());
  std::sort(names->begin(), names->end());
  return !ec;
}

// Loads every plug-in of dir by its bare name, the way script blocks name libraries. With
// `copies`, each file is copied there first and the copy is loaded, so the original can be
// replaced while it is loaded (Windows refuses to overwrite a loaded library) and a rebuilt file
// is never mistaken for the one loaded before under the same path.
int LoadPlugins(const fs::path& dir, const fs::path& copies) {
  std::vector<std::string> names;
  if (!ListPlugins(dir, &names)) return Fail(Shown(dir), "cannot list the plug-in folder");
  std::error_code ec;
  fs::path from = copies.empty() ? dir : copies;
  if (!copies.empty()) {
    fs::create_directories(copies, ec);
    for (const std::string& n : names)
      if (!fs::copy_file(dir / n, copies / n, fs::copy_options::overwrite_existing, ec))
        return Fail(Shown(dir / n), "cannot copy the plug-in to " + Shown(copies));
  }
  fs::path back = fs::current_path(ec);
  fs::current_path(from, ec);
  if (ec) return Fail(Shown(from), "cannot enter the plug-in folder");
  for (const std::string& n : names) {
    DLRFunction_t* functions = nullptr;
    long count = 0;
    unsigned long rc = LoadDLR(n.c_str(), &functions, &count);
    if (rc != 0) {
      fs::current_path(back, ec);
      return Fail(Shown(dir / n), LoadFailure(rc));
    }
    libraries.push_back({n.substr(0, n.size() - 4), functions, count});
  }
  fs::current_path(back, ec);
  return 0;
}

void FreePlugins() {
  FreeAllDLR();
  libraries.clear();
}

// The loaded records a script line binds to, found as the block reader finds them: the first
// library of that name in any letter case, then every record whose name matches exactly.
scene::Binding Bind(const std::string& library, const std::string& function, void*) {
  scene::Binding b;
  for (const Library& l : libraries) {
    if (!SameIgnoringAsciiCase(l.name, library)) continue;
    b.libraryLoaded = l.functions != nullptr;
    for (long i = 0; l.functions && i < l.count; i++) {
      const DLRFunction_t& f = l.functions[i];
      if (!f.Name.Text || f.Name.Len < 0 || static_cast<size_t>(f.Name.Len) != function.size() ||
          std::memcmp(f.Name.Text, function.data(), function.size()) != 0)
        continue;
      std::vector<int32_t> codes;
      for (int p = 0; p < f.ParamCount && p < 32; p++) codes.push_back(f.ParamTypes[p]);
      b.records.push_back(codes);
    }
    break;
  }
  return b;
}

// ---- Reading a scene ----

struct Options {
  std::string scene, plugins, data, sprites, polices, output;
  bool json = false, watch = false;
  bool state = false, hash = false;  // run: each frame's whole state with --json; the last one's hash
  long frames = -1;
  double fps = 30;
};

fs::path SceneDir(const Options& o) {
  std::error_code ec;
  return fs::absolute(o.scene, ec).parent_path();
}
fs::path PluginDir(const Options& o) { return o.plugins.empty() ? SceneDir(o) : fs::path(o.plugins); }

bool HoldsPlugins(const fs::path& dir) {
  std::vector<std::string> names;
  return ListPlugins(dir, &names) && !names.empty();
}

// The plug-in folder when --plugins does not name one: STAGEWIRE_PLUGINS, then the scene's folder
// when it holds plug-ins, then the example plug-ins installed beside the tool, or built beside it
// in the build tree. Empty (the scene's folder) when none of those holds a plug-in.
std::string DefaultPlugins(const Options& o) {
  const char* variable = std::getenv("STAGEWIRE_PLUGINS");
  if (variable && *variable) return variable;
  if (o.scene == "-" || HoldsPlugins(SceneDir(o))) return std::string();
  const std::string self = ToolProgramFolder();
  if (self.empty()) return std::string();
  for (const char* relative : {STAGEWIRE_INSTALLED_PLUGINS, STAGEWIRE_BUILT_PLUGINS}) {
    fs::path dir = (fs::path(self) / relative).lexically_normal();
    if (HoldsPlugins(dir)) return dir.string();
  }
  return std::string();
}

struct Parsed {
  std::string bytes;
  scene::Scene scene;
  scene::ReadError error;
  bool complete = false;
  int unbound = 0;       // script lines no loaded plug-in binds
  bool stopped = false;  // the merge stopped partway: the world holds what it made before that
};

// Reads the scene's bytes with the loaded plug-ins and says once per library what it leaves
// unbound. false (and a message) when the file is not there or is not a scene at all.
bool ParseScene(const Options& o, Parsed* p) {
  std::string why;
  if (!ReadWhole(o.scene, &p->bytes, &why)) return Fail(o.scene, why), false;
  p->complete = scene::ReadBinary(p->bytes, Bind, nullptr, &p->scene, &p->error);
  if (!p->complete && p->error.record < 0 && p->error.offset == 0) return Fail(o.scene, p->error.reason), false;

  struct Missing {
    std::string library, function;
    bool loaded;
    int lines;
  };
  std::vector<Missing> missing;
  for (const scene::Record& r : p->scene.records)
    for (const scene::Line& l : r.lines) {
      if (l.bound) continue;
      auto same = [&](const Missing& m) {
        return SameIgnoringAsciiCase(m.library, l.library) && (!m.loaded || m.function == l.function);
      };
      auto it = std::find_if(missing.begin(), missing.end(), same);
      if (it != missing.end()) it->lines++;
      else missing.push_back({l.library, l.function, l.libraryLoaded, 1});
    }
  for (const Missing& m : missing) {
    p->unbound += m.lines;
    std::string lines = std::to_string(m.lines) + (m.lines == 1 ? " script line" : " script lines") + " left unbound";
    if (m.loaded)
      Fail(o.scene, "library " + Quoted(m.library) + " has no function " + Quoted(m.function) + ": " + lines);
    else
      Fail(o.scene, "library " + Quoted(m.library) + " is not loaded: " + lines + " (plug-ins searched in " +
                        Shown(fs::absolute(PluginDir(o))) + ")");
  }
  return true;
}

std::string RecordPlace(const Parsed& p, int index) {
  std::string place = "record " + std::to_string(index + 1);
  if (index >= 0 && static_cast<size_t>(index) < p.scene.records.size()) {
    const scene::Record& r = p.scene.records[static_cast<size_t>(index)];
    if (!r.name.empty()) place += " " + Quoted(r.name);
    place += " at byte " + std::to_string(r.offset);
  }
  return place;
}

// Why a merge that the library reports as stopped did stop: where reading stopped, or which
// record the engine would not make and the file it names.
std::string StopReason(const Parsed& p, const fs::path& dataDir) {
  if (!p.complete) {
    std::string at = "byte " + std::to_string(p.error.offset) + ": " + p.error.reason;
    return p.error.record < 0 ? at : RecordPlace(p, p.error.record) + ", " + at;
  }
  // The merge makes one thing per record that makes something, in record order, so the first
  // record beyond what the world holds is the one the engine refused.
  size_t made = static_cast<size_t>(World ? World->PathCount : 0);
  for (const OBJECT* o = World ? World->FirstObject : nullptr; o; o = o->Next) made++;
  size_t seen = 0;
  for (size_t i = 0; i < p.scene.records.size(); i++) {
    const scene::Record& r = p.scene.records[i];
    scene::Body body = scene::BodyOf(r.kind, p.scene.tag);
    if (body == scene::BODY_NONE || seen++ < made) continue;
    std::string place = RecordPlace(p, static_cast<int>(i)) + ": ";
    if (body != scene::BODY_OBJECT_FILE && body != scene::BODY_ACTOR) return place + "the engine did not make it";
    std::string kind = body == scene::BODY_ACTOR ? "actor file " : "object file ";
    // Opened only as the library opens it, a regular file: a FIFO here would wait for a writer.
    std::string why;
    FILE* f = ToolOpenInput((dataDir / r.file).string(), &why);
    if (f) std::fclose(f);
    return place + kind + Quoted(r.file) + (f ? " is not one the engine can read" : " does not open: " + why) +
           " (in " + Shown(dataDir) + ")";
  }
  return "the merge stopped";
}

// ---- Showing the world (the things themselves: world_state.cpp) ----

void PrintText(const std::string& scenePath, const std::string& tag, const std::vector<Thing>& things, bool partial) {
  std::fprintf(out, "scene %s (%s)\n", scene::ValidUtf8(scenePath).c_str(), scene::Printable(tag).c_str());
  if (partial) std::fprintf(out, "partial: the merge stopped, this is the world as far as it got\n");
  std::fprintf(out, "world \"%s\"\n", scene::Printable(World->Name).c_str());
  std::fprintf(out, "  ambient %s\n", ValueText(Num("", {Ambient.r, Ambient.g, Ambient.b, Ambient.a})).c_str());
  std::fprintf(out, "  mobile ambient %s\n",
               ValueText(Num("", {AmbientMobile.r, AmbientMobile.g, AmbientMobile.b, AmbientMobile.a})).c_str());
  std::fprintf(out, "  background %d %d %d %d\n", World->Background.r, World->Background.g, World->Background.b,
               World->Background.a);
  std::fprintf(out, "  precalculated lights %s\n", World->PrecalculatedLights ? "on" : "off");
  for (const SPRITELIST* s = World->SpriteLists; s; s = s->Next)
    std::fprintf(out, "  sprite list %s %s (opened in %s)\n", Quoted(s->Name).c_str(),
                 scene::Printable(s->File).c_str(), scene::ValidUtf8(s->Directory ? s->Directory : "?").c_str());
  for (const Thing& t : things) {
    std::fprintf(out, "  %s %s\n", t.what.c_str(), Quoted(t.name).c_str());
    // The thing's own fields in rows of about 90 characters, then a row per script line.
    std::string row;
    for (const Field& f : t.fields) {
      std::string item = f.key + " " + ValueText(f);
      if (!row.empty() && row.size() + 2 + item.size() > 90) {
        std::fprintf(out, "    %s\n", row.c_str());
        row.clear();
      }
      row += (row.empty() ? "" : "  ") + item;
    }
    if (!row.empty()) std::fprintf(out, "    %s\n", row.c_str());
    int number = 0;
    for (const ShownLine& l : t.lines) {
      if (l.instruction) {
        std::fprintf(out, "    line %d instruction\n", ++number);
        continue;
      }
      std::string name = scene::Printable(l.library + "." + l.function);
      if (!l.bound) {
        std::fprintf(out, "    unbound %s  (no loaded plug-in has it)\n", name.c_str());
        continue;
      }
      std::string s = "    line " + std::to_string(++number) + " " + name + " ";
      for (const Field& v : l.values) {
        const char* around = v.isText ? "\"\"" : v.numbers.size() != 1 ? "()" : "";
        s += " ";
        s += scene::Printable(v.key);
        s += "=";
        if (*around) s += around[0];
        s += ValueText(v);
        if (*around) s += around[1];
      }
      std::fprintf(out, "%s\n", s.c_str());
    }
  }
}

void PrintJson(const std::string& scenePath, const std::string& tag, const std::vector<Thing>& things, bool partial) {
  std::fprintf(out, "{\n  \"scene\": %s,\n  \"tag\": %s,\n  \"partial\": %s,\n  \"world\": %s,\n",
               Json(scene::ValidUtf8(scenePath)).c_str(), JsonText(tag).c_str(), partial ? "true" : "false",
               JsonText(World->Name).c_str());
  std::fprintf(out, "  \"ambient\": %s,\n", JsonValue(Num("", {Ambient.r, Ambient.g, Ambient.b, Ambient.a})).c_str());
  std::fprintf(out, "  \"mobile_ambient\": %s,\n",
               JsonValue(Num("", {AmbientMobile.r, AmbientMobile.g, AmbientMobile.b, AmbientMobile.a})).c_str());
  std::fprintf(out, "  \"background\": [%d, %d, %d, %d],\n", World->Background.r, World->Background.g,
               World->Background.b, World->Background.a);
  std::fprintf(out, "  \"precalculated_lights\": %s,\n  \"sprite_lists\": [",
               World->PrecalculatedLights ? "true" : "false");
  for (const SPRITELIST* s = World->SpriteLists; s; s = s->Next)
    std::fprintf(out, "%s\n    {\"name\": %s, \"file\": %s, \"directory\": %s}", s == World->SpriteLists ? "" : ",",
                 JsonText(s->Name).c_str(), JsonText(s->File).c_str(),
                 Json(scene::ValidUtf8(s->Directory ? s->Directory : "")).c_str());
  std::fprintf(out, "\n  ],\n  \"things\": [");
  for (size_t i = 0; i < things.size(); i++) {
    const Thing& t = things[i];
    std::fprintf(out, "%s\n    {\"type\": %s, \"name\": %s", i ? "," : "", Json(t.what).c_str(), JsonText(t.name).c_str());
    for (const Field& f : t.fields) std::fprintf(out, ", %s: %s", JsonKey(f.key).c_str(), JsonValue(f).c_str());
    std::fprintf(out, ", \"lines\": [");
    for (size_t j = 0; j < t.lines.size(); j++) std::fprintf(out, "%s%s", j ? ", " : "", LineJson(t.lines[j]).c_str());
    std::fprintf(out, "]}");
  }
  std::fprintf(out, "\n  ]\n}\n");
}

// ---- Running ----

struct Change {
  std::string what, name, field, from, to;  // field: a thing's field, or "line N PARAM"
  std::string jsonFrom, jsonTo;
  int line = 0;
};

std::vector<Change> Changes(const std::vector<Thing>& before, const std::vector<Thing>& after) {
  std::vector<Change> changes;
  auto compare = [&](const Thing& t, const Field& a, const Field& b, int line) {
    if (a.key != b.key || ValueText(a) == ValueText(b)) return;
    Change c{t.what, t.name, a.key, ValueText(a), ValueText(b), JsonValue(a), JsonValue(b), line};
    changes.push_back(c);
  };
  for (size_t i = 0; i < before.size() && i < after.size(); i++) {
    const Thing &a = before[i], &b = after[i];
    for (size_t j = 0; j < a.fields.size() && j < b.fields.size(); j++) compare(a, a.fields[j], b.fields[j], 0);
    for (size_t j = 0; j < a.lines.size() && j < b.lines.size(); j++)
      for (size_t k = 0; k < a.lines[j].values.size() && k < b.lines[j].values.size(); k++)
        compare(a, a.lines[j].values[k], b.lines[j].values[k], static_cast<int>(j) + 1);
  }
  return changes;
}

std::string ChangeText(const Change& c) {
  std::string field = c.line ? "line " + std::to_string(c.line) + " " + c.field : c.field;
  return c.what + " " + Quoted(c.name) + " " + scene::Printable(field) + ": " + c.from + " -> " + c.to;
}

void PrintChangesText(const std::vector<Change>& changes, const char* indent) {
  for (const Change& c : changes) std::fprintf(out, "%s%s\n", indent, ChangeText(c).c_str());
}

// "1 thing", "2 things".
std::string Count(size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

std::string ChangesJson(const std::vector<Change>& changes) {
  std::string s = "[";
  for (size_t i = 0; i < changes.size(); i++) {
    const Change& c = changes[i];
    s += std::string(i ? ", " : "") + "{\"type\": " + Json(c.what) + ", \"name\": " + JsonText(c.name);
    if (c.line) s += ", \"line\": " + std::to_string(c.line) + ", \"parameter\": " + JsonText(c.field);
    else s += ", \"field\": " + JsonKey(c.field);
    s += ", \"from\": " + c.jsonFrom + ", \"to\": " + c.jsonTo + "}";
  }
  return s + "]";
}

volatile std::sig_atomic_t interrupted = 0;
void OnSignal(int) { interrupted = 1; }

// The directory globals the merge reads; they must outlive every merge.
std::string dataDir, spritesDir, policesDir;

// Sets the directory globals; 1 after a message when a folder given is not one, since the merge
// would quietly stay in the current directory instead.
int SetDirectories(const Options& o) {
  std::error_code ec;
  fs::path sceneDir = SceneDir(o);
  for (const std::string* d : {&o.data, &o.sprites, &o.polices})
    if (!d->empty() && !fs::is_directory(*d, ec)) return Fail(*d, "not a folder");
  auto dirOr = [&](const std::string& d) { return d.empty() ? sceneDir.string() : fs::absolute(d, ec).string(); };
  dataDir = dirOr(o.data);
  spritesDir = dirOr(o.sprites);
  policesDir = dirOr(o.polices);
  DataDir = dataDir.data();
  SpritesDir = spritesDir.data();
  PolicesDir = policesDir.data();
  return 0;
}

// Parses the scene with the loaded plug-ins and merges it into a cleared world. 0, or 1 after
// saying why the merge stopped. Lines left unbound are reported, and *p->unbound counts them:
// the block does not record value sizes, so what follows such a line may be read out of step.
int Merge(const Options& o, Parsed* p) {
  std::error_code ec;
  *p = Parsed();
  if (!ParseScene(o, p)) return 1;
  fs::path start = fs::current_path(ec);
  std::string path = o.scene;
  unsigned long rc = LoadScene(path.data());
  fs::current_path(start, ec);  // the merge leaves the data directory current
  if (rc != 0) {
    p->stopped = true;
    return Fail(o.scene, StopReason(*p, dataDir));
  }
  return 0;
}

void Finish() {
  ClearScene();
  FreePlugins();
  delete World;
  World = nullptr;
}

int Show(const Options& o) {
  if (SetDirectories(o)) return 1;
  Parsed p;
  int rc = LoadPlugins(PluginDir(o), {});
  if (rc == 0) rc = Merge(o, &p);
  // A merge that stopped still shows the world as far as it got, marked as partial.
  if ((rc == 0 || p.stopped) && World) {
    std::vector<Thing> things = Snapshot();
    MarkUnbound(p.scene, things);
    if (o.json) PrintJson(o.scene, p.scene.tagText, things, p.stopped);
    else PrintText(o.scene, p.scene.tagText, things, p.stopped);
    if (p.unbound) rc = 1;
  }
  Finish();
  return rc;
}

// Modification time and size of every plug-in file and of the scene, to notice a change.
typedef HostStamps Stamps;

Stamps Stamp(const Options& o) {
  Stamps s;
  std::error_code ec;
  std::vector<std::string> names;
  ListPlugins(PluginDir(o), &names);
  for (const std::string& n : names) {
    fs::path p = PluginDir(o) / n;
    s[n] = {fs::last_write_time(p, ec), fs::file_size(p, ec)};
  }
  fs::path scenePath(o.scene);
  s[scenePath.filename().string() + " (scene)"] = {fs::last_write_time(scenePath, ec), fs::file_size(scenePath, ec)};
  return s;
}

std::string Differences(const Stamps& a, const Stamps& b) {
  std::string s;
  for (const auto& [name, stamp] : b) {
    auto it = a.find(name);
    if (it == a.end() || it->second != stamp) s += (s.empty() ? "" : ", ") + name + (it == a.end() ? " added" : " changed");
  }
  for (const auto& [name, stamp] : a)
    if (!b.count(name)) s += (s.empty() ? "" : ", ") + name + " removed";
  return s;
}

int Run(const Options& o) {
  if (SetDirectories(o)) return 1;
  // With --json, stdout carries JSON Lines alone; what plug-ins print goes to stderr.
  int saved = -1;
  if (o.json || o.hash) {
    std::fflush(stdout);
    saved = dup(fileno(stdout));
    if (saved < 0 || !(out = fdopen(saved, "w")) || dup2(fileno(stderr), fileno(stdout)) < 0)
      return Fail("stdout", "cannot keep plug-in output apart from the JSON");
  }
  fs::path copies;
  int generation = 0;
  if (o.watch) {
    std::error_code ec;
    std::random_device random;
    copies = fs::temp_directory_path(ec) /
             ("stagewire-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
              std::to_string(random()));
  }
  auto load = [&](Parsed* p) {
    fs::path gen = o.watch ? copies / std::to_string(++generation) : fs::path();
    int rc = LoadPlugins(PluginDir(o), gen);
    return rc ? rc : Merge(o, p);
  };

  Parsed p;
  Stamps stamps = o.watch ? Stamp(o) : Stamps();
  int rc = load(&p);
  if (rc == 0 && p.unbound) rc = 1;
  if (rc != 0 && !o.watch) {
    Finish();
    return rc;
  }
  // Watching ends when interrupted, with the scene cleared and the plug-ins freed as always.
  if (o.watch) {
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
#ifdef SIGHUP
    std::signal(SIGHUP, OnSignal);  // a closed terminal too ends the run cleanly, copies removed
#endif
  }
  bool loaded = rc == 0;  // a scene with unbound lines is not run: its blocks may be out of step
  std::vector<Thing> first = loaded ? Snapshot() : std::vector<Thing>(), last = first;
  if (!o.json && !o.watch && !o.hash) std::fprintf(out, "running %ld frames\n", o.frames);
  if (!o.json && o.watch) std::fprintf(out, "watching %s and the plug-ins in %s; interrupt to stop\n",
                                       scene::ValidUtf8(o.scene).c_str(), Shown(fs::absolute(PluginDir(o))).c_str());
  std::fflush(out);
  std::fflush(stdout);

  auto period = std::chrono::duration<double>(1.0 / o.fps);
  auto next = std::chrono::steady_clock::now();
  auto lastPoll = next, changedAt = next;
  const auto kSettle = std::chrono::milliseconds(500);
  Stamps pending;
  bool settling = false;
  long frames = 0;
  while (!interrupted && (o.frames < 0 || frames < o.frames)) {
    if (loaded) {
      World->RunFrame();
      frames++;
      // What the plug-ins printed during the frame comes out with it, even into a pipe.
      std::fflush(stdout);
      std::vector<Thing> now = Snapshot();
      // JSON Lines give every frame; the text output, while watching, one line per frame.
      if (o.json) {
        std::fprintf(out, "{\"event\": \"frame\", \"frame\": %ld, \"changes\": %s%s%s}\n", frames,
                     ChangesJson(Changes(last, now)).c_str(), o.state ? ", \"state\": " : "",
                     o.state ? StateJson(frames, now).c_str() : "");
        std::fflush(out);
      } else if (o.watch) {
        std::string line;
        for (const Change& c : Changes(last, now)) line += (line.empty() ? "" : "; ") + ChangeText(c);
        std::fprintf(out, "frame %ld: %s\n", frames, line.empty() ? "nothing changed" : line.c_str());
        std::fflush(out);
      }
      last = now;
    }
    if (!o.watch) continue;
    auto now = std::chrono::steady_clock::now();
    if (now - lastPoll >= std::chrono::milliseconds(100)) {
      lastPoll = now;
      Stamps fresh = Stamp(o);
      std::string what = Differences(stamps, fresh);
      // A file is reloaded only once its size and time have held still for a moment: a build or
      // a copy may write it in several steps, and a half-written plug-in is no plug-in.
      if (!what.empty() && (!settling || fresh != pending)) {
        pending = fresh;
        settling = true;
        changedAt = now;
        what.clear();
      } else if (!what.empty() && now - changedAt < kSettle) {
        what.clear();
      }
      if (what.empty() && fresh == stamps) settling = false;
      if (!what.empty()) {
        settling = false;
        stamps = fresh;
        ClearScene();
        FreePlugins();
        std::error_code ec;
        fs::remove_all(copies / std::to_string(generation), ec);
        rc = load(&p);
        loaded = rc == 0 && !p.unbound;
        size_t things = loaded ? Snapshot().size() : 0;
        if (o.json)
          std::fprintf(out, "{\"event\": \"reload\", \"changed\": %s, \"merged\": %s, \"things\": %zu}\n",
                       Json(scene::ValidUtf8(what)).c_str(), loaded ? "true" : "false", things);
        else
          std::fprintf(out, "reloaded (%s): %s\n", scene::ValidUtf8(what).c_str(),
                       loaded ? ("the scene merged, " + Count(things, "thing", "things")).c_str()
                              : "not running until the next change");
        std::fflush(out);
        last = loaded ? Snapshot() : std::vector<Thing>();
      }
    }
    next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
    now = std::chrono::steady_clock::now();
    if (next > now) std::this_thread::sleep_for(next - now);
    else next = now;
  }

  if (o.hash) {
    std::fprintf(out, "%s\n", HashText(Fnv1a64(StateJson(frames, last))).c_str());
  } else if (o.json) {
    std::fprintf(out, "{\"event\": \"end\", \"frames\": %ld}\n", frames);
  } else if (!o.watch) {
    std::fprintf(out, "after %ld frames the scripts changed:\n", frames);
    std::vector<Change> changes = Changes(first, last);
    PrintChangesText(changes, "  ");
    if (changes.empty()) std::fprintf(out, "  nothing\n");
    std::fprintf(out, "clearing the scene\n");
  } else {
    std::fprintf(out, "stopped after %ld frames; clearing the scene\n", frames);
  }
  std::fflush(out);
  Finish();
  std::fflush(stdout);
  if (!o.json && !o.hash) std::fprintf(out, "plug-ins freed\n");
  std::fflush(out);
  if (o.watch) {
    std::error_code ec;
    fs::remove_all(copies, ec);
  }
  return 0;
}

// Refuses, with exit status 2, an output that is one of the inputs or another output.
int CheckOutputs(const std::vector<ToolInput>& inputs, const std::string& option, const std::string& output) {
  std::string clash = ToolClash(inputs, {{option, output}});
  if (clash.empty()) return 0;
  std::fprintf(stderr, "stagewire: %s\n", clash.c_str());
  return 2;
}

int Dump(const Options& o) {
  if (!o.output.empty()) {
    std::vector<ToolInput> inputs = {{ToolIdentify(o.scene), "the scene being read"}};
    if (o.scene == "-") inputs[0].id = ToolIdentifyStream(stdin);
    std::vector<std::string> names;
    ListPlugins(PluginDir(o), &names);
    for (const std::string& n : names) inputs.push_back({ToolIdentify((PluginDir(o) / n).string()), "a plug-in being loaded"});
    if (int rc = CheckOutputs(inputs, "-o", o.output)) return rc;
  }
  int rc = LoadPlugins(PluginDir(o), {});
  Parsed p;
  if (rc == 0 && !ParseScene(o, &p)) rc = 1;
  if (rc == 0 && !p.complete) rc = Fail(o.scene, StopReason(p, {}));
  std::string why;
  if (rc == 0) {
    // The text is written even with lines left unbound: it holds every byte as the merge reads
    // it and builds back into the same file. But the block does not record value sizes, so the
    // values after the first unbound line may be split wrongly, and the dump is not a success.
    std::string text = scene::WriteText(p.scene);
    if (o.output.empty()) std::fwrite(text.data(), 1, text.size(), out);
    else if (!WriteWhole(o.output, text, &why)) rc = Fail(o.output, why);
    for (size_t i = 0; rc == 0 && p.unbound && i < p.scene.records.size(); i++)
      for (const scene::Line& l : p.scene.records[i].lines)
        if (!l.bound) {
          rc = Fail(o.scene, "everything after the first unbound line (in " + RecordPlace(p, static_cast<int>(i)) +
                                 ") may be read out of step");
          break;
        }
  }
  FreePlugins();
  return rc;
}

int Build(const Options& o) {
  std::vector<ToolInput> inputs = {{o.scene == "-" ? ToolIdentifyStream(stdin) : ToolIdentify(o.scene), "the scene text being read"}};
  if (int rc = CheckOutputs(inputs, "-o", o.output)) return rc;
  std::string text, why;
  if (!ReadWhole(o.scene, &text, &why)) return Fail(o.scene, why);
  scene::Scene s;
  if (!scene::ReadText(text, &s, &why)) return Fail(o.scene + ":" + why.substr(0, why.find(": ")), why.substr(why.find(": ") + 2));
  if (!WriteWhole(o.output, scene::WriteBinary(s), &why)) return Fail(o.output, why);
  return 0;
}

}  // namespace

// ---- What the studio and render commands use (world_host.h) ----

namespace {
Options FromHost(const HostOptions& h) {
  Options o;
  o.scene = h.scene;
  o.plugins = h.plugins;
  o.data = h.data;
  o.sprites = h.sprites;
  o.polices = h.polices;
  if (o.plugins.empty()) o.plugins = DefaultPlugins(o);
  return o;
}
}  // namespace

int HostSetDirectories(const HostOptions& h) { return SetDirectories(FromHost(h)); }

int HostLoad(const HostOptions& h, bool plugins, const std::string& copies, const std::string& merged,
             std::vector<std::string>* messages, int* unbound) {
  Options o = FromHost(h);
  failNotes = messages;
  int rc = 0;
  ClearScene();
  if (plugins) {
    FreePlugins();
    rc = LoadPlugins(PluginDir(o), copies);
  }
  Parsed p;
  if (!merged.empty()) {
    o.plugins = PluginDir(o).string();
    o.scene = merged;
  }
  if (rc == 0) rc = Merge(o, &p);
  failNotes = nullptr;
  *unbound = p.unbound;
  return rc == 0 && p.unbound == 0 ? 0 : 1;
}

void HostFinish() { Finish(); }

std::vector<std::string> HostInputs(const HostOptions& h) {
  Options o = FromHost(h);
  std::vector<std::string> names, paths = {o.scene};
  ListPlugins(PluginDir(o), &names);
  for (const std::string& n : names) paths.push_back((PluginDir(o) / n).string());
  return paths;
}

bool HostDump(const HostOptions& h, std::string* text, std::string* why) {
  Options o = FromHost(h);
  std::vector<std::string> notes;
  failNotes = &notes;
  Parsed p;
  bool ok = ParseScene(o, &p) && p.complete;
  failNotes = nullptr;
  if (ok) *text = scene::WriteText(p.scene);
  else *why = notes.empty() ? StopReason(p, {}) : notes.back();
  return ok;
}

HostStamps HostStamp(const HostOptions& h) { return Stamp(FromHost(h)); }
std::string HostDifferences(const HostStamps& a, const HostStamps& b) { return Differences(a, b); }


int main(int argc, char** argv) {
  CLI::App app{"Loads scenes the way a host does, runs their scripts, and turns scenes into text and back."};
  app.name("stagewire");
  app.set_help_flag("-h,--help", "print this help and exit");
  app.set_version_flag("--version", "stagewire " STAGEWIRE_VERSION_STRING, "print the version and exit");
  app.require_subcommand(1);
  // Arguments are never /OPTION, which on Windows would take an absolute path for an option.
  app.allow_windows_style_options(false);
  Options o;

  const char* pluginHelp =
      "folder of the *.DLR plug-ins to load (default: $STAGEWIRE_PLUGINS, else the scene's folder when it "
      "holds plug-ins, else the example plug-ins installed with the tool or built beside it)";
  auto folders = [&](CLI::App* c) {
    c->add_option("--plugins", o.plugins, pluginHelp)->type_name("FOLDER");
    c->add_option("--data", o.data, "folder the records' files are opened in (default: the scene's folder)")
        ->type_name("FOLDER");
    c->add_option("--sprites", o.sprites, "folder sprite lists are looked for second (default: the scene's folder)")
        ->type_name("FOLDER");
    c->add_option("--polices", o.polices, "folder sprite lists are looked for first (default: the scene's folder)")
        ->type_name("FOLDER");
  };
  CLI::App* show = app.add_subcommand("show", "merge a scene into an empty world and print the world");
  show->add_option("SCENE", o.scene, "the scene file")->required()->type_name("FILE");
  folders(show);
  show->add_flag("--json", o.json, "print one JSON document");

  CLI::App* run = app.add_subcommand("run", "merge a scene, run engine frames, print what the scripts changed");
  run->add_option("SCENE", o.scene, "the scene file")->required()->type_name("FILE");
  folders(run);
  CLI::Option* frames =
      run->add_option("--frames", o.frames, "frames to run, 0 to 1000000")->type_name("N")->check(ToolWholeNumber(0, 1000000));
  CLI::Option* watch = run->add_flag(
      "--watch", o.watch,
      "run until interrupted, reloading plug-ins and scene when their files change");
  run->add_option("--fps", o.fps, "frames a second with --watch, 1 to 1000 (default 30)")
      ->type_name("N")
      ->check(ToolNumber(1, 1000))
      ->needs(watch);
  CLI::Option* json =
      run->add_flag("--json", o.json, "print one JSON object per frame (JSON Lines); plug-in output goes to stderr");
  run->add_flag("--state", o.state, "with --json, give each frame's whole state (docs/studio-scenes.md)")->needs(json);
  run->add_flag("--hash", o.hash, "print only the FNV-1a 64 hash of the last frame's state")
      ->needs(frames)->excludes(watch)->excludes(json);

  CLI::App* dump = app.add_subcommand("dump", "write a scene as text (the plug-ins tell the script values' types)");
  dump->add_option("SCENE", o.scene, "the scene file (- for standard input)")->required()->type_name("FILE");
  dump->add_option("--plugins", o.plugins, pluginHelp)->type_name("FOLDER");
  dump->add_option("-o,--output", o.output, "write the text here instead of to stdout (- for stdout)")->type_name("FILE");

  CLI::App* build = app.add_subcommand("build", "turn a scene text into a scene file");
  build->add_option("TEXT", o.scene, "the scene text (- for standard input)")->required()->type_name("FILE");
  build->add_option("-o,--output", o.output, "the scene file to write (- for standard output)")
      ->required()
      ->type_name("FILE");

  HostOptions h;
  auto hostFolders = [&](CLI::App* c) {
    c->add_option("--plugins", h.plugins, pluginHelp)->type_name("FOLDER");
    c->add_option("--data", h.data, "folder the records' files are opened in (default: the scene's folder)")
        ->type_name("FOLDER");
    c->add_option("--sprites", h.sprites, "folder sprite lists are looked for second (default: the scene's folder)")
        ->type_name("FOLDER");
    c->add_option("--polices", h.polices, "folder sprite lists are looked for first (default: the scene's folder)")
        ->type_name("FOLDER");
  };
  (void)hostFolders;
#ifdef STAGEWIRE_STUDIO
  CLI::App* studio = app.add_subcommand(
      "studio", "run a scene as run --watch does and show its world in a web page on 127.0.0.1");
  studio->add_option("SCENE", h.scene, "the scene file (default: the one *.scn of the current folder)")->type_name("FILE");
  hostFolders(studio);
  studio->add_option("--port", h.port, "the port, 0 to 65535 (default 0: a free one)")
      ->type_name("N")
      ->check(ToolWholeNumber(0, 65535));
  studio->add_option("--fps", h.fps, "frames a second at speed x1, 1 to 240 (default 30)")
      ->type_name("N")
      ->check(ToolNumber(1, 240));
  studio->add_option("--page", h.page, "the built page (default: the installed one beside the tool, else the build's)")
      ->type_name("FOLDER");
#endif
#ifdef STAGEWIRE_RENDER
  CLI::App* render = app.add_subcommand("render", "draw the world after N frames from above as a PNG picture");
  render->add_option("SCENE", h.scene, "the scene file")->required()->type_name("FILE");
  hostFolders(render);
  render->add_option("--frames", h.frames, "frames to run first, 0 to 1000000 (default 0)")
      ->type_name("N")
      ->check(ToolWholeNumber(0, 1000000));
  render->add_option("-o,--output", h.output, "the PNG file to write (- for standard output)")->required()->type_name("FILE");
#endif

  try {
    app.parse(argc, argv);
    if (run->parsed() && frames->count() == 0 && watch->count() == 0)
      throw CLI::ValidationError("run", "needs --frames N or --watch");
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    if (app.get_subcommands().empty() && argc > 1 && argv[1][0] != '-') {
      std::string commands;
      for (CLI::App* c : app.get_subcommands({})) commands += (commands.empty() ? "" : ", ") + c->get_name();
      std::cerr << "stagewire: " << argv[1] << ": not a command; the commands are " << commands
                << " (see stagewire --help)\n";
      return 2;
    }
    std::string help = "stagewire --help";
    for (CLI::App* c : app.get_subcommands()) help = "stagewire " + c->get_name() + " --help";
    std::cerr << "stagewire: " << ToolParseMessage(e) << " (see " << help << ")\n";
    return 2;
  }
  if ((show->parsed() || run->parsed()) && o.scene == "-") {
    std::cerr << "stagewire: -: the merge opens the scene by name, so show and run need a file (see stagewire "
              << (show->parsed() ? "show" : "run") << " --help)\n";
    return 2;
  }
  if (o.plugins.empty() && !build->parsed()) o.plugins = DefaultPlugins(o);
#ifdef STAGEWIRE_STUDIO
  if (studio->parsed()) return RunSceneStudio(h);
#endif
#ifdef STAGEWIRE_RENDER
  if (render->parsed()) return RenderMap(h);
#endif
  if (show->parsed()) return Show(o);
  if (run->parsed()) return Run(o);
  if (dump->parsed()) return Dump(o);
  return Build(o);
}
