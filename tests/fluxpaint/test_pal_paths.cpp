// The faster blur-and-show paths against the straightforward one, and the bundled descriptions
// against frames recorded from the straightforward implementation.
#include <fluxpaint/animated_texture.h>
#include <fluxpaint/pal_texture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

struct Output {
  std::vector<unsigned short> pixels;
  std::vector<uint8_t> plane, next;
};

// Runs the blur-and-show stages with `path` on private copies of the planes. The frame buffer
// has a guard tail that no path may touch.
Output BlurShow(const PalTexture& source, int32_t path) {
  size_t n = static_cast<size_t>(source.Width) * source.Height;
  Output o{std::vector<unsigned short>(n + 64, 0xD00D), std::vector<uint8_t>(source.Plane, source.Plane + n),
           std::vector<uint8_t>(n, 0xAA)};
  PalTexture t{};
  t = source;
  t.Plane = o.plane.data();
  t.NextPlane = o.next.data();
  PalBlurShow(&t, o.pixels.data(), path);
  return o;
}

// Index of the first element where two buffers differ, or -1.
template <class T>
long FirstDifference(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); i++)
    if (a[i] != b[i]) return static_cast<long>(i);
  return -1;
}

TEST(PalPaths, EveryPathGivesTheReferenceBytes) {
  InitAnimatedTextures(565);
  ASSERT_GE(PalBestPath(), PAL_PATH_REFERENCE);
  std::printf("fastest path on this machine: %d\n", PalBestPath());
  const int sizes[][2] = {{1, 1},   {2, 1},   {1, 2},   {4, 4},   {16, 1},   {16, 2},    {32, 32},  {64, 1},
                          {64, 4},  {128, 2}, {256, 1}, {256, 2}, {256, 8},  {8, 1024},  {256, 256}, {64, 64},
                          {128, 16}, {16, 4},  {32, 8},
                          // At width 64 the interior is H - 2 blocks of 64 texels: 4094 of them pass
                          // through many of the stretches the 32-bit AVX-512 kernel works in, and a
                          // stretch longer than the blocks left would blur the last row from past
                          // the end of the plane.
                          {64, 4096}};
  const int32_t decays[] = {-300, -10, -1, 0, 1, 7, 254, 255, 256, INT32_MIN, INT32_MAX, 2};
  // The carry during the blur keeps pace with a drift of a row or less and falls behind one of
  // half the field, which it finishes afterwards; up, down, left and right all wrap differently.
  // {-1, 1} carries from W + 1 ahead: a block's source then ends on the first byte not yet blurred.
  const int32_t drifts[][2] = {{0, 0}, {1, 0}, {0, 1}, {-3, 2}, {INT32_MIN, INT32_MAX}, {5, -7}, {0, -1},
                               {-1, -1}, {3, 128}, {100, 0}, {0, 1000}, {-1, 1}};
  std::mt19937 rng(7);
  for (auto& size : sizes) {
    for (size_t k = 0; k < std::size(decays); k++) {
      PalTexture t{};
      t.Width = size[0];
      t.Height = size[1];
      t.Decay = decays[k];
      t.DriftX = drifts[k % std::size(drifts)][0];
      t.DriftY = drifts[k % std::size(drifts)][1];
      for (uint16_t& p : t.Palette) p = static_cast<uint16_t>(rng());
      // Random bytes, then mostly-bright fields whose sums reach the top of the divide.
      std::vector<uint8_t> plane(static_cast<size_t>(size[0]) * size[1]);
      for (uint8_t& b : plane) {
        uint32_t r = rng();
        b = k % 3 == 0 ? static_cast<uint8_t>(r) : k % 3 == 1 ? (r & 1 ? 255 : 0) : static_cast<uint8_t>(255 - (r & 3));
      }
      t.Plane = plane.data();
      Output ref = BlurShow(t, PAL_PATH_REFERENCE);
      for (int32_t path = PAL_PATH_REFERENCE + 1; path <= PalBestPath(); path++) {
        Output o = BlurShow(t, path);
        std::string what = "path " + std::to_string(path) + " size " + std::to_string(size[0]) + "x" +
                           std::to_string(size[1]) + " decay " + std::to_string(t.Decay);
        ASSERT_EQ(FirstDifference(o.next, ref.next), -1) << what;
        ASSERT_EQ(FirstDifference(o.pixels, ref.pixels), -1) << what;
        ASSERT_EQ(FirstDifference(o.plane, ref.plane), -1) << what;
      }
    }
  }
}

