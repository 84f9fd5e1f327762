// The floors the kernels are held to. Each is a lower bound by construction: it does a part of
// the work the kernel must do, none of what the kernel must do besides, and does that part the
// fastest way this file knows on this machine (several forms are timed and the fastest kept).
// Every form is a noinline function whose hot loop is 64-byte aligned (bench/CMakeLists.txt
// builds the benchmarks with -falign-loops=64), over buffers on 64-byte boundaries, warmed before
// it is timed and timed in the same rounds as the kernel it bounds.
//
// Each floor also has a simple scalar form of its own work (one element a step, not unrolled,
// not vectorised): bench_table --self-test checks that the floor computes what that form does and
// runs no slower, so that a floor which loses its vectorisation or unrolling is noticed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "rounds.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) && defined(__SSE2__)
#define BENCH_X86 1
#define BENCH_AVX512 "avx512f,avx512bw"
#include <immintrin.h>
#else
#define BENCH_X86 0
#endif

#if defined(__GNUC__) || defined(__clang__)
#define BENCH_FLOOR __attribute__((noinline, aligned(64)))
#else
#define BENCH_FLOOR
#endif
// The simple forms: never vectorised or unrolled by the compiler.
#if defined(__clang__)
#define BENCH_SIMPLE __attribute__((noinline))
#define BENCH_SIMPLE_LOOP _Pragma("clang loop vectorize(disable) interleave(disable) unroll(disable)")
#elif defined(__GNUC__)
#define BENCH_SIMPLE __attribute__((noinline, optimize("no-tree-vectorize", "no-unroll-loops")))
#define BENCH_SIMPLE_LOOP
#else
#define BENCH_SIMPLE
#define BENCH_SIMPLE_LOOP
#endif

namespace bench {

// Zeroed bytes on a 64-byte boundary.
struct AlignedBytes {
  std::vector<uint8_t> memory;
  uint8_t* data = nullptr;
  explicit AlignedBytes(size_t n) : memory(n + 64, 0) {
    data = memory.data() + (64 - reinterpret_cast<uintptr_t>(memory.data()) % 64) % 64;
  }
};

inline bool CpuHasAvx2() {
#if BENCH_X86
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

inline bool CpuHasAvx512bw() {
#if BENCH_X86
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
  return false;
#endif
}

// ---- Water: lookup ----
// A frame writes every pixel from a table read at a place that depends on the field: one
// data-dependent load a texel. These do exactly that from a 256-entry table indexed by the height
// itself, which needs no offset to be looked up and added and always sits in the L1 cache, where
// a frame's picture (up to 128 KiB) need not.

// Indices read eight per 64-bit load, four pixels written per 64-bit store.
BENCH_FLOOR inline void LookupWords64(const uint8_t* idx, uint16_t* out, const uint16_t* table, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    std::memcpy(&v, idx + i, 8);
    uint64_t a = table[v & 255] | static_cast<uint64_t>(table[(v >> 8) & 255]) << 16 |
                 static_cast<uint64_t>(table[(v >> 16) & 255]) << 32 | static_cast<uint64_t>(table[(v >> 24) & 255]) << 48;
    uint64_t b = table[(v >> 32) & 255] | static_cast<uint64_t>(table[(v >> 40) & 255]) << 16 |
                 static_cast<uint64_t>(table[(v >> 48) & 255]) << 32 | static_cast<uint64_t>(table[v >> 56]) << 48;
    std::memcpy(out + i, &a, 8);
    std::memcpy(out + i + 4, &b, 8);
  }
  for (; i < n; i++) out[i] = table[idx[i]];
}

// The same in 32-bit words, which a 32-bit build holds in single registers.
BENCH_FLOOR inline void LookupWords32(const uint8_t* idx, uint16_t* out, const uint16_t* table, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint32_t v, u;
    std::memcpy(&v, idx + i, 4);
    std::memcpy(&u, idx + i + 4, 4);
    uint32_t a = table[v & 255] | static_cast<uint32_t>(table[(v >> 8) & 255]) << 16;
    uint32_t b = table[(v >> 16) & 255] | static_cast<uint32_t>(table[v >> 24]) << 16;
    uint32_t c = table[u & 255] | static_cast<uint32_t>(table[(u >> 8) & 255]) << 16;
    uint32_t d = table[(u >> 16) & 255] | static_cast<uint32_t>(table[u >> 24]) << 16;
    std::memcpy(out + i, &a, 4);
    std::memcpy(out + i + 2, &b, 4);
    std::memcpy(out + i + 4, &c, 4);
    std::memcpy(out + i + 6, &d, 4);
  }
  for (; i < n; i++) out[i] = table[idx[i]];
}

