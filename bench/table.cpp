// The speed table: each kernel against the floor it is held to, timed in interleaved rounds in
// this one process (see rounds.h), with the path the library chose on this machine. Needs no
// benchmark library, so the 32-bit build runs it too; tools/bench.sh puts both side by side.
// A case is named "what / floor", the floor it is held to after the slash (see floors.h).
//   bench_table [--tsv] [--quick] [--only water|palette|merge] [--self-test]
//   --tsv       one tab-separated line per case: case, ns, floor ns, ratio, path
//   --quick     a tenth of the rounds
//   --only      the cases of one group
//   --self-test checks each floor against the simple form of its own work (exit 1 if one fails)
#include <fluxpaint/animated_texture.h>
#include <fluxpaint/pal_texture.h>
#include <fluxpaint/water_texture.h>
#include <platform/directory.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fluxpaint/test_water_record.h"
#include "floors.h"
#include "rounds.h"
#include "scene_fixture.h"

namespace {

struct Row {
  std::string name;
  double ns, floorNs;
  std::string path;
};

std::vector<Row> rows;
int roundScale = 10;  // tenths of the full number of rounds

// Rounds for work of about `texels` texels: some tenths of a second per case.
int RoundsFor(size_t texels) {
  size_t r = (size_t(150000000) / (texels + 1024)) * roundScale / 10;
  return static_cast<int>(r < 20 ? 20 : (r > 20000 ? 20000 : r));
}

const char* PalPathName(int path) {
  switch (path) {
    case PAL_PATH_REFERENCE: return "reference";
    case PAL_PATH_SSE2: return "sse2";
    case PAL_PATH_AVX2: return "avx2";
    case PAL_PATH_VBMI: return "avx512vbmi";
    default: return "?";
  }
}

// Whether a water case goes on to another round: until it has had its rounds and half a second
// (a twentieth of a second with --quick). Held to its rounds alone, about a fifth of a second at
// 256 x 256, the 32-bit build's floor kept a best of 60 us in six processes out of eight, against
// 39-45 us in eight of eight given half a second.
bool MoreWaterRounds(int done, int rounds, std::chrono::steady_clock::time_point start) {
  const std::chrono::milliseconds least(50 * roundScale);
  return done < rounds || std::chrono::steady_clock::now() - start < least;
}

// Frames drawn by `draw` against the water floors of the same size, one of each per round.
template <class DrawFrame>
void WaterRows(const std::string& name, int width, int height, DrawFrame&& draw, bool withLookup) {
  bench::WaterFloors floors(static_cast<size_t>(width), static_cast<size_t>(height));
  double best = 1e30;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0, rounds = RoundsFor(floors.n); MoreWaterRounds(r, rounds, start); r++) {
    floors.Round();
    bench::KeepFastest(&best, bench::TimeOnce(draw));
  }
  const char* path = bench::WaterPathName(WaterBestPath());
  rows.push_back({name + " / frame floor", best, floors.Frame(), path});
  if (withLookup) rows.push_back({name + " / lookup floor", best, floors.Lookup(), path});
}

// A bundled water description through the host's call, AnimatedTexture::Draw.
void WaterBundled(const char* file, const char* name) {
  AnimatedTexture tex;
  if (!tex.Load(file, 16, 565)) {
    std::fprintf(stderr, "bench_table: %s: does not load\n", file);
    return;
  }
  std::vector<uint16_t> frame(static_cast<size_t>(tex.GetWidth()) * tex.GetHeight());
  for (int i = 0; i < 100; i++) tex.Draw(frame.data());  // ripples under way
  WaterRows(name, tex.GetWidth(), tex.GetHeight(), [&] {
    tex.Draw(frame.data());
    bench::Touch(frame.data());
  }, true);
}

