// MergeScene over generated scenes of 10,000 and 100,000 records of mixed kinds, one script line
// each bound to the example plug-ins, beside the two pieces of work it cannot do without: the
// scene's own stream calls, and the engine stand-in's file work (see scene_fixture.h).
#include <benchmark/benchmark.h>
#include <platform/directory.h>

#include "scene_fixture.h"

namespace {

using bench::Scene;
using bench::TheScene;

void Count(benchmark::State& state, const Scene& scene) {
  state.SetItemsProcessed(state.iterations() * scene.records);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(scene.size));
}

// Merge alone (range 1 = 0) or merge and clear (1) of a scene of range(0) records; with range 2
// = 1 against an engine without file work (bench::HoldFiles).
void BM_MergeScene(benchmark::State& state) {
  Scene& scene = TheScene(static_cast<int>(state.range(0)));
  if (!scene.ready) {
    state.SkipWithError("the example plug-ins did not load");
    return;
  }
  const bool clear = state.range(1) != 0;
  std::string dir = scene.dir.string();
  DataDir = dir.data();
  ClearScene();
  if (state.range(2)) bench::HoldFiles(&scene);
  for (auto _ : state) {
    unsigned long rc = MergeScene(scene.file.data());
    if (rc != 0) state.SkipWithError("the scene did not merge");
    if (clear) {
      ClearScene();
    } else {
      state.PauseTiming();
      ClearScene();
      state.ResumeTiming();
    }
  }
  bench::HoldFiles(nullptr);
  Count(state, scene);
  DataDir = nullptr;
}

void BM_SceneOwnCalls(benchmark::State& state) {
  Scene& scene = TheScene(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(bench::SceneOwnCalls(scene));
  Count(state, scene);
}

void BM_EngineFileWork(benchmark::State& state) {
  Scene& scene = TheScene(static_cast<int>(state.range(0)));
  std::string dir = scene.dir.string();
  SysChangeDirectory(dir.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(bench::EngineFileWork(scene));
  Count(state, scene);
}

BENCHMARK(BM_MergeScene)->ArgsProduct({{bench::kRecords, 10 * bench::kRecords}, {0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneOwnCalls)->Arg(bench::kRecords)->Arg(10 * bench::kRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineFileWork)->Arg(bench::kRecords)->Arg(10 * bench::kRecords)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path back = std::filesystem::current_path();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::current_path(back);
  ClearScene();
  delete World;
  World = nullptr;
  FreeAllDLR();
  bench::RemoveScenes();
  return 0;
}