// Indices read a byte at a time, four pixels written per 64-bit store.
BENCH_FLOOR inline void LookupBytes64(const uint8_t* idx, uint16_t* out, const uint16_t* table, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint64_t a = table[idx[i]] | static_cast<uint64_t>(table[idx[i + 1]]) << 16 |
                 static_cast<uint64_t>(table[idx[i + 2]]) << 32 | static_cast<uint64_t>(table[idx[i + 3]]) << 48;
    std::memcpy(out + i, &a, 8);
  }
  for (; i < n; i++) out[i] = table[idx[i]];
}

#if BENCH_X86
// Each entry loaded straight into its lane of a vector register (pinsrw from memory), eight
// pixels written per 128-bit store: no shifts or ors to assemble them.
BENCH_FLOOR inline void LookupInsert(const uint8_t* idx, uint16_t* out, const uint16_t* table, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i v = _mm_cvtsi32_si128(table[idx[i]]);
    v = _mm_insert_epi16(v, table[idx[i + 1]], 1);
    v = _mm_insert_epi16(v, table[idx[i + 2]], 2);
    v = _mm_insert_epi16(v, table[idx[i + 3]], 3);
    v = _mm_insert_epi16(v, table[idx[i + 4]], 4);
    v = _mm_insert_epi16(v, table[idx[i + 5]], 5);
    v = _mm_insert_epi16(v, table[idx[i + 6]], 6);
    v = _mm_insert_epi16(v, table[idx[i + 7]], 7);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
  }
  for (; i < n; i++) out[i] = table[idx[i]];
}

// The eight entries of the indices in h and g, four to a word, in the lanes of one register.
__attribute__((always_inline)) inline __m128i InsertEight(uint32_t h, uint32_t g, const uint16_t* table) {
  __m128i v = _mm_cvtsi32_si128(table[h & 255]);
  v = _mm_insert_epi16(v, table[(h >> 8) & 255], 1);
  v = _mm_insert_epi16(v, table[(h >> 16) & 255], 2);
  v = _mm_insert_epi16(v, table[h >> 24], 3);
  v = _mm_insert_epi16(v, table[g & 255], 4);
  v = _mm_insert_epi16(v, table[(g >> 8) & 255], 5);
  v = _mm_insert_epi16(v, table[(g >> 16) & 255], 6);
  return _mm_insert_epi16(v, table[g >> 24], 7);
}

// The same with the indices read four per 32-bit load.
BENCH_FLOOR inline void LookupInsertWords(const uint8_t* idx, uint16_t* out, const uint16_t* table, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint32_t h, g;
    std::memcpy(&h, idx + i, 4);
    std::memcpy(&g, idx + i + 4, 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), InsertEight(h, g, table));
  }
  for (; i < n; i++) out[i] = table[idx[i]];
}

// The same asking for the indices 4096 ahead of the loads and the pixels' lines 2048 ahead of the
// stores (the last ones at most), as a frame of a field past the caches asks for its rows and
// its lines.
BENCH_FLOOR inline void LookupInsertWordsAhead(const uint8_t* idx, uint16_t* out, const uint16_t* table, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if ((i & 63) == 0)
      _mm_prefetch(reinterpret_cast<const char*>(idx + (n - i > 4096 ? i + 4096 : n - 1)), _MM_HINT_T0);
    if ((i & 31) == 0)
      _mm_prefetch(reinterpret_cast<const char*>(out + (n - i > 2048 ? i + 2048 : n - 1)), _MM_HINT_T0);
    uint32_t h, g;
    std::memcpy(&h, idx + i, 4);
    std::memcpy(&g, idx + i + 4, 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), InsertEight(h, g, table));
  }
  for (; i < n; i++) out[i] = table[idx[i]];
}