uint32_t Digest(const std::vector<unsigned short>& pixels) {
  uint32_t h = 2166136261u;
  for (unsigned short p : pixels)
    for (int shift : {0, 8}) h = (h ^ ((p >> shift) & 0xFF)) * 16777619u;
  return h;
}

// Renders a bundled description from random state 1 and returns each frame's digest.
std::vector<uint32_t> Render(const char* name, int32_t path, int frames,
                             std::vector<std::vector<unsigned short>>* keep) {
  InitAnimatedTextures(565);
  uint32_t saved = RandomState;
  RandomState = 1;
  PalForcedPath = path;
  std::vector<uint32_t> digests;
  AnimatedTexture t;
  std::string file = std::string(FP_SOURCE_DIR) + "/examples/textures/" + name;
  EXPECT_EQ(t.Load(file.c_str(), 16, 565), 1) << file;
  if (t.GetType() == ATEX_PAL) {
    std::vector<unsigned short> px(static_cast<size_t>(t.GetWidth()) * t.GetHeight());
    for (int i = 0; i < frames; i++) {
      t.Draw(px.data());
      digests.push_back(Digest(px));
      if (keep) keep->push_back(px);
    }
  }
  PalForcedPath = -1;
  RandomState = saved;
  return digests;
}

TEST(PalPaths, BundledDescriptionsDrawAlikeOnEveryPath) {
  for (const char* name :
       {"pal_fire_256.txt", "pal_fire_64.txt", "pal_plasma_128.txt", "pal_sparks_128.txt", "pal_rects_64.txt"}) {
    std::vector<std::vector<unsigned short>> ref;
    Render(name, PAL_PATH_REFERENCE, 20, &ref);
    ASSERT_EQ(ref.size(), 20u) << name;
    for (int32_t path = PAL_PATH_REFERENCE + 1; path <= PalBestPath(); path++) {
      std::vector<std::vector<unsigned short>> frames;
      Render(name, path, 20, &frames);
      for (size_t i = 0; i < frames.size(); i++)
        ASSERT_EQ(FirstDifference(frames[i], ref[i]), -1) << name << " path " << path << " frame " << i;
    }
  }
}

void ExpectRecorded(const char* name, const std::vector<uint32_t>& recorded) {
  for (int32_t path : {static_cast<int32_t>(PAL_PATH_REFERENCE), PalBestPath()}) {
    std::vector<uint32_t> got = Render(name, path, 60, nullptr);
    if (got == recorded) continue;
    std::string list;
    for (size_t i = 0; i < got.size(); i++) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08" PRIx32 ",%s", got[i], i % 6 == 5 ? "\n" : " ");
      list += hex;
    }
    ADD_FAILURE() << name << " on path " << path << " differs from its recorded frames; it draws\n" << list;
  }
}

// Load puts the two planes on 64-byte boundaries and apart, which the AVX-512 kernel's speed
// relies on; a host may still hand any path planes and frames placed anywhere.
TEST(PalPaths, EveryPathGivesTheReferenceBytesOnOddPlacements) {
  InitAnimatedTextures(565);
  AnimatedTexture tex;
  std::string file = std::string(FP_SOURCE_DIR) + "/examples/textures/pal_fire_64.txt";
  ASSERT_EQ(tex.Load(file.c_str(), 16, 565), 1);
  const PalTexture& loaded = *static_cast<const PalTexture*>(tex.GetChild());
  const size_t n = static_cast<size_t>(loaded.Width) * loaded.Height;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(loaded.Plane) % 64, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(loaded.NextPlane) % 64, 0u);
  EXPECT_TRUE(loaded.NextPlane >= loaded.Plane + n || loaded.Plane >= loaded.NextPlane + n);
  std::vector<unsigned short> frame(n);
  for (int i = 0; i < 12; i++) tex.Draw(frame.data());  // a lit, drifting field
  const Output ref = BlurShow(loaded, PAL_PATH_REFERENCE);
  // Byte offsets of Plane and NextPlane into their buffers, and pixel offsets of the frame.
  const size_t placements[][3] = {{1, 63, 1}, {17, 16, 7}, {63, 1, 31}, {33, 48, 24}};
  for (int32_t path = PAL_PATH_REFERENCE + 1; path <= PalBestPath(); path++) {
    for (const auto& at : placements) {
      std::vector<uint8_t> planeBuf(n + 64), nextBuf(n + 64);
      std::vector<unsigned short> pixelBuf(n + 64, 0xD00D);
      PalTexture t{};
      t = loaded;
      t.Plane = planeBuf.data() + at[0];
      t.NextPlane = nextBuf.data() + at[1];
      std::copy(loaded.Plane, loaded.Plane + n, t.Plane);
      PalBlurShow(&t, pixelBuf.data() + at[2], path);
      std::string what = "path " + std::to_string(path) + " at " + std::to_string(at[0]) + "/" +
                         std::to_string(at[1]) + "/" + std::to_string(at[2]);
      ASSERT_TRUE(std::equal(ref.next.begin(), ref.next.end(), t.NextPlane)) << what;
      ASSERT_TRUE(std::equal(ref.plane.begin(), ref.plane.end(), t.Plane)) << what;
      ASSERT_TRUE(std::equal(ref.pixels.begin(), ref.pixels.begin() + n, pixelBuf.begin() + at[2])) << what;
      for (size_t i = 0; i < at[2]; i++) ASSERT_EQ(pixelBuf[i], 0xD00D) << what;
      for (size_t i = at[2] + n; i < pixelBuf.size(); i++) ASSERT_EQ(pixelBuf[i], 0xD00D) << what;
    }
  }
}

