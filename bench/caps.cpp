// The slowest frames the loaders accept, beside a calm frame of the same size: descriptions at the
// per-frame work caps, drawn through AnimatedTexture::Draw, at 32 x 32, 256 x 256 and 256 x 32768.
// Each case is the most work of one kind that still loads at its size (one source more is
// refused), so the slowest of them bounds what one accepted frame of that size can cost. The
// calm frames have no sources at all: the least a frame of that size costs.
// Usage: bench_caps [--benchmark_filter=...]   the time of each frame
//        bench_caps --ratios [ROUNDS]         each case's multiple of the calm frame of its size,
//                                              from interleaved rounds (fastest round of each kept)
#include <fluxpaint/animated_texture.h>
#include <fluxpaint/pal_texture.h>
#include <fluxpaint/water_texture.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "rounds.h"
#include "support/descriptions.h"
#include "support/pcx_writer.h"

namespace {

namespace fs = std::filesystem;
using support::PalDescription;
using support::WaterDescription;

struct Size {
  const char* name;
  int width, height;
};
const Size kSizes[] = {{"32x32", 32, 32}, {"256x256", 256, 256}, {"256x32768", 256, 32768}};

struct Case {
  std::string name;  // size/kind/case
  std::string text;
};

// Lengths, rates, emitter counts and steps in the descriptions are written for 256 texels of width
// and rescaled by Load; at a width of 32 they are written eight times larger, so that they come
// out at the cap. Source counts (points, figures, drops) are used as written.
int Unscaled(int64_t value, int width) { return static_cast<int>(value * (256 / width)); }

void AddSize(const Size& z, std::vector<Case>* cases) {
  const std::string at = std::string(z.name) + "/";
  const int64_t cells = WaterFrameCellCap(z.width, z.height);
  const int64_t field = static_cast<int64_t>(z.width) * z.height;
  auto water = [&] {
    WaterDescription d;
    d.width = z.width;
    d.height = z.height;
    d.drops = 0;
    return d;
  };
  WaterDescription w = water();
  cases->push_back({at + "water/calm", w.Text()});
  w.drops = static_cast<int>(cells / 5);  // five cells a drop
  cases->push_back({at + "water/drops", w.Text()});
  // Points are records of the file, at least four bytes each: at 256 x 32768 the cap would take a
  // file of 100 MB, so they are drawn at the two smaller sizes only (drops cost more anyway).
  if (cells * 4 / 5 < (16 << 20)) {
    w = water();
    w.points = static_cast<int>(cells / 5);
    cases->push_back({at + "water/points", w.Text()});
  }
  w = water();
  w.figures = static_cast<int>(cells / z.width);  // rows as wide as the field
  w.figureSize = Unscaled(z.width, z.width);
  cases->push_back({at + "water/rows", w.Text()});
  w = water();
  w.figures = static_cast<int>(cells / field);  // columns that cover the field
  w.figureKind = 1;
  w.figureSize = 1 << 30;
  cases->push_back({at + "water/columns", w.Text()});
  w = water();
  // The circles of most passes (radius 32768 after rescaling), and drops for the rest.
  const int64_t circle = 8 * static_cast<int64_t>(WaterCirclePasses(32768));
  w.figureKind = 4;
  w.figureSize = Unscaled(32768, z.width);
  w.figures = static_cast<int>(cells / circle);
  w.drops = static_cast<int>((cells - w.figures * circle) / 5);
  cases->push_back({at + "water/circles", w.Text()});

  const int64_t stamps = PalFrameStampCap(z.width, z.height);
  const int64_t particles = PalParticleCap(z.width, z.height);
  auto pal = [&] {
    PalDescription d;
    d.width = z.width;
    d.height = z.height;
    return d;
  };
  // Count x rate is a 32-bit product, so one emitter stamps at most 2^31 / 100 points at rate
  // 100: the stamps are shared among emitters of 2^24 at most.
  const int emitters = stamps > (1 << 24) ? static_cast<int>(stamps >> 24) : 1;
  PalDescription p = pal();
  cases->push_back({at + "pal/calm", p.Text()});
  p.rects = emitters;
  p.rectRate = Unscaled(100, z.width);
  p.rectEmit = Unscaled(stamps / emitters, z.width);
  cases->push_back({at + "pal/rects", p.Text()});
  p = pal();
  p.lines = emitters;
  p.lineRate = Unscaled(100, z.width);
  p.lineEmit = Unscaled(stamps / emitters, z.width);
  cases->push_back({at + "pal/lines", p.Text()});
  p = pal();
  p.walks = 1;
  p.walkSteps = Unscaled(stamps, z.width);
  p.walkMode = 0;
  cases->push_back({at + "pal/walk", p.Text()});
  p.walkMode = 1;
  cases->push_back({at + "pal/walk_even_steps", p.Text()});
  // The slowest emitter kind at the cap beside the most particles, which have a cap of their own
  // (the group count is rescaled twice).
  p.walkMode = 0;
  p.particleGroups = Unscaled(Unscaled(particles / 10, z.width), z.width);
  cases->push_back({at + "pal/walk_and_particles", p.Text()});
}

struct Loaded {
  AnimatedTexture tex;
  std::vector<unsigned short> frame;
};

std::unique_ptr<Loaded> LoadCase(const std::string& path) {
  std::unique_ptr<Loaded> l(new Loaded);
  if (!l->tex.Load(path.c_str(), 16, 565)) return nullptr;
  l->frame.resize(static_cast<size_t>(l->tex.GetWidth()) * l->tex.GetHeight());
  return l;
}

void DrawAtCap(benchmark::State& state, const std::string& path) {
  std::unique_ptr<Loaded> l = LoadCase(path);
  if (!l) {
    state.SkipWithError("the description at the cap does not load");
    return;
  }
  for (auto _ : state) {
    l->tex.Draw(l->frame.data());
    benchmark::DoNotOptimize(l->frame.data());
  }
}

// Per size, every case is drawn once a round after one frame of warm-up, and the fastest round of
// each is kept; each case is printed with its multiple of the calm frame of its kind and size.
int Ratios(const std::vector<Case>& cases, const std::vector<std::string>& paths, int rounds) {
  std::printf("%-34s %12s %10s\n", "case", "ms/frame", "x calm");
  for (const Size& z : kSizes) {
    const std::string at = std::string(z.name) + "/";
    std::vector<size_t> mine;
    std::vector<std::unique_ptr<Loaded>> loaded;
    for (size_t i = 0; i < cases.size(); i++) {
      if (cases[i].name.compare(0, at.size(), at) != 0) continue;
      std::unique_ptr<Loaded> l = LoadCase(paths[i]);
      if (!l) {
        std::fprintf(stderr, "bench_caps: %s does not load\n", cases[i].name.c_str());
        return 1;
      }
      l->tex.Draw(l->frame.data());
      mine.push_back(i);
      loaded.push_back(std::move(l));
    }
    std::vector<double> best(mine.size(), 1e30);
    for (int r = 0; r < rounds; r++)
      for (size_t k = 0; k < mine.size(); k++) {
        Loaded& l = *loaded[k];
        bench::KeepFastest(&best[k], bench::TimeOnce([&] { l.tex.Draw(l.frame.data()); }));
        bench::Touch(l.frame.data());
      }
    double calm[2] = {0, 0};  // water, pal
    for (size_t k = 0; k < mine.size(); k++) {
      const std::string& name = cases[mine[k]].name;
      const int kind = name.find("/pal/") != std::string::npos ? 1 : 0;
      if (name.size() > 5 && name.compare(name.size() - 5, 5, "/calm") == 0) calm[kind] = best[k];
      std::printf("%-34s %12.3f %10.1f\n", name.c_str(), best[k] / 1e6, best[k] / calm[kind]);
    }
  }
  return 0;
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
  std::vector<Case> cases;
  for (const Size& z : kSizes) AddSize(z, &cases);
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    // "size/kind/case" becomes size_kind_case.txt, built in place: g++ 12 at -O3 warns falsely
    // (-Wrestrict) of a std::string replace followed by +.
    std::string file = c.name;
    for (char& ch : file)
      if (ch == '/') ch = '_';
    file += ".txt";
    std::string path = (dir / file).string();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    std::fwrite(c.text.data(), 1, c.text.size(), f);
    std::fclose(f);
    paths.push_back(path);
  }
  int result = 0;
  if (argc >= 2 && std::strcmp(argv[1], "--ratios") == 0) {
    result = Ratios(cases, paths, argc >= 3 ? std::atoi(argv[2]) : 5);
  } else {
    for (size_t i = 0; i < cases.size(); i++)
      benchmark::RegisterBenchmark((std::string("Cap/") + cases[i].name).c_str(), DrawAtCap, paths[i])
          ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  std::error_code ec;
  fs::current_path(fs::temp_directory_path(), ec);
  fs::remove_all(dir, ec);
  return result;
}
