// The slowest frames the loaders accept: descriptions at the per-frame work caps, 256 x 256,
// drawn through AnimatedTexture::Draw. Each case is the most work of one kind that still loads
// (one source more is refused), so the slowest of them bounds what one accepted 256 x 256 frame
// can cost on this machine. The two "tall" cases show the largest field the format allows
// (256 x 32768), whose cost is the field's size rather than any count.
// Usage: bench_caps [--benchmark_filter=...]
#include <fluxpaint/animated_texture.h>
#include <fluxpaint/pal_texture.h>
#include <fluxpaint/water_texture.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/descriptions.h"
#include "support/pcx_writer.h"

namespace {

namespace fs = std::filesystem;
using support::PalDescription;
using support::WaterDescription;

WaterDescription Water() {
  WaterDescription d;
  d.width = d.height = 256;
  d.drops = 0;
  return d;
}

PalDescription Pal() {
  PalDescription d;
  d.width = d.height = 256;
  return d;
}

struct Case {
  const char* name;
  std::string text;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  WaterDescription w = Water();
  w.drops = WATER_MAX_FRAME_CELLS / 5;  // five cells a drop
  cases.push_back({"water/drops", w.Text()});
  w = Water();
  w.points = WATER_MAX_FRAME_CELLS / 5;
  cases.push_back({"water/points", w.Text()});
  w = Water();
  w.figures = WATER_MAX_FRAME_CELLS / 256;  // rows of 256 cells
  w.figureSize = 256;
  cases.push_back({"water/rows", w.Text()});
  w = Water();
  w.figures = WATER_MAX_FRAME_CELLS / 65536;  // columns as long as the field
  w.figureKind = 1;
  w.figureSize = 1 << 20;
  cases.push_back({"water/columns", w.Text()});
  w = Water();
  w.figures = 3;  // 3 x 8 x (32767 + 2) cells, and drops for the rest
  w.figureKind = 4;
  w.figureSize = WATER_MAX_RADIUS;
  w.drops = (WATER_MAX_FRAME_CELLS - 3 * 8 * (WATER_MAX_RADIUS + 2)) / 5;
  cases.push_back({"water/circles", w.Text()});
  w = Water();
  w.height = 32768;
  w.drops = 1;
  cases.push_back({"water/tall", w.Text()});

  PalDescription p = Pal();
  p.rects = 1;
  p.rectEmit = PAL_MAX_FRAME_STAMPS;
  cases.push_back({"pal/rects", p.Text()});
  p = Pal();
  p.lines = 1;
  p.lineEmit = PAL_MAX_FRAME_STAMPS;
  cases.push_back({"pal/lines", p.Text()});
  p = Pal();
  p.walks = 1;
  p.walkSteps = PAL_MAX_FRAME_STAMPS;
  p.walkMode = 0;
  cases.push_back({"pal/walk", p.Text()});
  p.walkMode = 1;
  cases.push_back({"pal/walk_even_steps", p.Text()});
  // The slowest emitter kind at the cap beside the most particles, which have a cap of their own.
  p.walkMode = 0;
  p.particleGroups = (1 << 20) / 10;
  cases.push_back({"pal/walk_and_particles", p.Text()});
  p = Pal();
  p.height = 32768;
  cases.push_back({"pal/tall", p.Text()});
  return cases;
}

void DrawAtCap(benchmark::State& state, const std::string& path) {
  AnimatedTexture tex;
  if (!tex.Load(path.c_str(), 16, 565)) {
    state.SkipWithError("the description at the cap does not load");
    return;
  }
  std::vector<unsigned short> frame(static_cast<size_t>(tex.GetWidth()) * tex.GetHeight());
  for (auto _ : state) {
    tex.Draw(frame.data());
    benchmark::DoNotOptimize(frame.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  InitAnimatedTextures(565);
  fs::path dir = fs::temp_directory_path() / "fp_bench_caps";
  fs::create_directories(dir);
  fs::current_path(dir);  // the water descriptions' picture is opened from here
  {
    std::string picture = support::MakePcxRgb(1, 1, {200, 100, 50});
    FILE* f = std::fopen("pic.PCX", "wb");
    if (!f) return 1;
    std::fwrite(picture.data(), 1, picture.size(), f);
    std::fclose(f);
  }
  std::vector<std::string> paths;
  for (const Case& c : Cases()) {
    // "kind/case" becomes kind_case.txt, built in place: g++ 12 at -O3 warns falsely (-Wrestrict)
    // of a std::string replace followed by +.
    std::string file = c.name;
    for (char& ch : file)
      if (ch == '/') ch = '_';
    file += ".txt";
    std::string path = (dir / file).string();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    std::fwrite(c.text.data(), 1, c.text.size(), f);
    std::fclose(f);
    benchmark::RegisterBenchmark((std::string("Cap/") + c.name).c_str(), DrawAtCap, path)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::current_path(fs::temp_directory_path(), ec);
  fs::remove_all(dir, ec);
  return 0;
}
