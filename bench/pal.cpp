// Palette textures: AnimatedTexture::Draw for every bundled PAL description at 64, 128 and 256
// texels wide; the emitters alone; the blur-and-show stages on each path the machine runs; and
// the touch-once floor for those stages (see floors.h), measured in the same binary: read the
// plane, write the frame widened and the plane once.
// Usage: bench_pal [--benchmark_filter=...]
#include <fluxpaint/animated_texture.h>
#include <fluxpaint/pal_texture.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "floors.h"
#include "rounds.h"

namespace {

const char* const kDescriptions[] = {"pal_fire_256", "pal_fire_64", "pal_plasma_128", "pal_sparks_128", "pal_rects_64"};
const int kWidths[] = {64, 128, 256};

std::string ReadText(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// Replaces the number after `label` in a description.
bool SetValue(std::string* text, const char* label, int value, int* old) {
  size_t at = text->find(label);
  if (at == std::string::npos) return false;
  size_t begin = at + std::strlen(label) + 1, end = text->find('\n', begin);
  *old = std::atoi(text->substr(begin, end - begin).c_str());
  text->replace(begin, end - begin, std::to_string(value));
  return true;
}

// The bundled description `name` resized to `width` (its height in proportion), written to the
// build folder. Values are on the scale of 256 texels, so the same text serves every width.
std::string Variant(const char* name, int width) {
  std::string text = ReadText(std::string(FP_SOURCE_DIR) + "/examples/textures/" + name + ".txt");
  int oldWidth = 0, oldHeight = 0;
  if (!SetValue(&text, "\nWidth", width, &oldWidth) || !SetValue(&text, "\nHeight", 0, &oldHeight)) return "";
  int height = oldHeight * width / oldWidth;
  SetValue(&text, "\nHeight", height < 1 ? 1 : height, &oldHeight);
  std::filesystem::path dir = std::filesystem::path(FP_BINARY_DIR) / "bench_pal";
  std::filesystem::create_directories(dir);
  std::string path = (dir / (std::string(name) + "_at_" + std::to_string(width) + ".txt")).string();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  return path;
}

void PerTexel(benchmark::State& state, size_t texels) {
  state.counters["texels"] = static_cast<double>(texels);
  state.counters["per_texel"] = benchmark::Counter(
      static_cast<double>(texels), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Draw(benchmark::State& state, std::string path, int32_t forcedPath) {
  PalForcedPath = forcedPath;
  AnimatedTexture t;
  if (!t.Load(path.c_str(), 16, 565)) {
    state.SkipWithError(("cannot load " + path).c_str());
    return;
  }
  std::vector<unsigned short> px(static_cast<size_t>(t.GetWidth()) * t.GetHeight());
  for (int i = 0; i < 60; i++) t.Draw(px.data());  // past the empty first frames
  for (auto _ : state) {
    t.Draw(px.data());
    benchmark::DoNotOptimize(px.data());
  }
  PalForcedPath = -1;
  PerTexel(state, px.size());
}

void Emitters(benchmark::State& state, std::string path) {
  AnimatedTexture t;
  if (!t.Load(path.c_str(), 16, 565)) {
    state.SkipWithError(("cannot load " + path).c_str());
    return;
  }
  PalTexture* pal = static_cast<PalTexture*>(t.GetChild());
  for (auto _ : state) {
    PalStamp(pal);
    benchmark::DoNotOptimize(pal->Plane);
  }
  PerTexel(state, static_cast<size_t>(t.GetWidth()) * t.GetHeight());
}

// A square fire drawn for 60 frames, and the floor over a copy of its plane.
struct Stage {
  AnimatedTexture texture;
  PalTexture* pal = nullptr;
  std::vector<unsigned short> px;
  size_t n = 0;
  explicit Stage(int width) {
    std::string path = Variant("pal_fire_256", width);
    if (!texture.Load(path.c_str(), 16, 565)) return;
    pal = static_cast<PalTexture*>(texture.GetChild());
    n = static_cast<size_t>(width) * width;
    px.resize(n);
    for (int i = 0; i < 60; i++) texture.Draw(px.data());
  }
};

// Every form of the floor once per iteration; floor_ns is the fastest.
void FloorBench(benchmark::State& state, int width) {
  Stage s(width);
  if (!s.pal) {
    state.SkipWithError("cannot load the fire");
    return;
  }
  bench::PalFloor floor(s.pal->Plane, s.n);
  for (auto _ : state) floor.Round();
  state.counters["floor_ns"] = floor.Best();
}

void BlurShow(benchmark::State& state, int width, int32_t path) {
  Stage s(width);
  if (!s.pal) {
    state.SkipWithError("cannot load the fire");
    return;
  }
  for (auto _ : state) {
    PalBlurShow(s.pal, s.px.data(), path);
    benchmark::DoNotOptimize(s.px.data());
  }
  PerTexel(state, s.n);
}

// The blur-and-show stages of `path` against the floor, on the live fire: every round stamps the
// emitters (not timed), then times the floor's forms and the stages once. The fastest round of
// each gives the ratio, which keeps it steady on a loaded machine.
void Ratios(benchmark::State& state, int width, int32_t path) {
  Stage s(width);
  if (!s.pal) {
    state.SkipWithError("cannot load the fire");
    return;
  }
  bench::PalFloor floor(s.pal->Plane, s.n);
  double stages = 1e30;
  for (auto _ : state) {
    PalStamp(s.pal);
    floor.Round();
    bench::KeepFastest(&stages, bench::TimeOnce([&] {
      PalBlurShow(s.pal, s.px.data(), path);
      benchmark::DoNotOptimize(s.px.data());
    }));
  }
  state.counters["floor_ns"] = floor.Best();
  state.counters["stages_ns"] = stages;
  state.counters["x_touch_once"] = stages / floor.Best();
}

}  // namespace

int main(int argc, char** argv) {
  InitAnimatedTextures(565);
  const char* pathNames[] = {"reference", "sse2", "avx2", "avx512vbmi"};
  for (const char* name : kDescriptions)
    for (int w : kWidths) {
      std::string path = Variant(name, w);
      std::string suffix = std::string(name) + "/" + std::to_string(w);
      benchmark::RegisterBenchmark(("Draw/" + suffix).c_str(), Draw, path, -1);
      benchmark::RegisterBenchmark(("DrawReference/" + suffix).c_str(), Draw, path, PAL_PATH_REFERENCE);
      benchmark::RegisterBenchmark(("Emitters/" + suffix).c_str(), Emitters, path);
    }
  for (int w : kWidths) {
    benchmark::RegisterBenchmark(("Floor/touch-once/" + std::to_string(w)).c_str(), FloorBench, w);
    for (int32_t p = PAL_PATH_REFERENCE; p <= PalBestPath(); p++) {
      benchmark::RegisterBenchmark(("BlurShow/" + std::string(pathNames[p]) + "/" + std::to_string(w)).c_str(),
                                   BlurShow, w, p);
      benchmark::RegisterBenchmark(("Ratios/" + std::string(pathNames[p]) + "/" + std::to_string(w)).c_str(), Ratios, w,
                                   p);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
