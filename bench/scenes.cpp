// MergeScene over a generated scene of 10,000 records of mixed kinds, one script line each bound
// to the example plug-ins, beside a baseline that makes the same stream calls on the same file
// and creates nothing.
#include <benchmark/benchmark.h>

#include "scene_fixture.h"

namespace {

using bench::kRecords;
using bench::Scene;
using bench::TheScene;

void BM_MergeScene(benchmark::State& state) {
  Scene& scene = TheScene();
  if (!scene.ready) {
    state.SkipWithError("the example plug-ins did not load");
    return;
  }
  std::string dir = scene.dir.string();
  DataDir = dir.data();
  ClearScene();
  for (auto _ : state) {
    unsigned long rc = MergeScene(scene.file.data());
    state.PauseTiming();
    if (rc != 0) state.SkipWithError("the scene did not merge");
    ClearScene();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(scene.size));
  DataDir = nullptr;
}

void BM_ReadSameStreamCalls(benchmark::State& state) {
  Scene& scene = TheScene();
  for (auto _ : state) benchmark::DoNotOptimize(bench::ReadSameStreamCalls(scene));
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(scene.size));
}

BENCHMARK(BM_MergeScene)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSameStreamCalls)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ClearScene();
  delete World;
  World = nullptr;
  FreeAllDLR();
  bench::RemoveScene();
  return 0;
}
