#include <fluxpaint/animated_texture.h>
#include <fluxpaint/water_texture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "test_water_record.h"

namespace {

using support::WaterRecord;

class WaterDraw : public testing::Test {
 protected:
  void SetUp() override { InitAnimatedTextures(565); }
};

TEST_F(WaterDraw, DefTableHoldsThePictureOffsets) {
  WaterTexture w{};
  w.Width = 128;
  w.CalculateDefTable();
  struct {
    int index, value;
  } expected[] = {{0, 1},     {1, 0},      {32, 510},   {64, 762}, {96, 628},
                  {128, -14}, {160, -653}, {192, -1032}, {224, -770}, {255, 0}};
  for (auto e : expected) EXPECT_EQ(w.DefTable[e.index], e.value) << "index " << e.index;
  // Entry 0 has to stay 1 for each power-of-two width up to 256, although other entries depend on
  // the width. The same record is reused, so a second call must overwrite the earlier table.
  for (int width = 1; width <= 256; width *= 2) {
    w.Width = width;
    w.CalculateDefTable();
    EXPECT_EQ(w.DefTable[0], 1) << "width " << width;
  }
}

// Every path of the calm first frame, in both modes.
TEST_F(WaterDraw, CalmFirstFrameShowsThePicture) {
  for (int path = 0; path < WATER_PATH_COUNT; path++) {
    if (!WaterPathAvailable(path)) continue;
    WaterRecord d(64, 32, true);
    // The fill value makes a pixel that the path skipped show up as a mismatch.
    std::vector<uint16_t> frame(64 * 32, 0xDEAD);
    DrawWater(&d.w, frame.data(), path);
    EXPECT_EQ(frame, d.picture) << "path " << path;

    WaterRecord s(64, 32, false);
    std::vector<uint16_t> flat(64 * 32, 0xDEAD);
    DrawWater(&s.w, flat.data(), path);
    // In slope mode a flat field gives each pixel the same texel, row 63, column 63 of a picture
    // 128 wide, which is index 8127.
    EXPECT_EQ(flat, std::vector<uint16_t>(64 * 32, s.picture[63 * 128 + 63])) << "path " << path;
  }
}

TEST_F(WaterDraw, RippleRuleSpreadsHalfAndWrapsAtTheEdges) {
  const int W = 32, H = 16;
  struct Case {
    int x, y;
  } cells[] = {{10, 7}, {0, 0}, {W - 1, H - 1}, {0, 5}, {W - 1, 0}};
  for (int path = 0; path < WATER_PATH_COUNT; path++) {
    if (!WaterPathAvailable(path)) continue;
    for (Case c : cells) {
      WaterRecord r(W, H, true);
      int i = c.x + c.y * W;
      // Both fields hold 100, so the cell itself computes 0 / 2 - 100 and must be clamped to 0,
      // while each neighbour gets 100 / 2 - 0 = 50.
      r.a[i] = r.b[i] = 100;
      r.Draw(path);
      // Swap was false: HeightB was read and HeightA written.
      std::vector<uint8_t> expected(W * H, 0);
      // Neighbours are taken on the linear index, not per row: the right neighbour of column 31 in
      // row 0 is cell 32, column 0 of row 1. Only the ends of the whole field wrap.
      expected[(i + 1) % (W * H)] = 50;
      expected[(i + W * H - 1) % (W * H)] = 50;
      expected[(i + W) % (W * H)] = 50;
      expected[(i + W * H - W) % (W * H)] = 50;
      EXPECT_EQ(r.a, expected) << "path " << path << " cell " << c.x << "," << c.y;
      EXPECT_EQ(r.b[i], 100);
      EXPECT_TRUE(r.w.Swap);
    }
  }
}

TEST_F(WaterDraw, RippleHasNoUpperClamp) {
  for (int path = 0; path < WATER_PATH_COUNT; path++) {
    if (!WaterPathAvailable(path)) continue;
    WaterRecord r(64, 64, true);
    std::fill(r.b.begin(), r.b.end(), 255);
    r.Draw(path);
    // 4 x 255 shifted right by 1 is 510, minus 0; only its low 8 bits stay.
    EXPECT_EQ(r.a, std::vector<uint8_t>(64 * 64, 254)) << "path " << path;
  }
}

TEST_F(WaterDraw, ShapeTwoWritesWeakerArms) {
  // Frequency 0 keeps the sine at 0, so the point value is half the amplitude: 200.
  WaterRecord p(16, 16, true);
  p.AddPoint(5, 6);
  p.w.PointShape = 2;
  p.w.PointAmplitude = 400;
  p.Draw();
  int c = 5 + 6 * 16;
  EXPECT_EQ(p.b[c], 200);
  // Arms get three quarters of the centre value: 200 x 3 / 4 = 150.
  for (int n : {c + 1, c - 1, c + 16, c - 16}) EXPECT_EQ(p.b[n], 150) << n;
  EXPECT_EQ(p.CountNonZero(p.b), 5);

  // The drop lands at row 41 mod 16 = 9, column 18467 mod 16 = 3: the first two draws from 1.
  WaterRecord d(16, 16, true);
  d.w.DropShape = 2;
  d.w.DropCount = 1;
  d.w.DropHeight = 300;
  RandomState = 1;
  d.Draw();
  int p2 = 3 + 9 * 16;
  // The height 300 keeps its low 8 bits, 300 - 256 = 44. The arms below are 225, three quarters of
  // 300, so the reduction comes before the cut to a byte.
  EXPECT_EQ(d.b[p2], 44);
  for (int n : {p2 + 1, p2 - 1, p2 + 16, p2 - 16}) EXPECT_EQ(d.b[n], 225) << n;
  EXPECT_EQ(d.CountNonZero(d.b), 5);
  // Two generator steps written out, so one drop takes exactly two random numbers, the row first
  // and then the column. A third draw, or a swapped order, would move later drops.
  EXPECT_EQ(RandomState, 1u * 214013u * 214013u + 2531011u * 214013u + 2531011u);
}

TEST_F(WaterDraw, PointShapesOneAndCross) {
  // 0 and 7 stand for shapes other than 1 and 2: they draw a cross whose arms are as strong as its
  // centre.
  for (int shape : {1, 0, 7}) {
    WaterRecord r(16, 16, true);
    r.AddPoint(4, 4);
    r.w.PointShape = shape;
    r.w.PointAmplitude = 100;
    r.Draw();
    int c = 4 + 4 * 16;
    EXPECT_EQ(r.b[c], 50) << shape;
    EXPECT_EQ(r.CountNonZero(r.b), shape == 1 ? 1 : 5) << shape;
    if (shape != 1) {
      for (int n : {c + 1, c - 1, c + 16, c - 16}) EXPECT_EQ(r.b[n], 50) << shape;
    }
  }
}

TEST_F(WaterDraw, SourcesOutsideTheFieldAreWrapped) {
  WaterRecord r(16, 8, true);
  r.AddPoint(-1, 9);  // cell -1 + 9 * 16 = 143, wrapped to 15
  r.AddFigure(20, -3, 0);
  r.w.PointShape = 1;
  r.w.PointAmplitude = 100;
  r.w.FigureSize = 2;
  r.w.FigureAmplitude = 60;
  r.Draw();
  EXPECT_EQ(r.b[15], 50);
  // 20 - 3 x 16 = -28, and adding the 128 cells gives 100, so the line covers cells 100 and 101.
  int start = (20 - 3 * 16 + 128) % 128;
  EXPECT_EQ(r.b[start], 30);
  EXPECT_EQ(r.b[start + 1], 30);
  EXPECT_EQ(r.CountNonZero(r.b), 3);
}

TEST_F(WaterDraw, LineFiguresStepAlongTheirDirection) {
  struct Case {
    int kind;
    std::vector<int> cells;
  } cases[] = {
      {0, {5 + 4 * 16, 6 + 4 * 16, 7 + 4 * 16}},
      {1, {5 + 4 * 16, 5 + 5 * 16, 5 + 6 * 16}},
      {2, {5 + 4 * 16, 6 + 5 * 16, 7 + 6 * 16}},
      {3, {5 + 4 * 16, 4 + 5 * 16, 3 + 6 * 16}},
  };
  // From the start cell the kinds step by +1, +16, +17 and +15 on a field 16 wide: right, down,
  // down-right and down-left. The start cell counts towards FigureSize.
  for (const Case& c : cases) {
    WaterRecord r(16, 16, true);
    r.AddFigure(5, 4, c.kind);
    r.w.FigureSize = 3;
    r.w.FigureAmplitude = 100;
    r.Draw();
    for (int cell : c.cells) EXPECT_EQ(r.b[cell], 50) << "kind " << c.kind << " cell " << cell;
    EXPECT_EQ(r.CountNonZero(r.b), 3) << "kind " << c.kind;
  }
  // A line longer than the field wraps around and writes every cell once over.
  WaterRecord all(8, 4, true);
  all.AddFigure(0, 0, 0);
  all.w.FigureSize = INT_MAX;
  all.w.FigureAmplitude = 100;
  all.Draw();
  EXPECT_EQ(all.CountNonZero(all.b), 32);
}

TEST_F(WaterDraw, CircleOfRadiusOneWritesTheFourAxisNeighbours) {
  WaterRecord r(16, 16, true);
  r.AddFigure(5, 5, 4);
  r.w.FigureSize = 1;
  r.w.FigureAmplitude = 100;
  r.Draw();
  int c = 5 + 5 * 16;
  for (int n : {c + 1, c - 1, c + 16, c - 16}) EXPECT_EQ(r.b[n], 50) << n;
  EXPECT_EQ(r.CountNonZero(r.b), 4);

  // With radius 0 the circle shrinks to its centre, the one cell that radius 1 leaves untouched.
  WaterRecord zero(16, 16, true);
  zero.AddFigure(5, 5, 4);
  zero.w.FigureAmplitude = 100;
  zero.Draw();
  EXPECT_EQ(zero.b[c], 50);
  EXPECT_EQ(zero.CountNonZero(zero.b), 1);

  // Radius 3: the walk gives b = 3, 2 (sqrt 8), 2 (sqrt 5), and stops at e = 3 > b.
  WaterRecord three(16, 16, true);
  three.AddFigure(8, 8, 4);
  three.w.FigureSize = 3;
  three.w.FigureAmplitude = 100;
  three.Draw();
  std::vector<int> expected;
  for (int dy = -3; dy <= 3; dy++)
    for (int dx = -3; dx <= 3; dx++) {
      int ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
      // The steps (0,3), (1,2) and (2,2), mirrored over the axes and diagonals, give 4 + 8 + 4 =
      // 16 cells.
      bool on = (ax == 3 && ay == 0) || (ax == 0 && ay == 3) || (ax == 2 && ay == 1) || (ax == 1 && ay == 2) ||
                (ax == 2 && ay == 2);
      if (on) expected.push_back(8 + dx + (8 + dy) * 16);
    }
  for (int cell : expected) EXPECT_EQ(three.b[cell], 50) << cell;
  EXPECT_EQ(three.CountNonZero(three.b), static_cast<int>(expected.size()));
}

TEST_F(WaterDraw, UnknownFigureKindsDrawNothingButThePhaseAdvances) {
  for (int kind : {-1, 5}) {
    WaterRecord r(16, 16, true);
    r.AddFigure(5, 5, kind);
    r.w.FigureSize = 4;
    r.w.FigureAmplitude = 100;
    r.Draw();
    EXPECT_EQ(r.CountNonZero(r.b), 0) << kind;
    // Both phases move on by 5 in a frame, even when no figure is drawn and no point exists.
    EXPECT_EQ(r.w.FigurePhase, 5);
    EXPECT_EQ(r.w.PointPhase, 5);
  }
}

TEST_F(WaterDraw, OscillatorFollowsThePhase) {
  // Frequency 10, phase 5: k = 137.5 truncated to 137; the value is (sin + 1) / 2 x 200.
  WaterRecord r(16, 16, true);
  r.AddPoint(3, 3);
  r.w.PointShape = 1;
  r.w.PointFrequency = 10;
  r.w.PointAmplitude = 200;
  r.w.PointPhase = 5;
  r.Draw();
  // The factors are multiplied in this order with 0.1f widened to double, because the truncated
  // result picks the sine entry.
  double k = ((10.0 * static_cast<double>(0.1f)) * 5.0) * 27.5;
  EXPECT_EQ(static_cast<int>(k), 137);
  EXPECT_EQ(r.b[3 + 3 * 16], static_cast<int>(((SinTable[137] + 1.0) * 0.5) * 200.0));
  EXPECT_EQ(r.w.PointPhase, 10);

  // A negative product keeps its low 14 bits in two's complement: -137 becomes 16247.
  WaterRecord neg(16, 16, true);
  neg.AddPoint(3, 3);
  neg.w.PointShape = 1;
  neg.w.PointFrequency = -10;
  neg.w.PointAmplitude = 200;
  neg.w.PointPhase = 5;
  neg.Draw();
  EXPECT_EQ(neg.b[3 + 3 * 16], static_cast<int>(((SinTable[16247] + 1.0) * 0.5) * 200.0));
  // Guards against the sign being dropped, which would pick entry 137 for both records.
  EXPECT_NE(neg.b[3 + 3 * 16], r.b[3 + 3 * 16]);

  // A phase about to overflow wraps, and a product beyond every integer type still gives a value.
  WaterRecord big(16, 16, true);
  big.AddPoint(3, 3);
  big.w.PointShape = 1;
  big.w.PointFrequency = INT_MAX;
  big.w.PointAmplitude = INT_MIN;
  big.w.PointPhase = INT_MAX - 2;
  big.Draw();
  // INT_MAX - 2 + 5 is three past the largest int, which wraps to INT_MIN + 2. The height itself
  // is not compared.
  EXPECT_EQ(big.w.PointPhase, INT_MIN + 2);
}

// The oscillator's value for the phase a frame moves on to is worked out ahead of the next frame;
// a host that changes the frequency, the amplitude or the phase in between, or draws another
// record with other values, must get the value of what the record holds when it is drawn. One
// point of one cell at (3, 3); each frame the field it reads (B on even frames, A on odd ones)
// keeps the value written there, as the ripple step writes the other.
TEST_F(WaterDraw, OscillatorFollowsChangesBetweenFrames) {
  auto expected = [](int32_t frequency, int32_t phase, int32_t amplitude) {
    const double k = ((static_cast<double>(frequency) * static_cast<double>(0.1f)) * phase) * 27.5;
    const int index = static_cast<int>(k) & 16383;  // every k here lies well inside the int range
    return static_cast<int>(((SinTable[index] + 1.0) * 0.5) * amplitude) & 255;
  };
  WaterRecord r(16, 16, true), other(16, 16, true);
  for (WaterRecord* x : {&r, &other}) {
    x->AddPoint(3, 3);
    x->w.PointShape = 1;
  }
  r.w.PointFrequency = 10;
  r.w.PointAmplitude = 200;
  other.w.PointFrequency = 30;
  other.w.PointAmplitude = 90;
  struct Step {
    int32_t frequency, amplitude, phase;  // set before the frame; phase -1 keeps the record's
    bool drawOther;                       // another record drawn before this one
  } steps[] = {{10, 200, -1, false}, {10, 200, -1, false}, {10, 150, -1, false}, {7, 150, -1, false},
               {7, 150, 1000, false}, {7, 150, -1, true}, {7, 150, -1, false}, {7, 150, -1, true}};
  int frame = 0;
  for (Step s : steps) {
    if (s.drawOther) {
      const int32_t phase = other.w.PointPhase;
      const bool otherReadsB = !other.w.Swap;
      other.Draw(WaterBestPath());
      EXPECT_EQ((otherReadsB ? other.b : other.a)[3 + 3 * 16], expected(30, phase, 90)) << "frame " << frame;
    }
    r.w.PointFrequency = s.frequency;
    r.w.PointAmplitude = s.amplitude;
    if (s.phase >= 0) r.w.PointPhase = s.phase;
    const int32_t phase = r.w.PointPhase;
    const bool readsB = !r.w.Swap;
    r.Draw(WaterBestPath());
    const int cell = (readsB ? r.b : r.a)[3 + 3 * 16];
    EXPECT_EQ(cell, expected(s.frequency, phase, s.amplitude)) << "frame " << frame;
    frame++;
  }
}

// A circle's spans are kept for the radius drawn last; a record whose radius changes between
// frames, and a radius past what is kept (100 takes 71 passes after the first), draw the circle
// of the radius they hold. Frequency 0 puts sin 0 into the oscillator: every cell gets 200 / 2.
// The cells from the rule: pass e writes (+-b, +-e) and (+-e, +-b) around the centre, b =
// floor(sqrt(r^2 - e^2)), from e = 0 with b = r while e <= b.
TEST_F(WaterDraw, CircleFollowsRadiusChangesBetweenFrames) {
  WaterRecord r(256, 256, true);
  r.AddFigure(128, 128, 4);
  r.w.FigureFrequency = 0;
  r.w.FigureAmplitude = 200;
  for (int radius : {3, 5, 3, 0, 100, 7, 100, 7}) {
    std::fill(r.a.begin(), r.a.end(), 0);
    std::fill(r.b.begin(), r.b.end(), 0);
    r.w.FigureSize = radius;
    const bool readsB = !r.w.Swap;
    r.Draw(WaterBestPath());
    std::vector<uint8_t> want(r.a.size(), 0);
    int e = 0, b = radius;
    do {
      for (int sx : {-1, 1})
        for (int sy : {-1, 1}) {
          want[(128 + sx * b) + (128 + sy * e) * 256] = 100;
          want[(128 + sx * e) + (128 + sy * b) * 256] = 100;
        }
      e++;
      const int arg = radius * radius - e * e;
      b = arg < 0 ? 0 : static_cast<int>(std::sqrt(static_cast<double>(arg)));
    } while (e <= b);
    EXPECT_EQ(readsB ? r.b : r.a, want) << "radius " << radius;
  }
}

TEST_F(WaterDraw, OscillatorAtTheEdgesOfTheIntRange) {
  // Products just inside and just outside -2^31..2^31 take the same rule: the low 14 bits of the
  // truncated product, found here from the exact remainder by 16384. Frequency 1000 and amplitude
  // 200: k = 100.0000015 x phase x 27.5 (0.1f is slightly above a tenth).
  const int32_t phases[] = {780903, 780904, 780905, -780903, -780904, -780905, 0};
  for (int32_t phase : phases) {
    WaterRecord r(16, 16, true);
    r.AddPoint(3, 3);
    r.w.PointShape = 1;
    r.w.PointFrequency = 1000;
    r.w.PointAmplitude = 200;
    r.w.PointPhase = phase;
    r.Draw();
    const double k = ((1000.0 * static_cast<double>(0.1f)) * static_cast<double>(phase)) * 27.5;
    double rem = std::fmod(std::trunc(k), 16384.0);
    if (rem < 0) rem += 16384.0;
    const int index = static_cast<int>(rem);
    EXPECT_EQ(r.b[3 + 3 * 16], static_cast<int>(((SinTable[index] + 1.0) * 0.5) * 200.0)) << phase;
  }
  // The phases straddle 2^31 / 2750.00004 = 780903.8...: the first of each sign lies inside.
  EXPECT_LT(((1000.0 * static_cast<double>(0.1f)) * 780903.0) * 27.5, 2147483648.0);
  EXPECT_GT(((1000.0 * static_cast<double>(0.1f)) * 780904.0) * 27.5, 2147483648.0);
}

TEST_F(WaterDraw, ScrollXWrapsThroughNegativeValues) {
  WaterRecord r(64, 64, true);
  r.w.ScrollStepX = -3;
  r.w.ScrollStepY = 2;
  std::vector<int> seen;
  for (int i = 0; i < 22; i++) {
    r.Draw();
    seen.push_back(r.w.ScrollX);
  }
  std::vector<int> expected;
  for (int i = 1; i <= 21; i++) expected.push_back(-3 * i);
  // Step 22 reaches -66, whose remainder by the width 64 is -2: ScrollX keeps its sign and is not
  // moved into 0 to 63. ScrollY is not reduced at all, hence 44 after 22 steps of 2.
  expected.push_back(-2);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(r.w.ScrollY, 44);

  WaterRecord over(64, 64, true);
  over.w.ScrollX = 10;
  over.w.ScrollStepX = INT_MAX;
  over.w.ScrollY = INT_MAX;
  over.w.ScrollStepY = 1;
  over.Draw();
  // 10 + INT_MAX wraps to INT_MIN + 9, whose truncating remainder by 64 is -55.
  EXPECT_EQ(over.w.ScrollX, -55);
  EXPECT_EQ(over.w.ScrollY, INT_MIN);
}

TEST_F(WaterDraw, ScrollMovesTheFrame) {
  // Displacement: cell i lands at ScrollX - ScrollY x W + i + 1; slope: one less.
  for (bool displace : {true, false}) {
    for (int path = 0; path < WATER_PATH_COUNT; path++) {
      if (!WaterPathAvailable(path)) continue;
      WaterRecord r(16, 8, displace);
      r.w.ScrollX = 3;
      r.w.ScrollY = 2;
      if (!displace) r.b[0] = 40;  // a bump at cell 0 makes the slope frame uneven
      std::vector<uint16_t> frame(128);
      DrawWater(&r.w, frame.data(), path);
      WaterRecord calm(16, 8, displace);
      if (!displace) calm.b[0] = 40;
      std::vector<uint16_t> still(128);
      DrawWater(&calm.w, still.data(), path);
      // Comparing with an unscrolled frame cancels the one-cell difference between the modes. The
      // shift is 3 - 2 x 16 = -29, so still cell 0 appears at cell 99.
      for (int i = 0; i < 128; i++) EXPECT_EQ(frame[(i + 3 - 32 + 128) % 128], still[i]) << i;
    }
  }
}

TEST_F(WaterDraw, SwapAlternatesTheFields) {
  WaterRecord r(16, 16, true);
  int c = 7 + 7 * 16;
  r.b[c] = 100;
  std::vector<uint8_t> b0 = r.b;
  r.Draw();
  EXPECT_TRUE(r.w.Swap);
  EXPECT_EQ(r.b, b0);  // read, not written
  EXPECT_EQ(r.a[c + 1], 50);
  std::vector<uint8_t> a1 = r.a;
  r.Draw();
  EXPECT_FALSE(r.w.Swap);
  EXPECT_EQ(r.a, a1);  // now HeightA is read
  // HeightB: the neighbours of c sum to 200, halved to 100, minus 100 at c.
  EXPECT_EQ(r.b[c], 0);
  // Cell c + 2 has one raised neighbour in HeightA, c + 1 with 50, which gives 50 / 2 - 0 = 25.
  EXPECT_EQ(r.b[c + 2], 25);
}

TEST_F(WaterDraw, AZeroRecordDrawsNothing) {
  // Value initialization leaves null buffers and zero sizes, and Draw has to return without
  // touching the target.
  WaterTexture w{};
  uint16_t pixel = 0x1234;
  w.Draw(&pixel);
  EXPECT_EQ(pixel, 0x1234);
}

}  // namespace
