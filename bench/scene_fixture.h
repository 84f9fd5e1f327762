// A generated scene of 10,000 records of mixed kinds, one script line each bound to the example
// plug-ins, with the list of stream calls its merge makes, shared by the scene benchmarks.
#pragma once
#include <platform/engine.h>
#include <stagewire/file_types.h>
#include <stagewire/plugins.h>
#include <stagewire/scenes.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/scene_writer.h"

namespace bench {

namespace fs = std::filesystem;
using support::Bytes;

inline const int kRecords = 10000;

// What the reader does with the stream, in order, so the baseline can repeat it.
enum Op { READ, STRING, PATH_DATA };
struct Step {
  Op op;
  int n;  // bytes for READ, nodes for PATH_DATA
};

struct Scene {
  fs::path dir;
  std::string file;
  size_t size = 0;
  std::vector<Step> steps;
  bool ready = false;
};

inline void Field(std::vector<Step>& s, int n) { s.push_back({READ, n}); }
inline void Text(std::vector<Step>& s) { s.push_back({STRING, 0}); }

inline void Header(Bytes& b, std::vector<Step>& s, int32_t kind, int i) {
  b.Header(4, kind, i & 0xFF, "thing " + std::to_string(i), float(i), 0, float(-i), 1, 0.5f, 0.25f, 1);
  Field(s, 4), Field(s, 4), Text(s), Field(s, 12), Field(s, 16);
}

// One Motion.Spin line (a PT3D and an int) or one Blink.Blink line (COLORF, COLORB, PT2D, byte).
inline void Line(Bytes& b, std::vector<Step>& s, bool blink) {
  b.I32(1);
  Field(s, 4);
  if (blink) {
    b.Str("Blink").Str("Blink").F4(1, 1, 0, 1).B4(0, 0, 0, 255).I32(2).I32(1).U8(1);
    Text(s), Text(s), Field(s, 16), Field(s, 4), Field(s, 8), Field(s, 1);
  } else {
    b.Str("Motion").Str("Spin").Pt3(0, 5, 0).I32(1);
    Text(s), Text(s), Field(s, 12), Field(s, 4);
  }
}

inline Scene& TheScene() {
  static Scene scene;
  if (scene.ready) return scene;
  scene.dir = fs::temp_directory_path() / ("fp_bench_scenes_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(scene.dir);
  { FILE* f = std::fopen((scene.dir / "box.obj").string().c_str(), "wb");
    std::string o = support::ObjectFile({4, 4});
    std::fwrite(o.data(), 1, o.size(), f);
    std::fclose(f); }
  { FILE* f = std::fopen((scene.dir / "crew.act").string().c_str(), "wb");
    std::fclose(f); }

  Bytes b = support::SceneStart(4, kRecords);
  std::vector<Step>& s = scene.steps;
  Text(s), Field(s, 4), Field(s, 16), Field(s, 16), Field(s, 4), Field(s, 4);
  for (int i = 0; i < kRecords; i++) {
    switch (i % 6) {
      case 0:
        Header(b, s, 16, i);
        b.Pt3(0, i, 0), Field(s, 12);
        break;
      case 1:
        Header(b, s, 8, i);
        b.Pt3(0, i, 0).Str("box.obj"), Field(s, 12), Text(s);
        break;
      case 2:
        Header(b, s, 257, i);
        b.F4(0, -1, 0, 0).F32(0.8f).F32(1).F32(20).F32(40);
        Field(s, 16), Field(s, 4), Field(s, 4), Field(s, 4), Field(s, 4);
        break;
      case 3:
        Header(b, s, 512, i);
        b.Pt3(0, 0, 0).F32(60).F32(1), Field(s, 12), Field(s, 4), Field(s, 4);
        break;
      case 4:
        Header(b, s, 2048, i);
        b.Pt3(0, 0, 1).I32(3).Pt3f(0, 0, 0).Pt3f(1, 0, 1).Pt3f(2, 0, 0);
        Field(s, 12), s.push_back({PATH_DATA, 3});
        break;
      case 5:
        Header(b, s, 4096, i);
        b.Pt3(0, 0, 0).Str("crew.act").I32(2).Str("walk").Str("wave");
        Field(s, 12), Text(s), Field(s, 4), Text(s), Text(s);
        break;
    }
    Line(b, s, i % 2 == 0);
  }
  scene.file = (scene.dir / "bench.scn").string();
  FILE* f = std::fopen(scene.file.c_str(), "wb");
  std::fwrite(b.str().data(), 1, b.size(), f);
  std::fclose(f);
  scene.size = b.size();

  fs::path back = fs::current_path();
  fs::current_path(FP_BINARY_DIR "/examples/plugins");
  unsigned long rc = LoadDLRs();
  fs::current_path(back);
  scene.ready = rc == 0 && DLRCount >= 2;
  return scene;
}

// The same stream calls as the merge makes on the scene (the path data's close, open, seek and
// reopen included), creating nothing; returns the bytes read so the work cannot be dropped.
inline size_t ReadSameStreamCalls(const Scene& scene) {
  FILE* f = std::fopen(scene.file.c_str(), "rb");
  if (!f) return 0;
  unsigned char buf[32];
  char text[128];
  size_t got = 0;
  for (const Step& s : scene.steps) {
    if (s.op == READ) {
      got += std::fread(buf, 1, static_cast<size_t>(s.n), f);
    } else if (s.op == STRING) {
      got += ReadStringField(f, text, sizeof text);
    } else {
      long offset = std::ftell(f);
      std::fclose(f);
      FILE* data = std::fopen(scene.file.c_str(), "rb");
      std::fseek(data, offset, SEEK_SET);
      long here = std::ftell(data);
      std::fseek(data, 0, SEEK_END);
      std::ftell(data);
      std::fseek(data, here, SEEK_SET);
      got += std::fread(buf, 1, 4, data);
      for (int i = 0; i < s.n; i++) got += std::fread(buf, 1, 12, data);
      std::fclose(data);
      f = std::fopen(scene.file.c_str(), "rb");
      std::fseek(f, offset + 4 + 12 * s.n, SEEK_SET);
    }
  }
  std::fclose(f);
  return got;
}

// Removes the scene's folder; the world and the plug-ins are the caller's to clear.
inline void RemoveScene() {
  std::error_code ec;
  fs::remove_all(TheScene().dir, ec);
}

}  // namespace bench
