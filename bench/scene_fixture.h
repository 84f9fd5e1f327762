// Generated scenes of mixed kinds, one script line each bound to the example plug-ins, with the
// list of stream calls their merge makes, shared by the scene benchmarks; and the two pieces of
// work a merge cannot do without, each timed on its own: the scene's own stream calls, and the
// file work of the engine stand-in the records lead to.
#pragma once
#include <platform/engine.h>
#include <platform/system.h>
#include <stagewire/file_types.h>
#include <stagewire/plugins.h>
#include <stagewire/scenes.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "floors.h"  // BENCH_FLOOR: every floor is built the same way
#include "support/scene_writer.h"

namespace bench {

namespace fs = std::filesystem;
using support::Bytes;

inline const int kRecords = 10000;

// What the reader does with the stream, in order and grouped as it reads, so the floor can
// repeat it: READ one fread of n bytes, BYTE one fgetc, STRING one string field, PATH_DATA the
// close, reopen and seek past the n nodes of a path record.
enum Op { READ, BYTE, STRING, PATH_DATA };
struct Step {
  Op op;
  int n;
};

struct Scene {
  fs::path dir;
  std::string file;  // absolute, as the merge resolves it
  std::string bytes;  // the file's contents
  int records = 0;
  size_t size = 0;
  std::vector<Step> steps;
  std::vector<long> pathOffsets;  // where each path record's node count lies
  int objects = 0, actors = 0;    // records that name the object file, and the actor file
  bool ready = false;
};

inline void Field(std::vector<Step>& s, int n) { s.push_back({READ, n}); }
inline void Text(std::vector<Step>& s) { s.push_back({STRING, 0}); }

inline void Header(Bytes& b, std::vector<Step>& s, int32_t kind, int i) {
  b.Header(4, kind, i & 0xFF, "thing " + std::to_string(i), float(i), 0, float(-i), 1, 0.5f, 0.25f, 1);
  Field(s, 8), Text(s), Field(s, 12), Field(s, 16);
}

// One Motion.Spin line (a PT3D and an int) or one Blink.Blink line (COLORF, COLORB, PT2D, byte).
inline void Line(Bytes& b, std::vector<Step>& s, bool blink) {
  b.I32(1);
  Field(s, 4);
  if (blink) {
    b.Str("Blink").Str("Blink").F4(1, 1, 0, 1).B4(0, 0, 0, 255).I32(2).I32(1).U8(1);
    Text(s), Text(s), Field(s, 16), Field(s, 4), Field(s, 8), s.push_back({BYTE, 1});
  } else {
    b.Str("Motion").Str("Spin").Pt3(0, 5, 0).I32(1);
    Text(s), Text(s), Field(s, 12), Field(s, 4);
  }
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  FILE* f = std::fopen(path.string().c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Loads the example plug-ins once for every scene.
inline bool PluginsLoaded() {
  static int loaded = -1;
  if (loaded < 0) {
    fs::path back = fs::current_path();
    fs::current_path(FP_BINARY_DIR "/examples/plugins");
    unsigned long rc = LoadDLRs();
    fs::current_path(back);
    loaded = rc == 0 && DLRCount >= 2;
  }
  return loaded == 1;
}

// The scene of `records` records (made on first use, in a folder of its own), records of six
// kinds in turn: object without file, object with file, light, camera, path of three nodes, actor.
inline std::vector<std::unique_ptr<Scene>>& MadeScenes() {
  static std::vector<std::unique_ptr<Scene>> scenes;
  return scenes;
}

inline Scene& TheScene(int records = kRecords) {
  std::vector<std::unique_ptr<Scene>>& scenes = MadeScenes();
  for (auto& s : scenes)
    if (s->records == records) return *s;
  scenes.push_back(std::make_unique<Scene>());
  Scene& scene = *scenes.back();
  scene.records = records;
  scene.dir = fs::absolute(fs::temp_directory_path() /
                           ("fp_bench_scenes_" + std::to_string(records) + "_" +
                            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())));
  fs::create_directories(scene.dir);
  WriteFile(scene.dir / "box.obj", support::ObjectFile({4, 4}));
  WriteFile(scene.dir / "crew.act", "");

  Bytes b = support::SceneStart(4, records);
  std::vector<Step>& s = scene.steps;
  Text(s), Field(s, 4), Field(s, 16), Field(s, 16), Field(s, 4), Field(s, 4);
  for (int i = 0; i < records; i++) {
    switch (i % 6) {
      case 0:
        Header(b, s, 16, i);
        b.Pt3(0, i, 0), Field(s, 12);
        break;
      case 1:
        Header(b, s, 8, i);
        b.Pt3(0, i, 0).Str("box.obj"), Field(s, 12), Text(s);
        scene.objects++;
        break;
      case 2:
        Header(b, s, 257, i);
        b.F4(0, -1, 0, 0).F32(0.8f).F32(1).F32(20).F32(40);
        Field(s, 16), Field(s, 16);
        break;
      case 3:
        Header(b, s, 512, i);
        b.Pt3(0, 0, 0).F32(60).F32(1), Field(s, 12), Field(s, 4), Field(s, 4);
        break;
      case 4:
        Header(b, s, 2048, i);
        b.Pt3(0, 0, 1);
        Field(s, 12);
        scene.pathOffsets.push_back(static_cast<long>(b.size()));
        b.I32(3).Pt3f(0, 0, 0).Pt3f(1, 0, 1).Pt3f(2, 0, 0);
        s.push_back({PATH_DATA, 3});
        break;
      case 5:
        Header(b, s, 4096, i);
        b.Pt3(0, 0, 0).Str("crew.act").I32(2).Str("walk").Str("wave");
        Field(s, 12), Text(s), Field(s, 4), Text(s), Text(s);
        scene.actors++;
        break;
    }
    Line(b, s, i % 2 == 0);
  }
  scene.file = (scene.dir / "bench.scn").string();
  scene.bytes = b.str();
  WriteFile(scene.file, scene.bytes);
  scene.size = b.size();
  scene.ready = PluginsLoaded();
  return scene;
}


// The scene's own calls: every read the merge makes of the scene, grouped as it groups them,
// and the close, reopen and seek each path record needs because the engine reads the path's
// nodes from the file by name. Plain fopen, no check of the file's kind, no record made and
// nothing decoded: no merge can do less with the stream, so this is a lower bound on the
// merge's own work whatever the engine does. Returns the bytes read, so that nothing is dropped.
BENCH_FLOOR inline size_t SceneOwnCalls(const Scene& scene) {
  alignas(64) static char buffer[4096];
  alignas(64) unsigned char field[64];
  alignas(64) char text[128];
  FILE* f = std::fopen(scene.file.c_str(), "rb");
  if (!f) return 0;
  std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
  size_t got = 0;
  for (const Step& s : scene.steps) {
    switch (s.op) {
      case READ:
        got += std::fread(field, 1, static_cast<size_t>(s.n), f);
        break;
      case BYTE:
        got += std::fgetc(f) != EOF;
        break;
      case STRING:
        got += ReadStringField(f, text, sizeof text);
        break;
      case PATH_DATA: {
        long offset = std::ftell(f);
        std::fclose(f);
        f = std::fopen(scene.file.c_str(), "rb");
        if (!f) return got;
        std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
        std::fseek(f, offset + 4 + 12 * s.n, SEEK_SET);
        break;
      }
    }
  }
  std::fclose(f);
  return got;
}

// The engine stand-in's file work for the scene's records, at the least it can be: the check that
// each named file is still the one it read (a stat per record; the engine also opens and reads
// each file the first time), by the names the records give, from the scene's folder, which the
// caller makes current as the merge does; and one read at the offset for each path's count and
// nodes, into the buffer the engine reads into.
BENCH_FLOOR inline long long EngineFileWork(const Scene& scene) {
  alignas(64) unsigned char head[4 + 12 * 64];
  long long got = 0;
  SysFileStamp stamp;
  for (int i = 1; i < scene.objects; i++) got += SysStampPath("box.obj", &stamp);
  for (int i = 1; i < scene.actors; i++) got += SysStampPath("crew.act", &stamp);
  for (long offset : scene.pathOffsets) {
    long long size = -1;
    got += SysReadAt(scene.file.c_str(), SYS_OPEN_ANY_CASE, offset, head, sizeof head, &size);
  }
  return got;
}

// An engine without file work: while a scene is held, the stand-in's questions of the system are
// answered from memory. A name's stamp is asked of the system the first time it is heard and
// given again after that; a read of the held scene comes from the bytes it was written with, any
// other read from the system. The engine does everything else as it always does.
struct HeldFiles {
  const Scene* scene = nullptr;
  struct Named {
    std::string name;
    SysFileStamp stamp;
    bool ok;
  };
  std::vector<Named> stamps;
};

inline HeldFiles& Held() {
  static HeldFiles held;
  return held;
}

inline bool HeldStampPath(const char* path, SysFileStamp* stamp) {
  for (const HeldFiles::Named& n : Held().stamps)
    if (n.name == path) {
      *stamp = n.stamp;
      return n.ok;
    }
  HeldFiles::Named n{path, SysFileStamp(), false};
  n.ok = SysStampPath(path, &n.stamp);
  Held().stamps.push_back(n);
  *stamp = n.stamp;
  return n.ok;
}

inline long long HeldReadAt(const char* path, int flags, long long offset, void* buffer, size_t count,
                            long long* fileSize) {
  const Scene* scene = Held().scene;
  if (!scene || scene->file != path) return SysReadAt(path, flags, offset, buffer, count, fileSize);
  const long long size = static_cast<long long>(scene->bytes.size());
  if (fileSize) *fileSize = size;
  if (offset < 0 || offset > size) return 0;
  // A path's count and nodes are all the engine reads of what it asks for, so only those are
  // handed over (the rest of its buffer it never looks at): copying the whole request from the
  // scene's bytes, long out of the caches by then, would be work that no engine must do.
  size_t n = std::min(count, static_cast<size_t>(size - offset));
  if (n >= 4) {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(scene->bytes.data() + offset);
    const uint32_t nodes = uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
    if (nodes <= (n - 4) / 12) n = 4 + 12 * size_t(nodes);
  }
  std::memcpy(buffer, scene->bytes.data() + offset, n);
  return static_cast<long long>(n);
}

// Holds `scene` (or, with null, lets the engine ask the system again).
inline void HoldFiles(const Scene* scene) {
  Held().scene = scene;
  Held().stamps.clear();
  EngineStampPathHook = scene ? HeldStampPath : nullptr;
  EngineReadAtHook = scene ? HeldReadAt : nullptr;
}

// Removes the folders of every scene made; the world and the plug-ins are the caller's to clear.
inline void RemoveScenes() {
  for (auto& s : MadeScenes()) {
    std::error_code ec;
    fs::remove_all(s->dir, ec);
  }
  MadeScenes().clear();
}

}  // namespace bench
