// What the benchmarks share: timing in interleaved rounds, and the floors the kernels are held to.
// A ratio is only steady when the kernel and its floor run side by side: every round times each
// piece of work once, and the fastest round of each is kept, so that load from other work on the
// machine, which comes and goes over seconds, falls on both alike.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fluxpaint/water_texture.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bench {

// The names the tables give the water drawing paths.
inline const char* WaterPathName(int path) {
  switch (path) {
    case WATER_PATH_REFERENCE: return "reference";
    case WATER_PATH_SPLIT: return "split";
    case WATER_PATH_SSE2: return "sse2";
    case WATER_PATH_AVX2: return "avx2";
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

// The water floor: one pass that reads a height field, updates the other and writes every pixel
// through a 256-entry 16-bit table. The picture read is a data-dependent load per texel, so that
// lookup and not a plain copy is the least a frame can cost.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
inline void WaterFloorPass(const uint8_t* source, uint8_t* target, uint16_t* pixels, const uint16_t* table, size_t n) {
  for (size_t i = 0; i < n; i++) {
    uint8_t h = source[i];
    target[i] = static_cast<uint8_t>(target[i] + h);
    pixels[i] = table[h];
  }
}

// The water floor's buffers and its one pass per call, the fields taking turns. How fast the
// pass runs depends on where its buffers lie relative to each other and to the table (from one
// placement to another it moved by up to 1.7x), so it keeps four placements, each buffer moved by
// a different number of cache lines, and the calls take them in turn: the fastest round is the
// floor at its best placement.
struct WaterFloor {
  struct Placement {
    std::vector<uint8_t> memory;
    uint8_t *a, *b;
    uint16_t* pixels;
    uint16_t* table;
    bool swap;
  };
  Placement placements[4];
  size_t n;
  int turn = 0;
  explicit WaterFloor(size_t texels) : n(texels) {
    for (int k = 0; k < 4; k++) {
      Placement& p = placements[k];
      const size_t step = 64 * (5 * k + 1);
      p.memory.assign(4 * texels + 512 + 8 * step + 64, 0);
      uint8_t* base = p.memory.data() + (64 - reinterpret_cast<uintptr_t>(p.memory.data()) % 64) % 64;
      p.table = reinterpret_cast<uint16_t*>(base);
      p.a = base + 512 + step;
      p.b = p.a + texels + step;
      p.pixels = reinterpret_cast<uint16_t*>(p.b + texels + 2 * step);
      p.swap = false;
      for (size_t i = 0; i < n; i++) p.a[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
      for (int i = 0; i < 256; i++) p.table[i] = static_cast<uint16_t>(i * 257);
    }
  }
  void Run() {
    Placement& p = placements[turn];
    turn = (turn + 1) % 4;
    WaterFloorPass(p.swap ? p.b : p.a, p.swap ? p.a : p.b, p.pixels, p.table, n);
    p.swap = !p.swap;
    Touch(p.pixels);
  }
};

// The palette floors write the frame from the bytes of a plane: widened (16 at a time where SSE2
// is there), the least a frame costs when its pixels need no lookup, or looked up one texel at a
// time through the palette.
inline void WidenBytes(const uint8_t* in, unsigned short* out, size_t n) {
  size_t l = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; l + 16 <= n; l += 16) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + l));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + l), _mm_unpacklo_epi8(b, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + l + 8), _mm_unpackhi_epi8(b, zero));
  }
#endif
  for (; l < n; l++) out[l] = in[l];
}

inline void LookupBytes(const uint8_t* in, const uint16_t* palette, unsigned short* out, size_t n) {
  for (size_t l = 0; l < n; l++) out[l] = palette[in[l]];
}

// Copy the plane, write the frame from it (widened or looked up), copy the plane back: what the
// blur-and-show stages cannot do with less.
inline void PalFloor(uint8_t* plane, uint8_t* next, const uint16_t* palette, unsigned short* pixels, size_t n,
                     bool lookup) {
  std::memcpy(next, plane, n);
  if (lookup)
    LookupBytes(next, palette, pixels, n);
  else
    WidenBytes(next, pixels, n);
  std::memcpy(plane, next, n);
  Touch(pixels);
}

}  // namespace bench
