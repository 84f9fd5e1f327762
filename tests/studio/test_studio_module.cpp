// The studio module as the page drives it, run under node: the fast paths the WebAssembly build
// takes, the frame hash, a failed load that keeps the last good texture drawing, and the reasons
// and positions it gives for descriptions that do not load.
#include <fluxpaint/animated_texture.h>
#include <fluxpaint/pal_texture.h>
#include <fluxpaint/water_texture.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../tools/studio/studio_module.h"
#include "support/files.h"
#include "support/pcx_writer.h"

extern "C" {
int StudioInit(int format);
int StudioLoad(const char* path);
const char* StudioReason();
long StudioStopped();
int StudioStoppedLine();
int StudioStoppedColumn();
const char* StudioPicture(const char* path);
int StudioWidth();
int StudioType();
uint32_t StudioDraw();
const uint16_t* StudioPixels();
const uint32_t* StudioRgba(int overlay);
const int32_t* StudioEmitters();
}

namespace {

#if defined(__EMSCRIPTEN__)
// With SIMD the SSE2 forms are the ones the page's Draw runs, else the portable ones; the
// fluxpaint suite of this build holds them to the reference frames bit for bit.
TEST(StudioModule, DrawTakesTheFastestPathsOfTheBuild) {
#if defined(__wasm_simd128__)
  EXPECT_EQ(WaterBestPath(), WATER_PATH_SSE2);
  EXPECT_EQ(PalBestPath(), PAL_PATH_SSE2);
#else
  EXPECT_EQ(WaterBestPath(), WATER_PATH_SPLIT);
  EXPECT_EQ(PalBestPath(), PAL_PATH_REFERENCE);
#endif
}
#endif

TEST(StudioModule, FrameHashIsFnv1aOverLittleEndianBytes) {
  // Published 64-bit FNV-1a values: "" gives the offset basis, "foobar" 85944171f73967e8. The
  // pixels 0x6f66, 0x626f, 0x7261 are the bytes f o o b a r when each is stored low byte first.
  EXPECT_EQ(Fnv1a64Pixels(nullptr, 0), 0xcbf29ce484222325ull);
  const uint16_t foobar[] = {0x6f66, 0x626f, 0x7261};
  EXPECT_EQ(Fnv1a64Pixels(foobar, 3), 0x85944171f73967e8ull);
}

std::string Pal(const std::string& size, const std::string& rest) {
  std::string palette = "Palette RGB555\n";
  for (int i = 0; i < 256; i++) palette += std::to_string(i * 4) + " ";
  return "[ATEXTURE FILE]\nPAL\nSpeed 80 " + size + "\nDriftX 0 DriftY 1 Decay 2\n" + palette + "\n" + rest;
}

const char* kEmitters =
    "RectRate 100 RectIntensity 250 RectCount 1\nRect X1=10 Y1=10 X2=20 Y2=20 Count=4\n"
    "LineRate 100 LineIntensity 200 LineCount 0\nWalkJitter 0 WalkIntensity 150 WalkCount 0\n"
    "ParticleGroups 32 ParticleIntensity 90 ParticleStartX 32 ParticleStartY 32\n"
    "ParticleAccelX 0.0 ParticleAccelY 0.3\n";

TEST(StudioModule, AFailedLoadKeepsTheLastGoodTextureDrawing) {
  support::TempDir dir;
  support::ScopedCwd cwd(dir.Root());
  dir.Write("good.txt", Pal("Width 64 Height 32", kEmitters));
  dir.Write("cut.txt", Pal("Width 64 Height 32", "RectRate 100 RectIntensity"));
  StudioInit(565);
  ASSERT_EQ(StudioLoad("good.txt"), 1);
  EXPECT_EQ(StudioDraw(), 1u);
  EXPECT_EQ(StudioDraw(), 2u);
  // Counts and intensities as written; ParticleGroups is rescaled twice: 32 / 4 / 4 = 2 groups.
  const int32_t* e = StudioEmitters();
  const int32_t expected[8] = {1, 250, 0, 200, 0, 150, 2, 90};
  EXPECT_EQ(std::vector<int32_t>(e, e + 8), std::vector<int32_t>(expected, expected + 8));

  ASSERT_EQ(StudioLoad("cut.txt"), 0);
  EXPECT_NE(std::string(StudioReason()).find("ends early"), std::string::npos) << StudioReason();
  EXPECT_EQ(StudioType(), ATEX_PAL);
  EXPECT_EQ(StudioWidth(), 64);
  EXPECT_EQ(StudioDraw(), 3u);
  // A good load starts again from frame 0 and the reason is gone.
  ASSERT_EQ(StudioLoad("good.txt"), 1);
  EXPECT_STREQ(StudioReason(), "");
  EXPECT_EQ(StudioDraw(), 1u);
}

TEST(StudioModule, ReasonsAndWhereReadingStopped) {
  support::TempDir dir;
  support::ScopedCwd cwd(dir.Root());
  std::vector<uint8_t> rgb(4 * 4 * 3, 200);
  dir.Write("pic.PCX", support::MakePcxRgb(4, 4, rgb));
  dir.Write("bad.PCX", "not a picture");
  const std::string water = "[ATEXTURE FILE]\nWATER\nSpeed 70\nMode 1\nWidth 4\nHeight 4\nScrollX 0\nScrollY 0\n";
  const std::string sources =
      "PointShape 1\nPointFrequency 9\nPointAmplitude 230\nPointCount 0\nFigureSize 4\nFigureFrequency 4\n"
      "FigureAmplitude 160\nFigureCount 0\nDropShape 1\nDropCount 1\nDropHeight 160\n";
  std::string noMode = water;
  noMode.replace(noMode.find("Mode 1"), 6, "Mode x");
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
    long stopped;  // the offset the reader stands at, worked out from the text
  } cases[] = {
      // Stops behind the second word: 9 + 1 + 4 bytes.
      {"header.txt", "[ATEXTURE FIL]\nPAL\n", "not a texture description", 14},
      // "[ATEXTURE FILE]\n" is 16 bytes, then the 5-byte type word.
      {"type.txt", "[ATEXTURE FILE]\nCLOUD\n", "unknown type word \"CLOUD\"", 21},
      // The loader reads the height and stops behind it: the size line ends 21 + 24 bytes in.
      {"size.txt", Pal("Width 100 Height 64", kEmitters), "size 100x64 outside the format",
       16 + 4 + 9 + 10 + 9},
      // The loader stops in front of the x that stands where the mode should be: 16 + 6 + 9 + 5.
      {"mode.txt", noMode + "Picture pic.bmp\n" + sources, "ends early, holds no number", 36},
      // The loader reads the picture name and stops behind it.
      {"missing.txt", water + "Picture gone.bmp\n" + sources, "picture gone.PCX missing",
       static_cast<long>(water.size() + 16)},
      {"undecodable.txt", water + "Picture bad.bmp\n" + sources, "picture bad.PCX is not a PCX picture",
       static_cast<long>(water.size() + 15)},
  };
  StudioInit(565);
  for (const Case& c : cases) {
    dir.Write(c.name, c.text);
    EXPECT_EQ(StudioLoad(c.name), 0) << c.name;
    EXPECT_NE(std::string(StudioReason()).find(c.reason), std::string::npos) << c.name << ": " << StudioReason();
    EXPECT_EQ(StudioStopped(), c.stopped) << c.name;
  }
  // The module gives the place as line and column too: header.txt stops at byte 14, on line 1
  // behind "FIL]"; mode.txt at byte 36, the x of "Mode x" on line 4 (16 + 6 + 9 bytes before it,
  // then "Mode ").
  dir.Write("header.txt", cases[0].text);
  StudioLoad("header.txt");
  EXPECT_EQ(std::make_pair(StudioStoppedLine(), StudioStoppedColumn()), std::make_pair(1, 15));
  dir.Write("mode.txt", cases[3].text);
  StudioLoad("mode.txt");
  EXPECT_EQ(std::make_pair(StudioStoppedLine(), StudioStoppedColumn()), std::make_pair(4, 6));
  EXPECT_EQ(StudioLoad("nothing-here.txt"), 0);
  EXPECT_NE(std::string(StudioReason()).find("cannot open"), std::string::npos);
  EXPECT_EQ(StudioStopped(), -1);
  EXPECT_EQ(std::make_pair(StudioStoppedLine(), StudioStoppedColumn()), std::make_pair(-1, -1));

