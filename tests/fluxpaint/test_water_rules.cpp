// Water frames on small fields with chosen heights, the expected pixels and cells worked out by
// hand from the offset table, the slope rule and the order of the stages.
#include <fluxpaint/animated_texture.h>
#include <fluxpaint/water_texture.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "support/descriptions.h"
#include "support/files.h"
#include "support/pcx_writer.h"
#include "test_water_record.h"

namespace {

using support::WaterRecord;

class WaterRules : public testing::Test {
 protected:
  void SetUp() override {
    InitAnimatedTextures(565);
    saved_ = RandomState;
  }
  void TearDown() override { RandomState = saved_; }
  uint32_t saved_ = 0;
};

// Offset table entries c - s x W - t for W = 8, each from q = i / 3, R = q + 150, the angle
// 2 i pi / 255, s = trunc(-0.04 R sin), c = trunc(0.04 R cos), t = trunc(R x 0.04f):
//   i = 0:   c 6, s 0, t 5                          ->  1
//   i = 1:   c 5 (150 cos 0.0246 x 0.04 = 5.998), s 0, t 5  ->  0
//   i = 32:  R 160, angle 0.789: c 4 (4.51), s -4 (-4.54), t 6 (6.3999998)  ->  4 + 32 - 6 = 30
//   i = 64:  R 171, angle 1.577: c 0 (-0.04), s -6 (-6.84), t 6  ->  0 + 48 - 6 = 42
//   i = 128: R 192, angle 3.154: c -7 (-7.68), s 0 (0.09), t 7 (7.6799998)  ->  -14
//   i = 192: R 214, angle 4.731: c 0 (0.16), s 8 (8.56), t 8 (8.5599998)  ->  0 - 64 - 8 = -72
TEST_F(WaterRules, OffsetTableForWidthEight) {
  WaterTexture w{};
  w.Width = 8;
  w.CalculateDefTable();
  const int expected[][2] = {{0, 1}, {1, 0}, {32, 30}, {64, 42}, {128, -14}, {192, -72}};
  for (auto& e : expected) EXPECT_EQ(w.DefTable[e[0]], e[1]) << e[0];
}

// Displacement mode on an 8 x 8 field (M = 63): cell i of height h is drawn at output i + 1 from
// picture texel (i + DefTable[h]) & 63. The heights are those of the source field, HeightB in a
// first frame; the ripple step writes HeightA meanwhile.
TEST_F(WaterRules, DisplacementPixelsFollowTheSourceHeights) {
  struct Bump {
    int cell, height, output, texel;
  } bumps[] = {
      {0, 1, 1, 0},      // 0 + 0
      {9, 32, 10, 39},   // 9 + 30
      {20, 64, 21, 62},  // 20 + 42
      {42, 128, 43, 28}, // 42 - 14
      {63, 192, 0, 55},  // 63 - 72 = -9, wrapped to 55; the output 64 wraps to 0
  };
  for (int path = 0; path < WATER_PATH_COUNT; path++) {
    if (!WaterPathAvailable(path)) continue;
    SCOPED_TRACE(path);
    WaterRecord r(8, 8, true);
    for (const Bump& b : bumps) r.b[b.cell] = static_cast<uint8_t>(b.height);
    std::vector<uint16_t> expected = r.picture;  // height 0 elsewhere: offset 1 onto output + 1
    for (const Bump& b : bumps) expected[b.output] = r.picture[b.texel];
    r.Draw(path);
    EXPECT_EQ(r.frame, expected);
  }
}

// Slope mode on an 8 x 8 field: dx = left - right + 127 and dy = up - down + 127, each clamped to
// 0..255, pick picture texel (dy >> 1) x 128 + (dx >> 1); a calm cell picks 63 x 128 + 63 = 8127.
// Around a lone bump of height h at c: c + 1 has dx = 127 + h, c - 1 has 127 - h, c + 8 has
// dy = 127 + h, c - 8 has 127 - h; c itself stays calm.
TEST_F(WaterRules, SlopePixelsFollowTheSourceHeights) {
  struct Cell {
    int cell, texel;
  } cells[] = {
      // h = 40 at 18: dx 167 -> 83, dx 87 -> 43, dy 167 -> 83, dy 87 -> 43
      {19, 63 * 128 + 83}, {17, 63 * 128 + 43}, {26, 83 * 128 + 63}, {10, 43 * 128 + 63},
      // h = 200 at 45: 327 clamps to 255 -> 127, -73 clamps to 0
      {46, 63 * 128 + 127}, {44, 63 * 128 + 0}, {53, 127 * 128 + 63}, {37, 0 * 128 + 63},
      // h = 100 at 0, neighbours wrapped: 1, 63, 8 and 56; 227 -> 113, 27 -> 13
      {1, 63 * 128 + 113}, {63, 63 * 128 + 13}, {8, 113 * 128 + 63}, {56, 13 * 128 + 63},
  };
  for (int path = 0; path < WATER_PATH_COUNT; path++) {
    if (!WaterPathAvailable(path)) continue;
    SCOPED_TRACE(path);
    WaterRecord r(8, 8, false);
    r.b[18] = 40;
    r.b[45] = 200;
    r.b[0] = 100;
    std::vector<uint16_t> expected(64, r.picture[63 * 128 + 63]);
    for (const Cell& c : cells) expected[c.cell] = r.picture[c.texel];
    r.Draw(path);
    EXPECT_EQ(r.frame, expected);
  }
}

// Points, then figures, then drops: where they meet, the later stage's value stands. From state 1
// the drop lands at row 41 & 15 = 9, column 18467 & 15 = 3, cell 147. The point (shape 1,
// amplitude 100 at frequency 0: 50) sits at (2, 9) = 146; the row figure (amplitude 60: 30) of
// length 2 from there covers 146 and 147; the drop (shape 1) writes 200 at 147.
TEST_F(WaterRules, SourcesThenFiguresThenDrops) {
  RandomState = 1;
  WaterRecord r(16, 16, true);
  r.AddPoint(2, 9);
  r.w.PointShape = 1;
  r.w.PointAmplitude = 100;
  r.AddFigure(2, 9, 0);
  r.w.FigureSize = 2;
  r.w.FigureAmplitude = 60;
  r.w.DropCount = 1;
  r.w.DropShape = 1;
  r.w.DropHeight = 200;
  r.Draw();
  EXPECT_EQ(r.b[146], 30);
  EXPECT_EQ(r.b[147], 200);
  EXPECT_EQ(r.CountNonZero(r.b), 2);
  EXPECT_EQ(RandomState, (1u * 214013u + 2531011u) * 214013u + 2531011u) << "two draws for the drop";
}

// No drops, and no random numbers drawn, for a DropCount of zero or less.
TEST_F(WaterRules, NoDropsDrawNoRandomNumbers) {
  for (int count : {0, -1, INT_MIN}) {
    SCOPED_TRACE(count);
    RandomState = 12345;
    WaterRecord r(16, 16, true);
    r.w.DropCount = count;
    r.w.DropShape = 1;
    r.w.DropHeight = 200;
    r.Draw();
    EXPECT_EQ(RandomState, 12345u);
    EXPECT_EQ(r.CountNonZero(r.b), 0);
  }
}

// A word where a number of the prologue belongs refuses the description, even when the label
// before it names a picture that exists and the words after it would read as a complete list of
// sources.
TEST_F(WaterRules, AWordWhereAPrologueNumberBelongsRefusesTheDescription) {
  support::TempDir dir;
  support::ScopedCwd cwd(dir.Root());
  std::vector<uint8_t> rgb(128 * 128 * 3, 40);
  dir.Write("pic.PCX", support::MakePcxRgb(128, 128, rgb));
  const std::string sources = " pic.PCX x 1 b 0 c 0 d 0 e 0 f 0 g 0 h 0 i 0 j 0 k 0\n";
  // The number missing is, in turn, each of speed, mode, width, height, scroll x and scroll y.
  for (const char* before : {"", "Speed 40", "Speed 40 Mode 0", "Speed 40 Mode 0 Width 16",
                             "Speed 40 Mode 0 Width 16 Height 16", "Speed 40 Mode 0 Width 16 Height 16 ScrollX 0"}) {
    SCOPED_TRACE(before);
    AnimatedTexture tex;
    const std::string text = std::string("[ATEXTURE FILE] WATER ") + before + sources;
    EXPECT_EQ(tex.Load(dir.Write("w.txt", text).c_str(), 16, 565), 0);
    EXPECT_EQ(tex.GetType(), 255);
  }
}

// Records take at least two bytes per value: many sources written that tightly, followed by
// short labels, still load.
TEST_F(WaterRules, TightlyWrittenSourcesLoad) {
  support::TempDir dir;
  support::ScopedCwd cwd(dir.Root());
  std::vector<uint8_t> rgb(16 * 16 * 3, 40);
  dir.Write("pic.PCX", support::MakePcxRgb(16, 16, rgb));
  for (auto [points, figures] : {std::pair{100, 0}, {0, 40}}) {
    SCOPED_TRACE(points);
    std::string text = "[ATEXTURE FILE] WATER s 40 m 1 w 16 h 16 x 0 y 0 p pic.bmp a 1 b 0 c 0 n ";
    text += std::to_string(points);
    text += support::TightRecords(points, 2);
    text += " s 1 f 0 a 0 n ";
    text += std::to_string(figures);
    text += support::TightRecords(figures, 3);
    text += " d 1 c 0 h 0";
    AnimatedTexture tex;
    EXPECT_EQ(tex.Load(dir.Write("w.txt", text).c_str(), 16, 565), 1);
  }
}

// Draw leaves the frame alone on a record that Load could not have made: a field missing, or a
// size that is not a power of two.
TEST_F(WaterRules, DrawNeedsBothFieldsAndPowerOfTwoSizes) {
  struct Case {
    int width, height;
    bool dropA, dropB;
  } cases[] = {{12, 8, false, false}, {8, 12, false, false}, {8, 8, true, false}, {8, 8, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.dropA << c.dropB);
    WaterRecord r(8, 8, true);
    r.w.Width = c.width;
    r.w.Height = c.height;
    if (c.dropA) r.w.HeightA = nullptr;
    if (c.dropB) r.w.HeightB = nullptr;
    std::vector<uint16_t> frame(12 * 12, 0xBEEF);
    DrawWater(&r.w, frame.data(), WATER_PATH_REFERENCE);
    EXPECT_EQ(frame, std::vector<uint16_t>(12 * 12, 0xBEEF));
  }
}

// The two portable paths exist in every build, so the drawing tests always run both.
TEST_F(WaterRules, PortablePathsAreAlwaysAvailable) {
  EXPECT_TRUE(WaterPathAvailable(WATER_PATH_REFERENCE));
  EXPECT_TRUE(WaterPathAvailable(WATER_PATH_SPLIT));
  EXPECT_FALSE(WaterPathAvailable(WATER_PATH_COUNT));
}

}  // namespace
