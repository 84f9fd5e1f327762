// Merges arbitrary bytes as a scene into the stand-in engine's world, with the example plug-ins
// loaded, runs two frames and clears the world again. The seeds are the example scenes
// (examples/scenes/*.txt through `stagewire build`); the files they name are made in a data directory.
#include <platform/engine.h>
#include <stagewire/plugins.h>
#include <stagewire/scenes.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "folders.h"
#include "support/scene_writer.h"

namespace fs = std::filesystem;

static std::string start, data, scene;

static void Put(const std::string& name, const std::string& bytes) {
  FILE* f = std::fopen((data + "/" + name).c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  start = fs::current_path().string();
  data = fuzz::OwnFolder("fuzz_scene");
  scene = data + "/input.scn";
  for (const char* obj : {"quay.obj", "crane.obj", "box.obj"}) Put(obj, support::ObjectFile({4, 2, 2}));
  for (const char* stub : {"gulls.spr", "banner.spr", "master.act", "butler.act", "crew.act"}) Put(stub, "");
  DataDir = SpritesDir = PolicesDir = data.data();
  fs::current_path(FP_BINARY_DIR "/examples/plugins");
  if (LoadDLRs() != 0 || DLRCount < 3) {
    std::fprintf(stderr, "fuzz_scene: the example plug-ins did not load\n");
    std::abort();
  }
  fs::current_path(start);
  // The Say plug-in prints; the fuzzer's own messages go to stderr.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  ClearScene();  // makes the world
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FILE* f = std::fopen(scene.c_str(), "wb");
  if (!f) return 0;
  bool written = std::fwrite(bytes, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return 0;
  MergeScene(scene.data());
  World->RunFrame();
  World->RunFrame();
  ClearScene();
  if (World->FirstObject || World->PathCount || World->SpriteLists) __builtin_trap();
  fs::current_path(start);  // the merge leaves the data directory current
  return 0;
}