// Hardware gathers of 32-bit words at table + 2 * index, the high half dropped: the table needs
// two readable bytes past its last entry.
__attribute__((target("avx2"))) BENCH_FLOOR inline void LookupGatherAvx2(const uint8_t* idx, uint16_t* out,
                                                                          const uint16_t* table, size_t n) {
  const int* base = reinterpret_cast<const int*>(table);
  const __m256i low = _mm256_set1_epi32(0xFFFF);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i i0 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(idx + i)));
    __m256i i1 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(idx + i + 8)));
    __m256i g0 = _mm256_and_si256(_mm256_i32gather_epi32(base, i0, 2), low);
    __m256i g1 = _mm256_and_si256(_mm256_i32gather_epi32(base, i1, 2), low);
    __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(g0, g1), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
  }
  for (; i < n; i++) out[i] = table[idx[i]];
}

__attribute__((target(BENCH_AVX512))) BENCH_FLOOR inline void LookupGatherAvx512(const uint8_t* idx,
                                                                                        uint16_t* out,
                                                                                        const uint16_t* table,
                                                                                        size_t n) {
  // The masked forms with every lane selected: GCC 12 warns of an undefined source in the plain
  // ones.
  const int* base = reinterpret_cast<const int*>(table);
  const __mmask16 all = 0xFFFF;
  const __m512i zero = _mm512_setzero_si512();
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m512i i0 = _mm512_maskz_cvtepu8_epi32(all, _mm_loadu_si128(reinterpret_cast<const __m128i*>(idx + i)));
    __m512i i1 = _mm512_maskz_cvtepu8_epi32(all, _mm_loadu_si128(reinterpret_cast<const __m128i*>(idx + i + 16)));
    __m512i g0 = _mm512_mask_i32gather_epi32(zero, all, i0, base, 2);
    __m512i g1 = _mm512_mask_i32gather_epi32(zero, all, i1, base, 2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm512_maskz_cvtepi32_epi16(all, g0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16), _mm512_maskz_cvtepi32_epi16(all, g1));
  }
  for (; i < n; i++) out[i] = table[idx[i]];
}
#endif

BENCH_SIMPLE inline void LookupSimple(const uint8_t* idx, uint16_t* out, const uint16_t* table, size_t n) {
  BENCH_SIMPLE_LOOP
  for (size_t i = 0; i < n; i++) out[i] = table[idx[i]];
}

// ---- Water: ripple step ----
// The step over the cells whose four neighbours lie inside the field without wrapping (all but
// the first and last rows): tgt = max(0, (up + left + right + down) / 2 - tgt) mod 256, as a frame
// must compute it; the wrapped rows are left out.

inline uint8_t RippleOne(const uint8_t* src, const uint8_t* tgt, size_t i, size_t w) {
  int n = ((src[i - w] + src[i - 1] + src[i + 1] + src[i + w]) >> 1) - tgt[i];
  return n < 0 ? 0 : static_cast<uint8_t>(n);
}

#if BENCH_X86
BENCH_FLOOR inline void RippleSse2(const uint8_t* src, uint8_t* tgt, size_t w, size_t n) {
  const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi16(0xFF);
  size_t i = w;
  for (; i + 16 <= n - w; i += 16) {
    __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i - w));
    __m128i lf = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i - 1));
    __m128i rt = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 1));
    __m128i dn = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + w));
    __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tgt + i));
    __m128i sl = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(up, zero), _mm_unpacklo_epi8(lf, zero)),
                               _mm_add_epi16(_mm_unpacklo_epi8(rt, zero), _mm_unpacklo_epi8(dn, zero)));
    __m128i sh = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(up, zero), _mm_unpackhi_epi8(lf, zero)),
                               _mm_add_epi16(_mm_unpackhi_epi8(rt, zero), _mm_unpackhi_epi8(dn, zero)));
    sl = _mm_and_si128(_mm_max_epi16(_mm_sub_epi16(_mm_srli_epi16(sl, 1), _mm_unpacklo_epi8(t, zero)), zero), low);
    sh = _mm_and_si128(_mm_max_epi16(_mm_sub_epi16(_mm_srli_epi16(sh, 1), _mm_unpackhi_epi8(t, zero)), zero), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(tgt + i), _mm_packus_epi16(sl, sh));
  }
  for (; i < n - w; i++) tgt[i] = RippleOne(src, tgt, i, w);
}