// Recorded from the straightforward implementation, 5-6-5 pixels, random state 1 at load.
TEST(PalGolden, FireFramesMatchTheRecording) {
  ExpectRecorded(
      "pal_fire_256.txt",
      {
          0xe3f7657e, 0x080ef3fc, 0xc536ee7e, 0xa8469dd9, 0xf8ab92df, 0xfcdc7bcd, 0x942e76cc, 0xd9efadf1, 0x157e3c45,
          0x8a3c7b71, 0xf1ff6a59, 0x94e17e92, 0x6f6cc971, 0x3929967f, 0xaeb701d5, 0xdccf948c, 0x6e660d57, 0x2c7e2169,
          0xf0f79767, 0x481617f6, 0x8651db23, 0x8e2974b0, 0x97c40300, 0x82f58a3a, 0xa6cfdfcd, 0xa291b82b, 0xb669799b,
          0xfeacecad, 0x4b39999a, 0xcbe90a04, 0xd230102b, 0x62f783e9, 0xcc2a4628, 0x655093cd, 0xcb99ae49, 0x11f2fad3,
          0x86a41e8c, 0xa89ab2dc, 0x26c5e8bf, 0xebd44a79, 0x153ebc29, 0x7465378d, 0xc7ff889d, 0xc7a9d529, 0x63beee8f,
          0x19a5eaf2, 0xa8c889df, 0x1c1425d6, 0xeb3c4754, 0xedebd95b, 0x1d866513, 0x0875c1da, 0x8f4f0e71, 0xfcc61b02,
          0x6938e6d0, 0x14a46eb3, 0xdb7ac718, 0x01b2a7e0, 0x50413807, 0xa4204927,
      });
}

TEST(PalGolden, SparksFramesMatchTheRecording) {
  ExpectRecorded(
      "pal_sparks_128.txt",
      {
          0x355df7e5, 0x8773b908, 0x944bfc2e, 0xfed000e3, 0x38dc1a57, 0x6d0ac1d0, 0xe05e5a39, 0xf9f319da, 0x26d14e86,
          0x2c527b52, 0xf3f732de, 0xbe0da7a8, 0x74dbea02, 0x1d277d80, 0x9c8f3070, 0x172a44be, 0xfc3bbc71, 0xfd303d46,
          0x94934716, 0xc5e13821, 0xafbf9f7f, 0xc921159f, 0x388e44bc, 0x1a1ab738, 0xb7741c54, 0xbcd8e630, 0x65fe5033,
          0xd6be989d, 0x21fe46a1, 0x23043ff2, 0x1e64f811, 0xb918463b, 0x0a4416a5, 0x446b5074, 0x33a448b3, 0xe38154f9,
          0x3bcd8e2b, 0x4b66fcd2, 0xa66399e1, 0xae5a8522, 0xf636fdd6, 0x0137a6c4, 0x2477c595, 0xa58846d2, 0xdc322f5f,
          0xfc8a5b79, 0xa615c918, 0x70c5d559, 0xe6af3348, 0x19a7c104, 0x3bd18671, 0xf2360440, 0xc16fa12e, 0xf635f414,
          0xe2ab70c1, 0xa1683319, 0x8b2650d0, 0xecccbd9b, 0x37246342, 0xf5243b52,
      });
}

}  // namespace
