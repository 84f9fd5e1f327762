// What the benchmarks share: timing in interleaved rounds (the floors are in floors.h).
// A ratio is only steady when the kernel and its floor run side by side: every round times each
// piece of work once, and the fastest round of each is kept, so that load from other work on the
// machine, which comes and goes over seconds, falls on both alike.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

#include <fluxpaint/water_texture.h>

namespace bench {

// The names the tables give the water drawing paths.
inline const char* WaterPathName(int path) {
  switch (path) {
    case WATER_PATH_REFERENCE: return "reference";
    case WATER_PATH_SPLIT: return "split";
    case WATER_PATH_SSE2: return "sse2";
    case WATER_PATH_AVX2: return "avx2";
    case WATER_PATH_AVX512: return "avx512vbmi";
    default: return "?";
  }
}

// Nanoseconds one call of `work` takes.
template <class F>
double TimeOnce(F&& work) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point t0 = Clock::now();
  work();
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

inline void KeepFastest(double* best, double ns) {
  if (ns < *best) *best = ns;
}

// Keeps the compiler from dropping or hoisting work whose results are otherwise unused.
inline void Touch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  asm volatile("" : : "r"(p) : "memory");
#else
  (void)p;
#endif
}

}  // namespace bench