__attribute__((target("avx2"), always_inline)) inline __m256i Wide16Avx2(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"), always_inline)) inline __m256i RippleHalfAvx2(const uint8_t* src, const uint8_t* tgt,
                                                                            size_t k, size_t w) {
  __m256i s = _mm256_add_epi16(_mm256_add_epi16(Wide16Avx2(src + k - w), Wide16Avx2(src + k - 1)),
                               _mm256_add_epi16(Wide16Avx2(src + k + 1), Wide16Avx2(src + k + w)));
  s = _mm256_max_epi16(_mm256_sub_epi16(_mm256_srli_epi16(s, 1), Wide16Avx2(tgt + k)), _mm256_setzero_si256());
  return _mm256_and_si256(s, _mm256_set1_epi16(0xFF));
}

__attribute__((target("avx2"))) BENCH_FLOOR inline void RippleAvx2(const uint8_t* src, uint8_t* tgt, size_t w,
                                                                    size_t n) {
  size_t i = w;
  for (; i + 32 <= n - w; i += 32) {
    __m256i packed =
        _mm256_permute4x64_epi64(_mm256_packus_epi16(RippleHalfAvx2(src, tgt, i, w), RippleHalfAvx2(src, tgt, i + 16, w)), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(tgt + i), packed);
  }
  for (; i < n - w; i++) tgt[i] = RippleOne(src, tgt, i, w);
}