  // The same water body with a picture that decodes loads, and the module names that picture.
  dir.Write("ok.txt", water + "Picture pic.bmp\n" + sources);
  EXPECT_EQ(StudioLoad("ok.txt"), 1) << StudioReason();
  EXPECT_STREQ(StudioPicture("ok.txt"), "pic.PCX");
  // The type word in any letter case, as the library reads it.
  std::string lower = water + "Picture pic.bmp\n" + sources;
  lower.replace(lower.find("WATER"), 5, "wAtEr");
  dir.Write("lower.txt", lower);
  EXPECT_STREQ(StudioPicture("lower.txt"), "pic.PCX");
  EXPECT_STREQ(StudioPicture("size.txt"), "");
}

// A 4 x 4 water texture over a picture of one colour, with one drop a frame and nothing else:
// every pixel shows the picture's colour, whatever the heights.
std::string CalmWater(int drops) {
  return "[ATEXTURE FILE]\nWATER\nSpeed 70\nMode 1\nWidth 4\nHeight 4\nScrollX 0\nScrollY 0\nPicture one.bmp\n"
         "PointShape 1\nPointFrequency 0\nPointAmplitude 0\nPointCount 0\nFigureSize 0\nFigureFrequency 0\n"
         "FigureAmplitude 0\nFigureCount 0\nDropShape 1\nDropCount " +
         std::to_string(drops) + "\nDropHeight 100\n";
}