// A hand-made surface of any size: noisy fields, three points and a circle, two drops a frame.
void WaterSized(int width, int height, bool displace) {
  support::WaterRecord rec(width, height, displace);
  uint32_t seed = 7;
  for (size_t i = 0; i < rec.a.size(); i++) {
    seed = seed * 1664525u + 1013904223u;
    rec.a[i] = static_cast<uint8_t>(seed >> 24);
    rec.b[i] = static_cast<uint8_t>(seed >> 16);
  }
  for (int k = 0; k < 3; k++) rec.AddPoint(width / 4 * (k + 1), height / 4 * (k + 1));
  rec.AddFigure(width / 2, height / 2, 4);
  rec.w.PointShape = 2;
  rec.w.PointFrequency = 9;
  rec.w.PointAmplitude = 230;
  rec.w.FigureSize = width / 8;
  rec.w.FigureFrequency = 4;
  rec.w.FigureAmplitude = 160;
  rec.w.DropShape = 3;
  rec.w.DropCount = 2;
  rec.w.DropHeight = 160;
  for (int i = 0; i < 20; i++) rec.Draw(WaterBestPath());
  std::string name = std::string("water ") + (displace ? "displacement " : "slope ") + std::to_string(width) + "x" +
                     std::to_string(height);
  WaterRows(name, width, height, [&] {
    rec.Draw(WaterBestPath());
    bench::Touch(rec.frame.data());
  }, false);
}

// The palette's blur-and-show stages on the live 256 x 256 fire, every path this machine runs,
// and whole frames, against the touch-once floor; the emitters stamp between rounds, untimed.
void Palette() {
  AnimatedTexture tex;
  if (!tex.Load("pal_fire_256.txt", 16, 565)) {
    std::fprintf(stderr, "bench_table: pal_fire_256.txt: does not load\n");
    return;
  }
  PalTexture* pal = static_cast<PalTexture*>(tex.GetChild());
  const size_t n = static_cast<size_t>(tex.GetWidth()) * tex.GetHeight();
  std::vector<unsigned short> px(n);
  for (int i = 0; i < 60; i++) tex.Draw(px.data());
  bench::PalFloor floor(pal->Plane, n);
  const int best = PalBestPath();
  double stages[4] = {1e30, 1e30, 1e30, 1e30}, frame = 1e30;
  for (int r = RoundsFor(n); r > 0; r--) {
    PalStamp(pal);
    floor.Round();
    for (int p = PAL_PATH_REFERENCE; p <= best; p++)
      bench::KeepFastest(&stages[p], bench::TimeOnce([&] {
        PalBlurShow(pal, px.data(), p);
        bench::Touch(px.data());
      }));
    bench::KeepFastest(&frame, bench::TimeOnce([&] {
      tex.Draw(px.data());
      bench::Touch(px.data());
    }));
  }
  for (int p = PAL_PATH_REFERENCE; p <= best; p++)
    rows.push_back({std::string("palette stages ") + PalPathName(p) + " 256x256 / touch-once", stages[p], floor.Best(),
                    PalPathName(p)});
  rows.push_back({"palette Draw pal_fire_256 / touch-once", frame, floor.Best(), PalPathName(best)});
}

// ---- --self-test: each floor against the simple scalar form of its own work ----

// Times the floor (the fastest of its forms) and the simple form in alternating rounds; false
// when the simple form ran faster.
template <class F>
bool HoldsAgainstSimple(const char* name, bench::Forms<F>& forms, F simple, const std::function<void(F)>& run) {
  double simpleBest = 1e30;
  for (int k = 0; k < 3; k++) run(simple);
  for (int r = 2000 * roundScale / 10 + 20; r > 0; r--) {
    forms.Time(run);
    bench::KeepFastest(&simpleBest, bench::TimeOnce([&] { run(simple); }));
  }
  const bool ok = forms.Best() <= simpleBest;
  for (size_t k = 0; k < forms.best.size(); k++) std::printf("  %-26s %9.0f ns\n", forms.names[k], forms.best[k]);
  std::printf("%-28s floor %9.0f ns  simple form %9.0f ns  %s\n", name, forms.Best(), simpleBest,
              ok ? "ok" : "FAILED: the floor is slower than the simple form");
  return ok;
}

// Each form's output against the simple form's.
bool SameOutput(const char* name, const char* form, const void* got, const void* want, size_t bytes) {
  if (std::memcmp(got, want, bytes) == 0) return true;
  std::printf("%-28s %s: FAILED: not what the simple form computes\n", name, form);
  return false;
}

bool HeldEngineMakesTheSameWorld();