__attribute__((target(BENCH_AVX512), always_inline)) inline __m512i Wide16Avx512(const uint8_t* p) {
  return _mm512_maskz_cvtepu8_epi16(~0u, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

__attribute__((target(BENCH_AVX512), always_inline)) inline __m512i RippleHalfAvx512(const uint8_t* src,
                                                                                    const uint8_t* tgt, size_t k,
                                                                                    size_t w) {
  __m512i s = _mm512_add_epi16(_mm512_add_epi16(Wide16Avx512(src + k - w), Wide16Avx512(src + k - 1)),
                               _mm512_add_epi16(Wide16Avx512(src + k + 1), Wide16Avx512(src + k + w)));
  s = _mm512_max_epi16(_mm512_sub_epi16(_mm512_srli_epi16(s, 1), Wide16Avx512(tgt + k)), _mm512_setzero_si512());
  return _mm512_and_si512(s, _mm512_set1_epi16(0xFF));
}

// 64 cells a step: the two halves packed (the pack works within 128-bit lanes, the permute puts
// them back in order).
__attribute__((target(BENCH_AVX512))) BENCH_FLOOR inline void RippleAvx512(const uint8_t* src, uint8_t* tgt,
                                                                           size_t w, size_t n) {
  const __m512i order = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
  size_t i = w;
  for (; i + 64 <= n - w; i += 64) {
    __m512i packed = _mm512_packus_epi16(RippleHalfAvx512(src, tgt, i, w), RippleHalfAvx512(src, tgt, i + 32, w));
    _mm512_storeu_si512(tgt + i, _mm512_maskz_permutexvar_epi64(0xFF, order, packed));
  }
  for (; i < n - w; i++) tgt[i] = RippleOne(src, tgt, i, w);
}

// The same asking for the source and target bytes 4096 cells ahead of each step (the last cell at
// most), as a frame of a field past the caches does.
__attribute__((target(BENCH_AVX512))) BENCH_FLOOR inline void RippleAheadAvx512(const uint8_t* src, uint8_t* tgt,
                                                                                size_t w, size_t n) {
  const __m512i order = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
  size_t i = w;
  for (; i + 64 <= n - w; i += 64) {
    _mm_prefetch(reinterpret_cast<const char*>(src + (n - i > w + 4096 ? i + w + 4096 : n - 1)), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(tgt + (n - i > 4096 ? i + 4096 : n - 1)), _MM_HINT_T0);
    __m512i packed = _mm512_packus_epi16(RippleHalfAvx512(src, tgt, i, w), RippleHalfAvx512(src, tgt, i + 32, w));
    _mm512_storeu_si512(tgt + i, _mm512_maskz_permutexvar_epi64(0xFF, order, packed));
  }
  for (; i < n - w; i++) tgt[i] = RippleOne(src, tgt, i, w);
}

// The frame's two parts in one loop: each step of 64 cells steps the ripple and looks up the same
// cells' heights from the source field both read, the lookup's loads and lane inserts running
// beside the step's arithmetic. A frame that overlaps the two can beat the sum of the two timed
// apart, so the frame floor is also the fastest of these. The first and last rows are looked up
// alone, as the ripple step leaves them.
__attribute__((target(BENCH_AVX512), always_inline)) inline void LookupEight(const uint8_t* idx, uint16_t* out,
                                                                              const uint16_t* table) {
  uint64_t h;
  std::memcpy(&h, idx, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   InsertEight(static_cast<uint32_t>(h), static_cast<uint32_t>(h >> 32), table));
}

__attribute__((target(BENCH_AVX512))) BENCH_FLOOR inline void FrameFusedAvx512(const uint8_t* src, uint8_t* tgt,
                                                                               uint16_t* out, const uint16_t* table,
                                                                               size_t w, size_t n) {
  const __m512i order = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
  LookupInsertWords(src, out, table, w);
  size_t i = w;
  for (; i + 64 <= n - w; i += 64) {
    __m512i packed = _mm512_packus_epi16(RippleHalfAvx512(src, tgt, i, w), RippleHalfAvx512(src, tgt, i + 32, w));
    _mm512_storeu_si512(tgt + i, _mm512_maskz_permutexvar_epi64(0xFF, order, packed));
    for (size_t k = 0; k < 64; k += 8) LookupEight(src + i + k, out + i + k, table);
  }
  for (size_t k = i; k < n - w; k++) tgt[k] = RippleOne(src, tgt, k, w);
  LookupInsertWords(src + i, out + i, table, n - i);
}
#endif

BENCH_SIMPLE inline void RippleSimple(const uint8_t* src, uint8_t* tgt, size_t w, size_t n) {
  BENCH_SIMPLE_LOOP
  for (size_t i = w; i < n - w; i++) tgt[i] = RippleOne(src, tgt, i, w);
}

// ---- Palette: touch once ----
// Read every byte of the plane, write the frame from it widened to 16 bits, write the plane's
// bytes once (here into the next plane): the least memory traffic a frame has, with no blur, no
// lookup and no carry.

#if BENCH_X86
BENCH_FLOOR inline void TouchOnceSse2(const uint8_t* plane, uint8_t* next, uint16_t* px, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(plane + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px + i), _mm_unpacklo_epi8(b, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px + i + 8), _mm_unpackhi_epi8(b, zero));
    _mm_store_si128(reinterpret_cast<__m128i*>(next + i), b);
  }
  for (; i < n; i++) px[i] = next[i] = plane[i];
}

__attribute__((target("avx2"))) BENCH_FLOOR inline void TouchOnceAvx2(const uint8_t* plane, uint8_t* next,
                                                                       uint16_t* px, size_t n) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(plane + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(px + i), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(b)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(px + i + 16), _mm256_cvtepu8_epi16(_mm256_extracti128_si256(b, 1)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(next + i), b);
  }
  for (; i < n; i++) px[i] = next[i] = plane[i];
}

