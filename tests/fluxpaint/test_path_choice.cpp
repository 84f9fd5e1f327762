// The drawing paths are chosen at run time from what the processor and the operating system
// offer, on every build. The 32-bit Linux and Windows builds are compiled for SSE2 alone, so a
// choice fixed when compiling would show here as SSE2 on a processor with AVX2. What the processor
// offers is read straight from CPUID, and whether the system saves the wide registers from XCR0,
// apart from the compiler's own feature test that the library uses.
#include <fluxpaint/pal_texture.h>
#include <fluxpaint/water_texture.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__i386__) || defined(__x86_64__)) && defined(__SSE2__)
#include <cpuid.h>
#include <immintrin.h>
#define FP_TEST_X86 1
#endif

namespace {

#if FP_TEST_X86
struct Offered {
  bool avx2, vbmi;
};

__attribute__((target("xsave"))) uint64_t SavedState() { return _xgetbv(0); }

Offered WhatTheMachineOffers() {
  unsigned a, b, c, d;
  Offered o{false, false};
  if (!__get_cpuid(1, &a, &b, &c, &d)) return o;
  const bool osxsave = c & (1u << 27), avx = c & (1u << 28);
  if (!osxsave || !avx) return o;
  const uint64_t xcr0 = SavedState();
  if ((xcr0 & 0x6) != 0x6) return o;  // XMM and YMM state
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return o;
  o.avx2 = b & (1u << 5);
  const bool avx512f = b & (1u << 16), avx512bw = b & (1u << 30), vbmi = c & (1u << 1);
  o.vbmi = o.avx2 && avx512f && avx512bw && vbmi && (xcr0 & 0xE6) == 0xE6;  // and opmask, ZMM state
  return o;
}
#endif

TEST(PathChoice, FollowsWhatTheProcessorOffers) {
#if FP_TEST_X86
  const Offered o = WhatTheMachineOffers();
  std::printf("processor offers AVX2 %d, AVX-512 VBMI %d; water path %d, palette path %d\n", o.avx2, o.vbmi,
              WaterBestPath(), PalBestPath());
  EXPECT_EQ(WaterBestPath(), o.vbmi ? WATER_PATH_AVX512 : (o.avx2 ? WATER_PATH_AVX2 : WATER_PATH_SSE2));
  EXPECT_EQ(PalBestPath(), o.vbmi ? PAL_PATH_VBMI : (o.avx2 ? PAL_PATH_AVX2 : PAL_PATH_SSE2));
  // Every path up to the chosen one runs here (the path tests compare each with the reference).
  for (int p = WATER_PATH_REFERENCE; p <= WaterBestPath(); p++) EXPECT_TRUE(WaterPathAvailable(p)) << p;
#else
  GTEST_SKIP() << "no x86 processor features to compare with";
#endif
}

}  // namespace