int SelfTest() {
  const size_t w = 256, n = 256 * 256;
  bool ok = true;
  bench::WaterFloors water(w, 256);
  bench::AlignedBytes want(2 * n), field(n);

  bench::LookupSimple(water.a.data, reinterpret_cast<uint16_t*>(want.data), water.table, n);
  for (size_t k = 0; k < water.lookup.forms.size(); k++) {
    std::memset(water.pixels, 0, 2 * n);
    water.lookup.forms[k](water.a.data, water.pixels, water.table, n);
    ok &= SameOutput("water lookup", water.lookup.names[k], water.pixels, want.data, 2 * n);
  }
  std::function<void(bench::LookupForm)> lookup = [&](bench::LookupForm f) {
    f(water.a.data, water.pixels, water.table, n);
    bench::Touch(water.pixels);
  };
  ok &= HoldsAgainstSimple("water lookup 256x256", water.lookup, bench::LookupForm(bench::LookupSimple), lookup);

  std::memcpy(want.data, water.b.data, n);
  bench::RippleSimple(water.a.data, want.data, w, n);
  for (size_t k = 0; k < water.ripple.forms.size(); k++) {
    std::memcpy(field.data, water.b.data, n);
    water.ripple.forms[k](water.a.data, field.data, w, n);
    ok &= SameOutput("water ripple step", water.ripple.names[k], field.data, want.data, n);
  }
  // The step is timed into a scratch field from the same target each time, so every round does
  // the same work.
  std::function<void(bench::RippleForm)> ripple = [&](bench::RippleForm f) {
    f(water.a.data, field.data, w, n);
    bench::Touch(field.data);
  };
  ok &= HoldsAgainstSimple("water ripple 256x256", water.ripple, bench::RippleForm(bench::RippleSimple), ripple);

  // The ripple step and the lookup in one loop: the field and the frame as the simple forms make them.
  bench::AlignedBytes wantPixels(2 * n);
  std::memcpy(want.data, water.b.data, n);
  bench::FrameSimple(water.a.data, want.data, reinterpret_cast<uint16_t*>(wantPixels.data), water.table, w, n);
  for (size_t k = 0; k < water.fused.forms.size(); k++) {
    std::memcpy(field.data, water.b.data, n);
    std::memset(water.pixels, 0, 2 * n);
    water.fused.forms[k](water.a.data, field.data, water.pixels, water.table, w, n);
    ok &= SameOutput("water ripple and lookup", water.fused.names[k], field.data, want.data, n);
    ok &= SameOutput("water ripple and lookup", water.fused.names[k], water.pixels, wantPixels.data, 2 * n);
  }
  if (!water.fused.forms.empty()) {
    std::function<void(bench::FrameForm)> fused = [&](bench::FrameForm f) {
      f(water.a.data, field.data, water.pixels, water.table, w, n);
      bench::Touch(field.data);
      bench::Touch(water.pixels);
    };
    ok &= HoldsAgainstSimple("water ripple+lookup 256x256", water.fused, bench::FrameForm(bench::FrameSimple), fused);
  }

  bench::PalFloor pal(water.b.data, n);
  bench::AlignedBytes wantNext(n);
  bench::TouchOnceSimple(pal.plane, wantNext.data, reinterpret_cast<uint16_t*>(want.data), n);
  for (size_t k = 0; k < pal.touch.forms.size(); k++) {
    std::memset(pal.pixels, 0, 2 * n);
    std::memset(pal.next, 0, n);
    pal.touch.forms[k](pal.plane, pal.next, pal.pixels, n);
    ok &= SameOutput("palette touch-once", pal.touch.names[k], pal.pixels, want.data, 2 * n);
    ok &= SameOutput("palette touch-once", pal.touch.names[k], pal.next, wantNext.data, n);
  }
  std::function<void(bench::TouchForm)> touch = [&](bench::TouchForm f) {
    f(pal.plane, pal.next, pal.pixels, n);
    bench::Touch(pal.pixels);
  };
  ok &= HoldsAgainstSimple("palette touch-once 256x256", pal.touch, bench::TouchForm(bench::TouchOnceSimple), touch);
  ok &= HeldEngineMakesTheSameWorld();
  return ok ? 0 : 1;
}

