// ScriptBrain over objects of 1, 4 and 16 lines whose functions do almost nothing, beside a
// plain loop of the same indirect calls; and LoadScript of a 16-line block, in bytes per second.
#include <stagewire/plugins.h>
#include <stagewire/script_files.h>
#include <stagewire/script_lines.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Sum of the phases NearEmpty was given; unsigned, so a long run wraps instead of overflowing.
uint32_t g_calls;

void NearEmpty(void**, ScriptLine_t*, BASEOBJECT*, int32_t phase) { g_calls += static_cast<uint32_t>(phase); }

// Nothing here checks the length of `codes`: it must fit the record's parameter arrays and the
// 8-bit ParamCount.
DLRFunction_t Function(const char* name, const std::vector<int32_t>& codes) {
  DLRFunction_t f{};
  f.Name = name;
  for (size_t i = 0; i < codes.size(); i++) {
    f.ParamNames[i] = "p";
    f.ParamTypes[i] = codes[i];
  }
  f.ParamCount = static_cast<uint8_t>(codes.size());
  f.Callback = NearEmpty;
  return f;
}

// An object whose lines have all had their first run.
struct Lines {
  OBJECT object;
  // The lines point at this record through their Target, so it has to stay in place until the
  // destructor body, which runs before members are destroyed, has ended the table.
  DLRFunction_t function = Function("Tick", {PARAM_WORD2});
  explicit Lines(int count) {
    for (int i = 0; i < count; i++) AddScriptLine(&object, &function, (char*)"Bench");
    ScriptBrain(&object);
  }
  ~Lines() { EndScriptTable(&object); }
};

void BM_ScriptBrain(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  Lines lines(count);
  for (auto _ : state) ScriptBrain(&lines.object);
  // Inverted rate, so seconds per line: 1,000 iterations over 16 lines in 80 us make 16,000 line
  // runs, shown as 5 ns.
  state.counters["per_line"] =
      benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScriptBrain)->Arg(1)->Arg(4)->Arg(16);

// The same calls through the same records, without ScriptBrain's walk.
void BM_IndirectCalls(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  Lines lines(count);
  ScriptLine_t* line = lines.object.ScriptTable->Lines;
  for (auto _ : state) {
    for (int i = 0; i < count; i++) {
      DLRFunction_t* f = static_cast<DLRFunction_t*>(line[i].Target);
      f->Callback(f->Values, &line[i], &lines.object, 1);
    }
    // Makes the compiler assume memory changed, so Target and Callback are read again on each
    // pass.
    benchmark::ClobberMemory();
  }
  state.counters["per_line"] =
      benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IndirectCalls)->Arg(1)->Arg(4)->Arg(16);

// 16 lines of a function with one parameter of every stored code.
void BM_LoadScript(benchmark::State& state) {
  std::vector<DLRFunction_t> functions = {Function(
      "Every", {PARAM_WORD2, PARAM_WORD6, PARAM_BYTE7, PARAM_PT2D, PARAM_PT2DF, PARAM_PT3D, PARAM_PT3DF, PARAM_VECTOR,
                PARAM_COLORF, PARAM_COLORB, PARAM_BLOCK20, PARAM_STRING})};
  // Slot 0 of the global table borrows `functions`, so that vector must outlive its use.
  DLRCount = 1;
  DLRTable[0].FunctionCount = 1;
  DLRTable[0].Module = nullptr;
  DLRTable[0].Functions = functions.data();
  std::strcpy(DLRTable[0].Name, "Bench");

  std::string block(4, '\0');
  // The count is a four-byte little-endian integer, so 16 goes in the first byte.
  block[0] = 16;
  for (int i = 0; i < 16; i++) {
    block += std::string("Bench") + '\0' + "Every" + '\0';
    // Sizes follow the order of the codes above, 109 bytes in all; with names and label a line
    // takes 6 + 6 + 109 + 14 = 135 bytes, the block 4 + 16 * 135 = 2164.
    block += std::string(4 + 4 + 1 + 8 + 8 + 12 + 12 + 16 + 16 + 4 + 24, static_cast<char>(i));
    block += std::string("a short label") + '\0';
  }
  FILE* file = fmemopen(block.data(), block.size(), "rb");
  OBJECT object;
  for (auto _ : state) {
    std::rewind(file);
    // The object is reused, so the count check also fails if lines pile up between passes.
    if (LoadScript(&object, file, 10.0f) != 0 || object.ScriptTable->LineCount != 16) {
      state.SkipWithError("block did not load");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
  EndScriptTable(&object);
  std::fclose(file);
  // Hides the slot before `functions` goes away.
  DLRCount = 0;
}
BENCHMARK(BM_LoadScript);

}  // namespace

BENCHMARK_MAIN();
