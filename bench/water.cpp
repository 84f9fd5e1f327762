// Water frames of the bundled descriptions (64, 128 and 256 wide, displacement and slope mode),
// through the host's AnimatedTexture::Draw and through each drawing path, and the floor they are
// held to (see rounds.h): one pass that reads a height field, updates the other and writes every
// pixel through a 256-entry table. `Ratios/*` times the frame and the floor in alternating
// rounds and keeps the fastest of each, so its x_floor counter holds still on a loaded machine.
//   build/release/bench/bench_water [--benchmark_filter=Ratios]
#include <fluxpaint/animated_texture.h>
#include <fluxpaint/water_texture.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "rounds.h"

namespace {

struct Bundled {
  const char* file;
  const char* mode;
  int width;
};

const Bundled kBundled[] = {
    {"water_puddle.txt", "displacement", 64}, {"water_rain.txt", "slope", 64},
    {"water_tiles.txt", "displacement", 128}, {"water_lagoon.txt", "slope", 128},
    {"water_pebbles.txt", "displacement", 256}, {"water_sky.txt", "slope", 256},
};

void SetCounters(benchmark::State& state, size_t texels) {
  state.counters["s/texel"] = benchmark::Counter(static_cast<double>(texels),
                                                 benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

// path < 0: the host's call, AnimatedTexture::Draw.
void DrawFrames(benchmark::State& state, const char* file, int path) {
  AnimatedTexture tex;
  if (!tex.Load(file, 16, 565)) {
    state.SkipWithError("the description does not load");
    return;
  }
  std::vector<uint16_t> frame(static_cast<size_t>(tex.GetWidth()) * tex.GetHeight());
  WaterTexture* water = static_cast<WaterTexture*>(tex.GetChild());
  // Warm the surface up so the frames measured carry ripples.
  for (int i = 0; i < 100; i++) tex.Draw(frame.data());
  for (auto _ : state) {
    if (path < 0)
      tex.Draw(frame.data());
    else
      DrawWater(water, frame.data(), path);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  SetCounters(state, frame.size());
}

void Floor(benchmark::State& state, int width) {
  bench::WaterFloor floor(static_cast<size_t>(width) * width);
  for (auto _ : state) floor.Run();
  SetCounters(state, floor.n);
}

// A frame (path < 0: AnimatedTexture::Draw) and the floor of its size, one of each per round.
void Ratios(benchmark::State& state, const char* file, int path) {
  AnimatedTexture tex;
  if (!tex.Load(file, 16, 565)) {
    state.SkipWithError("the description does not load");
    return;
  }
  const size_t n = static_cast<size_t>(tex.GetWidth()) * tex.GetHeight();
  std::vector<uint16_t> frame(n);
  bench::WaterFloor floorPass(n);
  WaterTexture* water = static_cast<WaterTexture*>(tex.GetChild());
  for (int i = 0; i < 100; i++) tex.Draw(frame.data());
  double best = 1e30, floor = 1e30;
  for (auto _ : state) {
    bench::KeepFastest(&floor, bench::TimeOnce([&] { floorPass.Run(); }));
    bench::KeepFastest(&best, bench::TimeOnce([&] {
      if (path < 0)
        tex.Draw(frame.data());
      else
        DrawWater(water, frame.data(), path);
      bench::Touch(frame.data());
    }));
  }
  state.counters["frame_ns"] = best;
  state.counters["floor_ns"] = floor;
  state.counters["x_floor"] = best / floor;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::current_path(std::string(FP_SOURCE_DIR) + "/examples/textures");
  InitAnimatedTextures(565);
  for (int width : {64, 128, 256})
    benchmark::RegisterBenchmark(("floor/" + std::to_string(width)).c_str(), Floor, width)->Unit(benchmark::kNanosecond);
  for (const Bundled& b : kBundled) {
    std::string tag = std::string(b.mode) + "/" + std::to_string(b.width);
    benchmark::RegisterBenchmark(("draw/" + tag).c_str(), DrawFrames, b.file, -1)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark(("Ratios/draw/" + tag).c_str(), Ratios, b.file, -1);
    for (int path = 0; path < WATER_PATH_COUNT; path++)
      if (WaterPathAvailable(path)) {
        std::string name = std::string(bench::WaterPathName(path)) + "/" + tag;
        benchmark::RegisterBenchmark(name.c_str(), DrawFrames, b.file, path)->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark(("Ratios/" + name).c_str(), Ratios, b.file, path);
      }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