// ======== Scene rows ========
// MergeScene against the scene's own calls (bench::SceneOwnCalls): its reads, and the close,
// reopen and seek of each path record. The merge is timed against an engine that does no file
// work (bench::HoldFiles: the stand-in's questions of the system answered from memory), and the
// stand-in's file work on its own row (bench::EngineFileWork). Two rows show the merge with the
// engine's real file work, its time alone taken out: the engine's calls run slower inside a merge
// than alone, so those rows hold more than the merge's own part. The last row holds merge and
// clear of 100,000 records against ten times those of 10,000, the growth of the cost per record.
struct SceneTimes {
  double own = 1e30, engine = 1e30, merge = 1e30, both = 1e30, heldMerge = 1e30, heldBoth = 1e30;
};

// Merges and clears the scene once; false when it does not merge.
bool TimeMerge(const bench::Scene& scene, double* merge, double* both) {
  std::string file = scene.file;
  unsigned long rc = 0;
  double m = bench::TimeOnce([&] { rc = MergeScene(file.data()); });
  double c = bench::TimeOnce([&] { ClearScene(); });
  if (rc != 0) {
    std::fprintf(stderr, "bench_table: the scene of %d records did not merge\n", scene.records);
    return false;
  }
  bench::KeepFastest(merge, m);
  bench::KeepFastest(both, m + c);
  return true;
}

bool MergeAndClear(bench::Scene& scene, SceneTimes* t, bool floors) {
  std::string dir = scene.dir.string();
  DataDir = dir.data();
  size_t got = 0;
  if (floors) {
    // The merge leaves the scene's folder current, where the engine finds the named files.
    SysChangeDirectory(DataDir);
    bench::KeepFastest(&t->own, bench::TimeOnce([&] { got += bench::SceneOwnCalls(scene); }));
    bench::KeepFastest(&t->engine, bench::TimeOnce([&] { got += static_cast<size_t>(bench::EngineFileWork(scene)); }));
  }
  bool ok = TimeMerge(scene, &t->merge, &t->both);
  if (ok && floors) {
    bench::HoldFiles(&scene);
    ok = TimeMerge(scene, &t->heldMerge, &t->heldBoth);
    bench::HoldFiles(nullptr);
  }
  bench::Touch(&got);
  DataDir = nullptr;
  return ok;
}

// The engine without file work must build what the real one builds: the merge's calls into the
// engine, with all their arguments, and the paths' nodes, heard once from each.
std::string* heardCalls = nullptr;

void HearCall(BASEOBJECT*, const char* call) {
  heardCalls->append(call);
  heardCalls->push_back('\n');
}

bool HeldEngineMakesTheSameWorld() {
  bench::Scene& scene = bench::TheScene(bench::kRecords);
  bool ok = scene.ready;
  std::string heard[2];
  std::filesystem::path back = std::filesystem::current_path();
  std::string dir = scene.dir.string();
  for (int held = 0; held < 2 && ok; held++) {
    DataDir = dir.data();
    ClearScene();
    bench::HoldFiles(held ? &scene : nullptr);
    heardCalls = &heard[held];
    EngineCallArgsHook = HearCall;
    ok = MergeScene(scene.file.data()) == 0;
    EngineCallArgsHook = nullptr;
    // The paths' nodes, which no call's arguments show.
    for (int32_t p = 0; ok && World && p < World->PathCount; p++) {
      const PATH* path = World->Paths[p];
      heard[held].append(reinterpret_cast<const char*>(path->Nodes), sizeof(PT3DF) * static_cast<size_t>(path->NodeCount));
    }
    bench::HoldFiles(nullptr);
    ClearScene();
    DataDir = nullptr;
  }
  std::filesystem::current_path(back);
  ok = ok && !heard[0].empty() && heard[0] == heard[1];
  std::printf("%-28s %zu bytes of engine calls  %s\n", "scene engine without files", heard[0].size(),
              ok ? "ok" : "FAILED: not the world the engine with files builds");
  delete World;
  World = nullptr;
  FreeAllDLR();
  bench::RemoveScenes();
  return ok;
}

