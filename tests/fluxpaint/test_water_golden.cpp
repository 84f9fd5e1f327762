// Sixty frames of two bundled descriptions, digest by digest, as the straightforward drawing form
// produced them when they were recorded: any path that changes one pixel fails here.
#include <fluxpaint/animated_texture.h>
#include <fluxpaint/water_texture.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/files.h"

namespace {

// 64-bit FNV-1a over the pixels. Each pixel goes in as its low byte and then its high byte, so the
// digest does not depend on the machine's byte order; changing that order would invalidate the
// recorded values.
uint64_t Digest(const std::vector<uint16_t>& frame) {
  uint64_t h = 14695981039346656037ull;
  for (uint16_t p : frame) {
    h = (h ^ (p & 0xFF)) * 1099511628211ull;
    h = (h ^ (p >> 8)) * 1099511628211ull;
  }
  return h;
}

// Loads the description afresh and draws 60 frames in a row on one texture, so each frame builds
// on the heights left by the one before. The working directory is set first because the
// description is named relative to it. A failed load returns an empty list, which the caller
// detects by its size.
std::vector<uint64_t> Render(const char* description, int path) {
  support::ScopedCwd cwd(std::string(FP_SOURCE_DIR) + "/examples/textures");
  InitAnimatedTextures(565);
  AnimatedTexture tex;
  std::vector<uint64_t> digests;
  if (!tex.Load(description, 16, 565)) return digests;
  // The generator state is global and carries over from earlier runs. It is reset before the first
  // frame so that drops fall in the same places for each path.
  RandomState = 1;
  std::vector<uint16_t> frame(static_cast<size_t>(tex.GetWidth()) * tex.GetHeight());
  for (int i = 0; i < 60; i++) {
    // DrawWater is called directly because the path has to be chosen here. The cast holds only for
    // descriptions of the WATER type.
    DrawWater(static_cast<WaterTexture*>(tex.GetChild()), frame.data(), path);
    digests.push_back(Digest(frame));
  }
  return digests;
}

std::string AsList(const std::vector<uint64_t>& d) {
  std::string s;
  char buf[32];
  for (size_t i = 0; i < d.size(); i++) {
    // Sixteen padded digits and three entries to a line give the layout of the table below. An
    // entry takes 23 characters and the terminating zero, within the 32 of buf.
    std::snprintf(buf, sizeof buf, "0x%016llxull,%s", static_cast<unsigned long long>(d[i]), i % 3 == 2 ? "\n" : " ");
    s += buf;
  }
  return s;
}

// One file name, relative to the texture folder that Render enters, with its digests in frame
// order.
struct Golden {
  const char* description;
  std::vector<uint64_t> digests;
};

// Digest i belongs to frame i, counted from 0. Since heights carry over between frames, one wrong
// cell can also change later digests, so the first mismatch is the one to look into. Each list
// needs exactly 60 entries.
const Golden kGolden[] = {
    {"water_tiles.txt",
     {
      0x88d9bb9041c68028ull, 0x3c6176538bac20e5ull, 0xd0974e8c6e459232ull,
      0x3f1540bead179472ull, 0xbfab3557d2a7c40bull, 0x93874361df5bbbe7ull,
      0x080c883340d36916ull, 0xb6886c6d7a026279ull, 0x491784e63d198956ull,
      0x456e358723fee0c3ull, 0xbdf5b717204f7a74ull, 0xc3b6be115d7982ebull,
      0x751556f341ca2321ull, 0xbff1affdac83faacull, 0x0d198264b02a78ddull,
      0x7a8d0d7cb2d1cda0ull, 0xfd2028ca2a689702ull, 0xa267377454493589ull,
      0x7138e87c049c6e38ull, 0x35250a4aa53cfc40ull, 0xc7a01d9e698e2947ull,
      0xcf12ee1dc714798full, 0x239e56224a23ec56ull, 0x5f2a0d033de41c90ull,
      0xe868e2bd7cf2d4f0ull, 0x95899573dd6cf0ceull, 0x100b3333e91a4276ull,
      0x47cd525673e257b2ull, 0xd2840539b75d06acull, 0xdc8ff1f293912ddaull,
      0x8e4e180f31f10c67ull, 0xa6513b881c54467dull, 0x03b75b38bc432197ull,
      0x0b6523d79a51545cull, 0x7d9bb753c9ef1d6full, 0xdee2077a1a87b558ull,
      0x5aade3c7bbbc22adull, 0x23d4ebdbbce666d9ull, 0x6f9b8289b73fb0e9ull,
      0x1c06df92e3331015ull, 0x4855591d92670fd0ull, 0x13829613159a3a02ull,
      0x6b4f01cad1dc435aull, 0x0af0f078bc2061a0ull, 0xad27a3209a905ac3ull,
      0x3bbceb013d9e42beull, 0x438730ecf5c12655ull, 0x5df86aee70905668ull,
      0xc21d221cd9526034ull, 0x97d8f0fa2e75c7c3ull, 0xdad0642ebf95d5b3ull,
      0x59b4509731ebb81bull, 0x4d088ef0868355f6ull, 0xd5935817a4098b3bull,
      0x4afc9b80fb5eb51eull, 0x99a5ba8bf8fb54a4ull, 0x61c4b25096398cc5ull,
      0x2823f98a31b691dfull, 0x5598c1b90680bd06ull, 0x3ad10734c5c088b2ull
     }},
    {"water_lagoon.txt",
     {
      0x9578e15c35ac50c1ull, 0xba18bbc0dbfb03f9ull, 0x1e4693ae1e025263ull,
      0xce560aa83578bd25ull, 0x52f31cbdd5cecbbfull, 0x2d10cf4915e08c2full,
      0x38a52e1dd5ebecb7ull, 0x472a23a87f893878ull, 0x2da6e0010e01f2cdull,
      0xa698686dae1257f2ull, 0x8a1df9f430064fc9ull, 0xf385bf52d94bc4b2ull,
      0x042e42eaed6dab3full, 0x2fd313a43de3c85cull, 0x9be40eac4360a47full,
      0x46e2006f37b27a33ull, 0x4af092898b7e7eb4ull, 0x9a217e22600b33f0ull,
      0x0f9be4cce16d711dull, 0x7bd79bc8869f4b6full, 0xb67400141efed011ull,
      0xb6270d4ddaa8f935ull, 0x26b3b3b416d14119ull, 0xab70faa0e5dc7412ull,
      0xc107da1b5eead8d3ull, 0x5e25d4dbdce83fb5ull, 0x1d6ca25935a46c1cull,
      0x6a11813d314729e9ull, 0xefa18591942543d9ull, 0xd16387a0b52f5734ull,
      0x4ed7c8993899aa5aull, 0x93b1aaf33e2d3edfull, 0xe14078e5cce9e531ull,
      0xc6e9d6840a2180adull, 0xc94a44a3149d0db3ull, 0x4ef959180dc6bfd2ull,
      0x13bde6e84daea990ull, 0x0aefd749ed754674ull, 0xbc81ebc9ee3a2845ull,
      0x73bee9541e8c2d1aull, 0x241877bfe76e5373ull, 0xf2c55a07d461bd84ull,
      0xc352b934ae12a107ull, 0x49c3c88b62afad0bull, 0x3d0949a0ab61348cull,
      0xae4fb9ab65108a15ull, 0x07c22769f0563f34ull, 0x89ff1238aa989fc7ull,
      0x06d5231e5388e63cull, 0x94db61778a4a0470ull, 0x93237426ff87cfd2ull,
      0xcd5f89b1a1ece74full, 0x902d7b8163bf64bdull, 0x2506dd52dc38cde5ull,
      0x9ed21cdf38ee85f5ull, 0x94d6dca9ff71c492ull, 0x3ff0209be7b4fd5eull,
      0x4db75076d32a052aull, 0x346b8e1cd087819aull, 0xceee447374df6cd8ull
     }},
};

TEST(WaterGolden, EveryPathDrawsTheRecordedFrames) {
  for (const Golden& g : kGolden) {
    for (int path = 0; path < WATER_PATH_COUNT; path++) {
      if (!WaterPathAvailable(path)) continue;
      std::vector<uint64_t> got = Render(g.description, path);
      // ASSERT ends the whole test here, so an empty list from a failed load is reported as such
      // and not as 60 wrong frames.
      ASSERT_EQ(got.size(), 60u) << g.description << " does not load";
      EXPECT_EQ(got, g.digests) << g.description << " path " << path << ":\n" << AsList(got);
    }
  }
}

}  // namespace