TEST(StudioModule, PixelsFollowTheFormatAndWidenToEightBits) {
  support::TempDir dir;
  support::ScopedCwd cwd(dir.Root());
  dir.Write("calm.txt", CalmWater(0));
  // The picture is packed by dropping low bits (128 is 16 of 31, or 32 of 63) in the layout the
  // format asks for. For the page a channel comes back to 8 bits with its top bits repeated below:
  // 31 gives 255 (31 << 3 alone gives 248), 16 gives 128 + 4 = 132, 32 of 63 gives 128 + 2 = 130.
  // Canvas bytes are R, G, B, A in memory.
  struct Case {
    uint8_t r, g, b;
    int format;
    uint16_t pixel;
    uint32_t rgba;
  } cases[] = {
      {255, 0, 0, 565, 0xF800, 0xFF0000FFu},   {0, 255, 0, 565, 0x07E0, 0xFF00FF00u},
      {0, 0, 255, 565, 0x001F, 0xFFFF0000u},   {255, 255, 255, 565, 0xFFFF, 0xFFFFFFFFu},
      {128, 128, 128, 565, 0x8410, 0xFF848284u}, {255, 0, 0, 555, 0x7C00, 0xFF0000FFu},
      {0, 255, 0, 555, 0x03E0, 0xFF00FF00u},   {0, 0, 255, 555, 0x001F, 0xFFFF0000u},
      {128, 128, 128, 555, 0x4210, 0xFF848484u}, {0, 0, 0, 555, 0x0000, 0xFF000000u},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 16; i++) rgb.insert(rgb.end(), {c.r, c.g, c.b});
    dir.Write("one.PCX", support::MakePcxRgb(4, 4, rgb));
    StudioInit(c.format);
    ASSERT_EQ(StudioLoad("calm.txt"), 1) << StudioReason();
    StudioDraw();
    const uint32_t* out = StudioRgba(0);
    for (int i = 0; i < 16; i++) {
      ASSERT_EQ(StudioPixels()[i], c.pixel) << int(c.r) << " " << int(c.g) << " " << int(c.b) << " " << c.format;
      ASSERT_EQ(out[i], c.rgba) << int(c.r) << " " << int(c.g) << " " << int(c.b) << " " << c.format;
    }
  }
}

TEST(StudioModule, TheHeightOverlayLandsWhereTheCellWasDrawn) {
  support::TempDir dir;
  support::ScopedCwd cwd(dir.Root());
  dir.Write("drop.txt", CalmWater(1));
  dir.Write("one.PCX", support::MakePcxRgb(4, 4, std::vector<uint8_t>(48, 255)));
  StudioInit(565);
  ASSERT_EQ(StudioLoad("drop.txt"), 1) << StudioReason();
  // The frame's one drop raises cell col + 4 * row to 100, the two draws below deciding where.
  RandomState = 12345;
  uint32_t row = static_cast<uint32_t>(NextRandom()) & 3, col = static_cast<uint32_t>(NextRandom()) & 3;
  RandomState = 12345;
  StudioDraw();
  // Displacement mode writes cell i's pixel one texel on, at i + 1 (no scroll). Over white the
  // overlay gives red (255 + height) / 2 and green and blue 255 * 3 / 4 = 191.
  const uint32_t* out = StudioRgba(1);
  const uint32_t dropAt = (col + 4 * row + 1) & 15;
  for (uint32_t i = 0; i < 16; i++) {
    uint32_t red = i == dropAt ? (255 + 100) / 2 : 255 / 2;
    EXPECT_EQ(out[i], 0xFFBFBF00u | red) << "pixel " << i << ", drop at " << dropAt;
  }
}

}  // namespace