void Merge() {
  bench::Scene& small = bench::TheScene(bench::kRecords);
  bench::Scene& large = bench::TheScene(10 * bench::kRecords);
  if (!small.ready || !large.ready) {
    std::fprintf(stderr, "bench_table: the example plug-ins did not load\n");
    return;
  }
  std::filesystem::path back = std::filesystem::current_path();
  ClearScene();
  SceneTimes s, l, warm;
  bool ok = MergeAndClear(small, &warm, true) && MergeAndClear(large, &warm, false);
  for (int r = 0, rounds = roundScale < 10 ? 4 : 25; ok && r < rounds; r++) {
    ok = MergeAndClear(small, &s, true);
    if (ok && r % 3 == 0) ok = MergeAndClear(large, &l, false);
  }
  std::filesystem::current_path(back);
  if (ok) {
    const double engineOut = s.merge - s.engine, bothOut = s.both - s.engine;
    rows.push_back({"scene engine file work 10000 records / own calls", s.engine, s.own, "-"});
    rows.push_back({"MergeScene 10000 records, engine without file work / own calls", s.heldMerge, s.own, "-"});
    rows.push_back({"MergeScene+ClearScene 10000, engine without file work / own calls", s.heldBoth, s.own, "-"});
    rows.push_back({"MergeScene 10000 records less engine / own calls", engineOut, s.own, "-"});
    rows.push_back({"MergeScene+ClearScene 10000 less engine / own calls", bothOut, s.own, "-"});
    rows.push_back({"MergeScene+ClearScene 100000 / 10 x 10000 records", l.both, 10 * s.both, "-"});
  }
  delete World;
  World = nullptr;
  FreeAllDLR();
  bench::RemoveScenes();
}
// ======== end of the scene rows ========

}  // namespace

int main(int argc, char** argv) {
  bool tsv = false, selfTest = false;
  const char* only = nullptr;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--tsv")) {
      tsv = true;
    } else if (!std::strcmp(argv[i], "--only") && i + 1 < argc &&
               (!std::strcmp(argv[i + 1], "water") || !std::strcmp(argv[i + 1], "palette") ||
                !std::strcmp(argv[i + 1], "merge"))) {
      only = argv[++i];
    } else if (!std::strcmp(argv[i], "--quick")) {
      roundScale = 1;
    } else if (!std::strcmp(argv[i], "--self-test")) {
      selfTest = true;
    } else if (!std::strcmp(argv[i], "--help")) {
      std::printf("usage: bench_table [--tsv] [--quick] [--only water|palette|merge] [--self-test]\n");
      return 0;
    } else {
      std::fprintf(stderr, "bench_table: %s: unknown option\n", argv[i]);
      return 2;
    }
  }
  std::filesystem::current_path(std::string(FP_SOURCE_DIR) + "/examples/textures");
  InitAnimatedTextures(565);
  if (selfTest) return SelfTest();
  auto wanted = [&](const char* group) { return !only || !std::strcmp(only, group); };
  if (wanted("water")) {
    WaterBundled("water_pebbles.txt", "water displacement Draw pebbles 256x256");
    WaterBundled("water_sky.txt", "water slope Draw sky 256x256");
    for (bool displace : {true, false}) {
      const int sizes[][2] = {{32, 32}, {64, 64}, {128, 128}, {256, 256}, {256, 1024}, {256, 32768}};
      for (const auto& s : sizes) WaterSized(s[0], s[1], displace);
    }
  }
  if (wanted("palette")) Palette();
  if (wanted("merge")) Merge();

  if (tsv) {
    for (const Row& r : rows)
      std::printf("%s\t%.0f\t%.0f\t%.3f\t%s\n", r.name.c_str(), r.ns, r.floorNs, r.ns / r.floorNs, r.path.c_str());
    return 0;
  }
  std::printf("%-44s %12s %12s %7s  %s\n", "case", "time (us)", "floor (us)", "ratio", "path");
  for (const Row& r : rows)
    std::printf("%-44s %12.1f %12.1f %7.2f  %s\n", r.name.c_str(), r.ns / 1000, r.floorNs / 1000, r.ns / r.floorNs,
                r.path.c_str());
  return 0;
}
