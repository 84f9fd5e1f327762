// Water frames of the bundled descriptions (64, 128 and 256 wide, displacement and slope mode),
// through the host's AnimatedTexture::Draw and through each drawing path, and the floors they are
// held to (see floors.h): the lookup floor, one 256-entry table load a texel, and the frame floor,
// that and the ripple step. `Ratios/*` times the frame and the floors in alternating rounds and
// keeps the fastest of each, so its x_frame and x_lookup counters hold still on a loaded machine.
//   build/release/bench/bench_water [--benchmark_filter=Ratios]
#include <fluxpaint/animated_texture.h>
#include <fluxpaint/water_texture.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "floors.h"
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

// Every form of both floors once per iteration; the counters give the fastest of each floor.
void Floor(benchmark::State& state, int width) {
  bench::WaterFloors floors(static_cast<size_t>(width), static_cast<size_t>(width));
  for (auto _ : state) floors.Round();
  state.counters["lookup_ns"] = floors.Lookup();
  state.counters["frame_ns"] = floors.Frame();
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
  bench::WaterFloors floors(static_cast<size_t>(tex.GetWidth()), static_cast<size_t>(tex.GetHeight()));
  WaterTexture* water = static_cast<WaterTexture*>(tex.GetChild());
  for (int i = 0; i < 100; i++) tex.Draw(frame.data());
  double best = 1e30;
  for (auto _ : state) {
    floors.Round();
    bench::KeepFastest(&best, bench::TimeOnce([&] {
      if (path < 0)
        tex.Draw(frame.data());
      else
        DrawWater(water, frame.data(), path);
      bench::Touch(frame.data());
    }));
  }
  state.counters["frame_ns"] = best;
  state.counters["frame_floor_ns"] = floors.Frame();
  state.counters["x_frame"] = best / floors.Frame();
  state.counters["x_lookup"] = best / floors.Lookup();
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