__attribute__((target(BENCH_AVX512))) BENCH_FLOOR inline void TouchOnceAvx512(const uint8_t* plane,
                                                                                     uint8_t* next, uint16_t* px,
                                                                                     size_t n) {
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    __m512i b = _mm512_load_si512(plane + i);
    _mm512_storeu_si512(px + i, _mm512_maskz_cvtepu8_epi16(~0u, _mm512_maskz_extracti64x4_epi64(0xF, b, 0)));
    _mm512_storeu_si512(px + i + 32, _mm512_maskz_cvtepu8_epi16(~0u, _mm512_maskz_extracti64x4_epi64(0xF, b, 1)));
    _mm512_store_si512(next + i, b);
  }
  for (; i < n; i++) px[i] = next[i] = plane[i];
}
#endif

BENCH_SIMPLE inline void TouchOnceSimple(const uint8_t* plane, uint8_t* next, uint16_t* px, size_t n) {
  BENCH_SIMPLE_LOOP
  for (size_t i = 0; i < n; i++) {
    uint8_t v = plane[i];
    px[i] = v;
    next[i] = v;
  }
}

// ---- The floors with their buffers ----

// Both parts of a frame, each the simple way.
BENCH_SIMPLE inline void FrameSimple(const uint8_t* src, uint8_t* tgt, uint16_t* out, const uint16_t* table, size_t w,
                                     size_t n) {
  RippleSimple(src, tgt, w, n);
  LookupSimple(src, out, table, n);
}

// One floor measured as the fastest of its forms: Time() runs every form once and keeps each
// one's fastest time; Best() is the fastest of those.
template <class Form>
struct Forms {
  std::vector<Form> forms;
  std::vector<const char*> names;
  std::vector<double> best;
  void Add(const char* name, Form f) {
    forms.push_back(f);
    names.push_back(name);
    best.push_back(1e30);
  }
  template <class Run>
  void Time(Run&& run) {
    for (size_t k = 0; k < forms.size(); k++) KeepFastest(&best[k], TimeOnce([&] { run(forms[k]); }));
  }
  double Best() const {
    double b = 1e30;
    for (double t : best) b = t < b ? t : b;
    return b;
  }
};

using LookupForm = void (*)(const uint8_t*, uint16_t*, const uint16_t*, size_t);
using RippleForm = void (*)(const uint8_t*, uint8_t*, size_t, size_t);
using TouchForm = void (*)(const uint8_t*, uint8_t*, uint16_t*, size_t);
using FrameForm = void (*)(const uint8_t*, uint8_t*, uint16_t*, const uint16_t*, size_t, size_t);

inline void AddLookupForms(Forms<LookupForm>* f) {
  f->Add("LookupWords64", LookupWords64);
  f->Add("LookupWords32", LookupWords32);
  f->Add("LookupBytes64", LookupBytes64);
#if BENCH_X86
  f->Add("LookupInsert", LookupInsert);
  f->Add("LookupInsertWords", LookupInsertWords);
  f->Add("LookupInsertWordsAhead", LookupInsertWordsAhead);
  if (CpuHasAvx2()) f->Add("LookupGatherAvx2", LookupGatherAvx2);
  if (CpuHasAvx512bw()) f->Add("LookupGatherAvx512", LookupGatherAvx512);
#endif
}

// The ripple step at the widest vector the machine has (and the narrower ones, should one of
// them run faster).
inline void AddRippleForms(Forms<RippleForm>* f) {
#if BENCH_X86
  f->Add("RippleSse2", RippleSse2);
  if (CpuHasAvx2()) f->Add("RippleAvx2", RippleAvx2);
  if (CpuHasAvx512bw()) f->Add("RippleAvx512", RippleAvx512);
  if (CpuHasAvx512bw()) f->Add("RippleAheadAvx512", RippleAheadAvx512);
#else
  f->Add("RippleSimple", RippleSimple);
#endif
}

// The ripple step and the lookup in one loop (none where the machine has no AVX-512).
inline void AddFrameForms(Forms<FrameForm>* f) {
#if BENCH_X86
  if (CpuHasAvx512bw()) f->Add("FrameFusedAvx512", FrameFusedAvx512);
#else
  (void)f;
#endif
}

