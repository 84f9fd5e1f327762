// Water frames of the bundled descriptions (64, 128 and 256 wide, displacement and slope mode),
// through the host's AnimatedTexture::Draw and through each drawing path, next to a floor
// measured here: one pass that reads both height fields, writes one, and writes every pixel
// through a 256-entry 16-bit table (the picture read is a data-dependent load per texel, so that
// lookup and not a plain copy is the least a frame can cost). Ends with a table of each frame's
// time as a multiple of the floor of its size.
//   build/release/bench/bench_water [--benchmark_repetitions=5] [--benchmark_filter=...]
#include <fluxpaint/animated_texture.h>
#include <fluxpaint/water_texture.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

const char* PathName(int path) {
  switch (path) {
    case WATER_PATH_REFERENCE: return "reference";
    case WATER_PATH_SPLIT: return "split";
    case WATER_PATH_SSE2: return "sse2";
    case WATER_PATH_AVX2: return "avx2";
    default: return "?";
  }
}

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

__attribute__((noinline)) void FloorPass(const uint8_t* source, uint8_t* target, uint16_t* pixels,
                                         const uint16_t* table, size_t n) {
  for (size_t i = 0; i < n; i++) {
    uint8_t h = source[i];
    target[i] = static_cast<uint8_t>(target[i] + h);
    pixels[i] = table[h];
  }
}

void Floor(benchmark::State& state, int width) {
  const size_t n = static_cast<size_t>(width) * width;
  std::vector<uint8_t> a(n), b(n);
  std::vector<uint16_t> pixels(n), table(256);
  for (size_t i = 0; i < n; i++) a[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  for (int i = 0; i < 256; i++) table[i] = static_cast<uint16_t>(i * 257);
  bool swap = false;
  for (auto _ : state) {
    FloorPass(swap ? b.data() : a.data(), swap ? a.data() : b.data(), pixels.data(), table.data(), n);
    swap = !swap;
    benchmark::DoNotOptimize(pixels.data());
    benchmark::ClobberMemory();
  }
  SetCounters(state, n);
}

// Keeps each run's time per frame for the closing table; with repetitions, their median.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")) continue;
      ns[r.run_name.str()] = r.GetAdjustedRealTime();
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::current_path(std::string(FP_SOURCE_DIR) + "/examples/textures");
  InitAnimatedTextures(565);
  for (int width : {64, 128, 256})
    benchmark::RegisterBenchmark(("floor/" + std::to_string(width)).c_str(), Floor, width)->Unit(benchmark::kNanosecond);
  for (const Bundled& b : kBundled) {
    std::string tag = std::string(b.mode) + "/" + std::to_string(b.width);
    benchmark::RegisterBenchmark(("draw/" + tag).c_str(), DrawFrames, b.file, -1)->Unit(benchmark::kNanosecond);
    for (int path = 0; path < WATER_PATH_COUNT; path++)
      if (WaterPathAvailable(path))
        benchmark::RegisterBenchmark((std::string(PathName(path)) + "/" + tag).c_str(), DrawFrames, b.file, path)
            ->Unit(benchmark::kNanosecond);
  }
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  std::printf("\n%-26s %12s %10s %9s\n", "frame", "ns/frame", "ns/texel", "x floor");
  for (const auto& [name, ns] : collector.ns) {
    size_t slash = name.rfind('/');
    int width = std::stoi(name.substr(slash + 1));
    auto floor = collector.ns.find("floor/" + std::to_string(width));
    double texels = static_cast<double>(width) * width;
    if (name.rfind("floor/", 0) == 0 || floor == collector.ns.end()) {
      std::printf("%-26s %12.0f %10.3f\n", name.c_str(), ns, ns / texels);
      continue;
    }
    std::printf("%-26s %12.0f %10.3f %9.2f\n", name.c_str(), ns, ns / texels, ns / floor->second);
  }
  std::printf("(%s is the path AnimatedTexture::Draw takes here)\n", PathName(WaterBestPath()));
  return 0;
}