inline void AddTouchForms(Forms<TouchForm>* f) {
#if BENCH_X86
  f->Add("TouchOnceSse2", TouchOnceSse2);
  if (CpuHasAvx2()) f->Add("TouchOnceAvx2", TouchOnceAvx2);
  if (CpuHasAvx512bw()) f->Add("TouchOnceAvx512", TouchOnceAvx512);
#else
  f->Add("TouchOnceSimple", TouchOnceSimple);
#endif
}

// The water floors of a width x height field: the lookup floor is the fastest lookup form; the
// frame floor is the fastest ripple step plus the fastest lookup, each timed apart, so their sum
// is below any one run of both, or the fastest form that does both in one loop, if faster. The fields hold noise, so that the indices spread over the whole table.
struct WaterFloors {
  size_t w, n;
  AlignedBytes a, b, pixelBytes, tableBytes;
  uint16_t *pixels, *table;
  Forms<LookupForm> lookup;
  Forms<RippleForm> ripple;
  Forms<FrameForm> fused;
  bool swap = false;
  WaterFloors(size_t width, size_t height)
      : w(width), n(width * height), a(n), b(n), pixelBytes(2 * n), tableBytes(2 * 256 + 64) {
    pixels = reinterpret_cast<uint16_t*>(pixelBytes.data);
    table = reinterpret_cast<uint16_t*>(tableBytes.data);
    uint32_t seed = 11;
    for (size_t i = 0; i < n; i++) {
      seed = seed * 1664525u + 1013904223u;
      a.data[i] = static_cast<uint8_t>(seed >> 24);
      b.data[i] = static_cast<uint8_t>(seed >> 16);
    }
    for (int i = 0; i < 256; i++) table[i] = static_cast<uint16_t>(i * 257 + 1);
    AddLookupForms(&lookup);
    AddRippleForms(&ripple);
    AddFrameForms(&fused);
    for (int k = 0; k < 3; k++) Round(false);
  }
  // Times every form once (or only runs them, to warm up), the fields taking turns.
  void Round(bool timed = true) {
    const uint8_t* src = swap ? b.data : a.data;
    uint8_t* tgt = swap ? a.data : b.data;
    swap = !swap;
    auto runRipple = [&](RippleForm f) {
      f(src, tgt, w, n);
      Touch(tgt);
    };
    auto runLookup = [&](LookupForm f) {
      f(src, pixels, table, n);
      Touch(pixels);
    };
    auto runFused = [&](FrameForm f) {
      f(src, tgt, pixels, table, w, n);
      Touch(tgt);
      Touch(pixels);
    };
    if (!timed) {
      for (RippleForm f : ripple.forms) runRipple(f);
      for (LookupForm f : lookup.forms) runLookup(f);
      for (FrameForm f : fused.forms) runFused(f);
      return;
    }
    ripple.Time(runRipple);
    lookup.Time(runLookup);
    fused.Time(runFused);
  }
  double Lookup() const { return lookup.Best(); }
  double Frame() const {
    const double apart = lookup.Best() + ripple.Best(), together = fused.Best();
    return together < apart ? together : apart;
  }
};

// The palette's touch-once floor over a plane of n texels, on buffers of its own placed as Load
// places the texture's (the next plane 2 KiB past the end of the plane, both on 64-byte
// boundaries), filled from the texture's live plane.
struct PalFloor {
  size_t n;
  AlignedBytes planes, pixelBytes;
  uint8_t *plane, *next;
  uint16_t* pixels;
  Forms<TouchForm> touch;
  PalFloor(const uint8_t* live, size_t texels)
      : n(texels), planes(2 * ((texels + 63) & ~size_t(63)) + 2048), pixelBytes(2 * texels) {
    plane = planes.data;
    next = plane + ((texels + 63) & ~size_t(63)) + 2048;
    pixels = reinterpret_cast<uint16_t*>(pixelBytes.data);
    std::memcpy(plane, live, n);
    AddTouchForms(&touch);
    for (int k = 0; k < 3; k++)
      for (TouchForm f : touch.forms) f(plane, next, pixels, n);
  }
  void Round() {
    touch.Time([&](TouchForm f) {
      f(plane, next, pixels, n);
      Touch(pixels);
      Touch(next);
    });
  }
  double Best() const { return touch.Best(); }
};

}  // namespace bench
