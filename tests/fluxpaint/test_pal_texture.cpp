#include <fluxpaint/animated_texture.h>
#include <fluxpaint/pal_texture.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/files.h"

namespace {

// A PAL body written field by field; Text() gives it as a description stream holds it after the
// type word.
struct Body {
  int speed = 50, width = 64, height = 64, driftX = 0, driftY = 0, decay = 0;
  std::vector<int> palette = std::vector<int>(256, 0);
  int rectRate = 100, rectIntensity = 255, rectCount = -1;  // -1: as many as rects
  std::vector<std::array<int, 5>> rects;
  int lineRate = 100, lineIntensity = 255, lineCount = -1;
  std::vector<std::array<int, 5>> lines;
  int walkJitter = 0, walkIntensity = 255, walkCount = -1;
  std::vector<std::array<int, 6>> walks;
  int groups = 0, particleIntensity = 255, startX = 0, startY = 0;
  std::string accelX = "0", accelY = "0";

  std::string Text() const {
    std::string s = "Speed " + std::to_string(speed) + "\nWidth " + std::to_string(width) + "\nHeight " +
                    std::to_string(height) + "\nDriftX " + std::to_string(driftX) + "\nDriftY " +
                    std::to_string(driftY) + "\nDecay " + std::to_string(decay) + "\nPalette 555\n";
    for (int v : palette) s += std::to_string(v) + " ";
    auto count = [](int given, size_t n) { return std::to_string(given == -1 ? static_cast<int>(n) : given); };
    s += "\nRectRate " + std::to_string(rectRate) + " RectIntensity " + std::to_string(rectIntensity) + " RectCount " +
         count(rectCount, rects.size()) + "\n";
    for (auto& r : rects)
      s += "Rect X1=" + std::to_string(r[0]) + " Y1=" + std::to_string(r[1]) + " X2=" + std::to_string(r[2]) +
           " Y2=" + std::to_string(r[3]) + " Count=" + std::to_string(r[4]) + "\n";
    s += "LineRate " + std::to_string(lineRate) + " LineIntensity " + std::to_string(lineIntensity) + " LineCount " +
         count(lineCount, lines.size()) + "\n";
    for (auto& r : lines)
      s += "Line X=" + std::to_string(r[0]) + " Y=" + std::to_string(r[1]) + " DX=" + std::to_string(r[2]) +
           " DY=" + std::to_string(r[3]) + " Count=" + std::to_string(r[4]) + "\n";
    s += "WalkJitter " + std::to_string(walkJitter) + " WalkIntensity " + std::to_string(walkIntensity) +
         " WalkCount " + count(walkCount, walks.size()) + "\n";
    for (auto& r : walks)
      s += "Walk X1=" + std::to_string(r[0]) + " Y1=" + std::to_string(r[1]) + " X2=" + std::to_string(r[2]) +
           " Y2=" + std::to_string(r[3]) + " Steps=" + std::to_string(r[4]) + " Mode=" + std::to_string(r[5]) + "\n";
    s += "ParticleGroups " + std::to_string(groups) + " ParticleIntensity " + std::to_string(particleIntensity) +
         " ParticleStartX " + std::to_string(startX) + " ParticleStartY " + std::to_string(startY) +
         " ParticleAccelX " + accelX + " ParticleAccelY " + accelY + "\n";
    return s;
  }
};

// A record loaded straight from text through PalTexture::Load, freed at the end.
struct Loaded {
  PalTexture t{};
  unsigned char result = 0;
  long width = -1, height = -1, speed = -1;

  explicit Loaded(const std::string& text) {
    support::MemoryStream s(text);
    result = t.Load(s.file, &width, &height, &speed, 16, 565);
  }
  ~Loaded() { t.Free(); }
  uint8_t At(int x, int y) const { return t.Plane[y * t.Width + x]; }
};

class PalTest : public testing::Test {
 protected:
  void SetUp() override {
    InitAnimatedTextures(555);
    savedRandom = RandomState;
    RandomState = 1;
  }
  void TearDown() override {
    RandomState = savedRandom;
    PalForcedPath = -1;
  }
  uint32_t savedRandom = 0;
};

TEST_F(PalTest, LoadRescalesLengthsByTheWidth) {
  struct Case {
    int width;
    int driftX, coordinate, groups, particles, steps;
    float accelY;
  } cases[] = {
      {256, 11, -5, 7, 70, 30, 0.5f},
      {128, 5, -2, 1, 10, 15, 0.25f},  // groups 7 -> 3 -> 1
      {64, 2, -1, 0, 0, 7, 0.125f},
  };
  for (const Case& c : cases) {
    Body b;
    b.width = c.width;
    b.driftX = 11;
    b.driftY = -11;
    b.decay = 7;
    b.rectRate = 50;
    b.rects = {{-5, 20, 40, 60, 9}};
    b.lines = {{-5, 8, 16, 32, 64}};
    b.walks = {{-5, 0, 100, 100, 30, 3}};
    b.groups = 7;
    b.startX = -5;
    b.startY = 200;
    b.accelX = "-1.5";
    b.accelY = "0.5";
    Loaded l(b.Text());
    ASSERT_EQ(l.result, 1) << c.width;
    const PalTexture& t = l.t;
    int div = 256 / c.width;
    EXPECT_EQ(t.DriftX, c.driftX);
    EXPECT_EQ(t.DriftY, -c.driftX);
    EXPECT_EQ(t.Decay, 7) << "used as written";
    EXPECT_EQ(t.RectRate, 50 / div);
    EXPECT_EQ(t.Rects[0].X1, c.coordinate);
    EXPECT_EQ(t.Rects[0].Y2, 60 / div);
    EXPECT_EQ(t.Rects[0].EmitCount, 9 / div);
    EXPECT_EQ(t.Lines[0].X, c.coordinate);
    EXPECT_EQ(t.Lines[0].DY, 32 / div);
    EXPECT_EQ(t.Walks[0].X1, c.coordinate);
    EXPECT_EQ(t.Walks[0].Steps, c.steps) << "Steps scale like a coordinate";
    EXPECT_EQ(t.Walks[0].Mode, 3) << "Mode is read as written";
    EXPECT_EQ(t.ParticleGroups * 10, c.particles);
    EXPECT_EQ(t.Particles != nullptr, c.particles > 0);
    EXPECT_EQ(t.ParticleStartX, c.coordinate);
    EXPECT_EQ(t.ParticleStartY, 200 / div);
    EXPECT_EQ(t.ParticleAccelX, -1.5f / static_cast<float>(div));
    EXPECT_EQ(t.ParticleAccelY, c.accelY);
    EXPECT_EQ(l.width, c.width);
    EXPECT_EQ(l.height, 64);
  }
}

TEST_F(PalTest, StartPointAndCoordinatesKeepTheirLow16Bits) {
  Body b;
  b.width = 256;
  b.rects = {{65536 + 3, -65536 - 4, 70000, 0, 1}};
  b.startX = 65535;
  b.startY = 32768;
  Loaded l(b.Text());
  ASSERT_EQ(l.result, 1);
  EXPECT_EQ(l.t.Rects[0].X1, 3);
  EXPECT_EQ(l.t.Rects[0].Y1, -4);
  EXPECT_EQ(l.t.Rects[0].X2, 70000 - 65536);
  EXPECT_EQ(l.t.ParticleStartX, -1);
  EXPECT_EQ(l.t.ParticleStartY, -32768);
}

TEST_F(PalTest, SpeedIs99MinusTheValue) {
  for (auto [value, speed] : {std::pair{99, 0}, {0, 99}, {120, -21}, {-2147483647 - 1, -2147483549}}) {
    Body b;
    b.speed = value;
    Loaded l(b.Text());
    ASSERT_EQ(l.result, 1);
    EXPECT_EQ(l.speed, speed) << value << " (the last wraps in 32 bits)";
  }
}

TEST_F(PalTest, PaletteIsConvertedForThePixelFormatAtLoad) {
  struct Case {
    int value;
    uint16_t as565;
  } cases[] = {
      {0x7FFF, 0xFFDF},            // white: every bit but the lowest green one
      {0x7C00, 0xF800},            // red
      {0x03E0, 0x07C0},            // green
      {0x001F, 0x001F},            // blue
      {0x18000 | 0x03E0, 0x07C0},  // bits above the pixel are dropped
  };
  for (int format : {555, 565}) {
    InitAnimatedTextures(format);
    Body b;
    for (size_t i = 0; i < std::size(cases); i++) b.palette[i] = cases[i].value;
    Loaded l(b.Text());
    ASSERT_EQ(l.result, 1);
    for (size_t i = 0; i < std::size(cases); i++)
      EXPECT_EQ(l.t.Palette[i], format == 555 ? static_cast<uint16_t>(cases[i].value) : cases[i].as565)
          << format << " " << cases[i].value;
  }
}

TEST_F(PalTest, RecordItemsReadAloneOrAcrossLines) {
  std::string head = Body().Text();
  head = head.substr(0, head.find("RectCount")) + "RectCount 1\n";
  std::string tail =
      "LineRate 1 LineIntensity 2 LineCount 0 WalkJitter 3 WalkIntensity 4 WalkCount 0 "
      "ParticleGroups 0 I 5 SX 6 SY 7 AX 0.5 AY 1e-1";
  Loaded compact(head + "X1=10Y1=-20X2=30Y2=40N=50" + tail);
  Loaded spread(head + "Rect\nX1\n =\n 10\nY1 = -20\n\nX2\t=\t30\nY2 =\n40\n Count = 50\n" + tail);
  for (Loaded* l : {&compact, &spread}) {
    ASSERT_EQ(l->result, 1);
    const RectEmitter& r = l->t.Rects[0];
    EXPECT_EQ(r.X1, 10 / 4);
    EXPECT_EQ(r.Y1, -20 / 4);
    EXPECT_EQ(r.X2, 30 / 4);
    EXPECT_EQ(r.Y2, 40 / 4);
    EXPECT_EQ(r.EmitCount, 50 / 4);
    EXPECT_EQ(l->t.WalkIntensity, 4);
    EXPECT_EQ(l->t.ParticleAccelY, 0.1f / 4);
  }
}

TEST_F(PalTest, CountsOfZeroOrLessReadNoRecords) {
  Body b;
  b.rectCount = -3;
  b.lineCount = 0;
  b.walkCount = -1000000;
  b.groups = -5;
  Loaded l(b.Text());
  ASSERT_EQ(l.result, 1);
  EXPECT_EQ(l.t.Rects, nullptr);
  EXPECT_EQ(l.t.Lines, nullptr);
  EXPECT_EQ(l.t.Walks, nullptr);
  EXPECT_EQ(l.t.Particles, nullptr);
  ASSERT_NE(l.t.Plane, nullptr);
  ASSERT_NE(l.t.NextPlane, nullptr);
  for (int i = 0; i < 64 * 64; i++) ASSERT_EQ(l.t.Plane[i] | l.t.NextPlane[i], 0);
  std::vector<unsigned short> px(64 * 64, 1);
  l.t.Draw(px.data());
  EXPECT_EQ(RandomState, 1u) << "nothing drew a random number";
}

TEST_F(PalTest, OutOfBoundsOrCutShortDescriptionsDoNotLoad) {
  std::string good = Body().Text();
  auto withSize = [](int w, int h) {
    Body b;
    b.width = w;
    b.height = h;
    return b.Text();
  };
  std::vector<std::pair<std::string, std::string>> cases = {
      {"width 0", withSize(0, 64)},
      {"width 3", withSize(3, 64)},
      {"width 512", withSize(512, 64)},
      {"width -256", withSize(-256, 64)},
      {"height 0", withSize(64, 0)},
      {"height 48", withSize(64, 48)},
      {"height 65536", withSize(64, 65536)},
      {"empty", ""},
      {"no decay", good.substr(0, good.find("Decay"))},
      {"palette cut", good.substr(0, good.find("Palette") + 40)},
      {"word for a number", good.substr(0, good.find("RectRate")) + "RectRate many"},
      {"no accel y", good.substr(0, good.find("ParticleAccelY"))},
      {"accel y not a number", good.substr(0, good.find("ParticleAccelY")) + "ParticleAccelY fast"},
  };
  for (auto& [name, text] : cases) {
    Loaded l(text);
    EXPECT_EQ(l.result, 0) << name;
  }
  Loaded ok(good);
  EXPECT_EQ(ok.result, 1);
  Loaded big(withSize(256, 32768));
  EXPECT_EQ(big.result, 1);
  Loaded tiny(withSize(1, 1));
  EXPECT_EQ(tiny.result, 1);
}

TEST_F(PalTest, CountsBeyondTheFileOrTheParticleCapAreRefusedBeforeAllocating) {
  // The failure at the lines leaves the rectangles loaded and nothing else; Free releases them.
  Body lines;
  lines.rects = {{1, 2, 3, 4, 5}};
  lines.lineCount = 100000;
  Loaded l(lines.Text());
  EXPECT_EQ(l.result, 0);
  EXPECT_NE(l.t.Rects, nullptr);
  EXPECT_EQ(l.t.Lines, nullptr);
  EXPECT_EQ(l.t.Walks, nullptr);
  EXPECT_EQ(l.t.Particles, nullptr);
  EXPECT_EQ(l.t.Plane, nullptr);
  l.t.Free();
  EXPECT_EQ(l.t.Rects, nullptr);

  // Two records need at least twenty bytes, an "=" and a digit for each value: one byte short is
  // refused before allocating, the exact length loads.
  std::string text = Body().Text();
  std::string head = text.substr(0, text.find("RectCount")) + "RectCount 2\n=1=1=1=1=1=1=1=1=1";
  Loaded shortText(head);
  EXPECT_EQ(shortText.result, 0);
  EXPECT_EQ(shortText.t.Rects, nullptr);
  Loaded exact(head + "=1" + text.substr(text.find("LineRate")));
  EXPECT_EQ(exact.result, 1);
  EXPECT_EQ(exact.t.Rects[1].EmitCount, 0);

  for (int groups : {2147483647, 214748365, 104858}) {
    Body p;
    p.width = 256;
    p.groups = groups;
    Loaded g(p.Text());
    EXPECT_EQ(g.result, 0) << groups;
    EXPECT_EQ(g.t.Particles, nullptr) << groups;
  }
  Body most;
  most.width = 256;
  most.groups = 104857;
  Loaded m(most.Text());
  EXPECT_EQ(m.result, 1);
}

TEST_F(PalTest, ParticlesTakeFourDrawsEachInOrder) {
  Body b;
  b.width = 256;
  b.groups = 1;
  b.startX = 100;
  b.startY = -7;
  Loaded l(b.Text());
  ASSERT_EQ(l.result, 1);
  // From state 1 the sequence starts 41, 18467, 6334, 26500.
  const Particle& q = l.t.Particles[0];
  EXPECT_EQ(q.X, static_cast<float>(41 - 500) * 0.01f + 100.0f);
  EXPECT_EQ(q.Y, static_cast<float>(467 - 500) * 0.01f - 7.0f);
  EXPECT_EQ(q.VX, static_cast<float>(334 - 500) * 0.02f);
  EXPECT_EQ(q.VY, 0.0f);
  uint32_t after = RandomState;
  RandomState = 1;
  for (int i = 0; i < 40; i++) NextRandom();
  EXPECT_EQ(after, RandomState) << "ten particles, four draws each";
}

TEST_F(PalTest, FreeReleasesEverythingAndIsSafeTwice) {
  Body b;
  b.rects = {{1, 2, 3, 4, 5}};
  b.lines = {{1, 2, 3, 4, 5}};
  b.walks = {{1, 2, 3, 4, 5, 6}};
  b.groups = 16;
  Loaded l(b.Text());
  ASSERT_EQ(l.result, 1);
  PalTexture copy{};
  copy = l.t;
  EXPECT_EQ(copy.Plane, l.t.Plane);
  EXPECT_EQ(copy.Walks, l.t.Walks);
  EXPECT_EQ(copy.Particles, l.t.Particles);
  EXPECT_EQ(copy.ParticleGroups, 1);
  EXPECT_EQ(std::memcmp(copy.Palette, l.t.Palette, sizeof copy.Palette), 0);
  l.t.Free();
  for (const void* p : {static_cast<const void*>(l.t.Plane), static_cast<const void*>(l.t.NextPlane),
                        static_cast<const void*>(l.t.Rects), static_cast<const void*>(l.t.Lines),
                        static_cast<const void*>(l.t.Walks), static_cast<const void*>(l.t.Particles)})
    EXPECT_EQ(p, nullptr);
  l.t.Free();
  PalTexture zero{};
  zero.Free();
}

// The planes lie on 64-byte boundaries, NextPlane 2048 bytes past the end of Plane rounded up to
// a whole 64 (the layout the vector kernels' stores are fast with; docs/speed.md).
TEST_F(PalTest, PlanesLieOn64ByteBoundariesHalfAPageApart) {
  for (int width : {1, 16, 256}) {
    SCOPED_TRACE(width);
    Body b;
    b.width = width;
    b.height = 4;
    Loaded l(b.Text());
    ASSERT_EQ(l.result, 1);
    const uintptr_t plane = reinterpret_cast<uintptr_t>(l.t.Plane), next = reinterpret_cast<uintptr_t>(l.t.NextPlane);
    EXPECT_EQ(plane % 64, 0u);
    EXPECT_EQ(next % 64, 0u);
    const uintptr_t texels = static_cast<uintptr_t>(width) * 4;
    EXPECT_EQ(next - plane, (texels + 63) / 64 * 64 + 2048);
  }
}

// Load makes both planes in one block. A host may put planes of its own (from malloc) in the
// record: Free then releases each such plane on its own and the block with it, so that nothing is
// freed twice or not at all (the sanitizer build checks both, leaks at exit included).
TEST_F(PalTest, FreeReleasesPlanesAHostPutInTheRecordOnTheirOwn) {
  struct Case {
    bool plane, next;  // which of the two the host replaces
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Plane " << c.plane << ", NextPlane " << c.next);
    Loaded l(Body{}.Text());
    ASSERT_EQ(l.result, 1);
    const size_t texels = static_cast<size_t>(l.t.Width) * static_cast<size_t>(l.t.Height);
    if (c.plane) l.t.Plane = static_cast<uint8_t*>(std::calloc(texels, 1));
    if (c.next) l.t.NextPlane = static_cast<uint8_t*>(std::calloc(texels, 1));
    ASSERT_NE(l.t.Plane, nullptr);
    ASSERT_NE(l.t.NextPlane, nullptr);
    l.t.Free();
    EXPECT_EQ(l.t.Plane, nullptr);
    EXPECT_EQ(l.t.NextPlane, nullptr);
  }
  // A record that never loaded, with planes a host made: Free releases both.
  PalTexture host{};
  host.Plane = static_cast<uint8_t*>(std::malloc(16));
  host.NextPlane = static_cast<uint8_t*>(std::malloc(16));
  host.Free();
  EXPECT_EQ(host.Plane, nullptr);
  // A copy shares its source's buffers: freeing the copy releases the planes' block once, also
  // when one of its two planes was replaced, and the source, emptied as a host that knows of the
  // sharing does, frees nothing twice.
  for (bool replaceNext : {false, true}) {
    SCOPED_TRACE(replaceNext);
    Loaded l(Body{}.Text());
    ASSERT_EQ(l.result, 1);
    PalTexture copy{};
    copy = l.t;
    if (replaceNext) copy.NextPlane = static_cast<uint8_t*>(std::calloc(16, 1));
    copy.Free();
    l.t = PalTexture{};
  }
}

// ---- Drawing ----

// Drawing runs on each blur-and-show path (one the machine lacks runs as its fastest). Identity()
// gives a 16 x 8 record whose palette shows each intensity as itself, so the frame tells the field.
class PalDraw : public PalTest, public testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    PalTest::SetUp();
    PalForcedPath = GetParam();
  }
  std::vector<unsigned short> Frame(Loaded& l) {
    std::vector<unsigned short> px(static_cast<size_t>(l.t.Width) * l.t.Height, 0xBEEF);
    l.t.Draw(px.data());
    return px;
  }
  static Body Identity(int decay = 0, int driftX = 0, int driftY = 0) {
    Body b;
    b.width = 16;
    b.height = 8;
    b.decay = decay;
    b.driftX = driftX * 16;
    b.driftY = driftY * 16;
    for (int i = 0; i < 256; i++) b.palette[i] = i;
    return b;
  }
};

TEST_P(PalDraw, UniformFieldStaysUniform) {
  for (int v : {0, 1, 77, 255}) {
    Loaded l(Identity().Text());
    std::memset(l.t.Plane, v, 16 * 8);
    for (int frame = 0; frame < 3; frame++)
      for (unsigned short p : Frame(l)) ASSERT_EQ(p, v) << v;
  }
}

TEST_P(PalDraw, SingleTexelSpreadsAFifthToItsNeighbours) {
  Loaded l(Identity().Text());
  l.t.Plane[3 * 16 + 5] = 200;
  std::vector<unsigned short> px = Frame(l);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 16; x++) {
      bool lit = (y == 3 && x >= 4 && x <= 6) || (x == 5 && (y == 2 || y == 4));
      EXPECT_EQ(px[y * 16 + x], lit ? 40 : 0) << x << "," << y;
      EXPECT_EQ(l.t.Plane[y * 16 + x], lit ? 40 : 0) << "carried without drift";
    }
}

TEST_P(PalDraw, NeighboursWrapAsOneLongRow) {
  Loaded l(Identity().Text());
  l.t.Plane[0] = 250;
  std::vector<unsigned short> px = Frame(l);
  for (int i : {0, 1, 16, 127, 112}) EXPECT_EQ(px[i], 50) << i;  // 127: l - 1, 112: l - W wrapped
  EXPECT_EQ(px[15], 0);
}

TEST_P(PalDraw, DecayIsASignedComparisonTakenTo8Bits) {
  struct Case {
    int decay, field, shown;
  } cases[] = {{255, 255, 0}, {256, 200, 0}, {1000, 200, 0}, {-10, 250, 4},           {-10, 0, 10},
               {10, 10, 0},   {10, 11, 1},    {-2147483647 - 1, 3, 3}, {2147483647, 255, 0}};
  for (const Case& c : cases) {
    Loaded l(Identity(c.decay).Text());
    std::memset(l.t.Plane, c.field, 16 * 8);
    for (unsigned short p : Frame(l)) ASSERT_EQ(p, c.shown) << c.decay << " " << c.field;
  }
}

TEST_P(PalDraw, DriftMovesTheNextFrameUpAndRight) {
  // DriftY 1: row r receives row r + 1, the last row receives row 0.
  Loaded up(Identity(0, 0, 1).Text());
  for (int y = 0; y < 8; y++) std::memset(up.t.Plane + y * 16, y * 10, 16);
  std::vector<unsigned short> shown = Frame(up);
  EXPECT_EQ(shown[2 * 16 + 7], 20) << "the frame shows the field before it moves";
  for (int y = 0; y < 8; y++) EXPECT_EQ(up.t.Plane[y * 16 + 3], up.t.NextPlane[((y + 1) % 8) * 16 + 3]) << y;
  EXPECT_EQ(up.t.Plane[7 * 16], up.t.NextPlane[0]);

  // DriftX 1: each texel moves one to the right; column 0 of row r receives the last of row r - 1.
  Loaded right(Identity(0, 1, 0).Text());
  for (int i = 0; i < 128; i++) right.t.Plane[i] = static_cast<uint8_t>(i * 2);
  Frame(right);
  for (int i = 1; i < 128; i++) EXPECT_EQ(right.t.Plane[i], right.t.NextPlane[i - 1]) << i;
  EXPECT_EQ(right.t.Plane[2 * 16], right.t.NextPlane[1 * 16 + 15]);
  EXPECT_EQ(right.t.Plane[0], right.t.NextPlane[127]);
}

TEST_F(PalTest, RectangleStampsRingsOverItsExtentWhateverTheSigns) {
  // The stamps, taken before the blur, for a rectangle from (10, 20) to (x2, y2) at width 64.
  auto stamped = [](int x2, int y2, int count, int rate) {
    Body b;
    b.width = 256;
    b.rectRate = rate;
    b.rects = {{10, 20, x2, y2, count}};
    Loaded l(b.Text());
    EXPECT_EQ(l.result, 1);
    RandomState = 1;
    PalStamp(&l.t);
    return std::vector<uint8_t>(l.t.Plane, l.t.Plane + 256 * 64);
  };
  std::vector<uint8_t> forward = stamped(14, 22, 200, 100);
  EXPECT_EQ(forward, stamped(6, 18, 200, 100));
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 256; x++) {
      // Centres cover x 10..13 and y 20..21; their rings reach one further each way.
      bool inside = x >= 9 && x <= 14 && y >= 19 && y <= 22;
      if (!inside) {
        ASSERT_EQ(forward[y * 256 + x], 0) << x << "," << y;
      }
    }
  for (auto [x, y] : {std::pair{9, 19}, {14, 19}, {9, 22}, {14, 22}}) EXPECT_EQ(forward[y * 256 + x], 255);

  // From state 1 the draws are 41 then 18467: row 41 mod 2 = 1, column 18467 mod 4 = 3.
  std::vector<uint8_t> first = stamped(14, 22, 1, 100);
  EXPECT_EQ(first[21 * 256 + 13], 0) << "the ring leaves its centre";
  EXPECT_EQ(first[20 * 256 + 12], 255);
  EXPECT_EQ(first[22 * 256 + 14], 255);
  EXPECT_EQ(first[20 * 256 + 11], 0);

  std::vector<uint8_t> none(256 * 64, 0);
  EXPECT_EQ(stamped(14, 22, 1, 50), none) << "1 x 50 / 100 = 0 points";
  for (auto [x2, y2] : {std::pair{10, 22}, {14, 20}}) {
    EXPECT_EQ(stamped(x2, y2, 100, 100), none) << x2 << "," << y2;
    EXPECT_EQ(RandomState, 1u) << "an empty extent draws no random numbers";
  }
  // The 32-bit product wraps: (2^30 + 25) x 4 is 100, one point of two draws.
  EXPECT_NE(stamped(14, 22, 1073741824 + 25, 4), none);
  uint32_t after = RandomState;
  RandomState = 1;
  NextRandom();
  NextRandom();
  EXPECT_EQ(after, RandomState);
}

TEST_F(PalTest, LineAndWalkStampPlusesWithTheirArms) {
  Body b;
  b.width = 256;
  b.height = 16;
  b.lineIntensity = 201;
  b.lines = {{30, 5, 0, 0, 3}};
  b.walkIntensity = 101;
  b.walks = {{100, 10, 103, 10, 3, 1}};  // three steps of one texel, no jitter
  Loaded l(b.Text());
  ASSERT_EQ(l.result, 1);
  PalStamp(&l.t);
  EXPECT_EQ(l.At(30, 5), 201);
  for (auto [x, y] : {std::pair{29, 5}, {31, 5}, {30, 4}, {30, 6}}) EXPECT_EQ(l.At(x, y), 100);
  EXPECT_EQ(l.At(29, 4), 0);
  // Centres at x 101, 102, 103 on row 10, each arm (101 x 3) >> 2 = 75, later writes standing.
  EXPECT_EQ(l.At(100, 10), 75);
  EXPECT_EQ(l.At(101, 10), 75);
  EXPECT_EQ(l.At(102, 10), 75);
  EXPECT_EQ(l.At(103, 10), 101);
  EXPECT_EQ(l.At(104, 10), 75);
  EXPECT_EQ(l.At(102, 9), 75);
  EXPECT_EQ(l.At(103, 11), 75);
}

TEST_F(PalTest, CoincidingStampTexelsKeepTheLaterWrite) {
  // One row: p + W and p - W are p itself, so the arm overwrites the centre.
  Body b;
  b.width = 16;
  b.height = 1;
  b.lineIntensity = 200;
  b.lineRate = 1600;              // rates and counts scale too: 100 x 1 / 100 = one point
  b.lines = {{80, 0, 0, 0, 16}};  // x 5 at width 16
  Loaded l(b.Text());
  ASSERT_EQ(l.result, 1);
  PalStamp(&l.t);
  EXPECT_EQ(l.At(5, 0), 100);
  EXPECT_EQ(l.At(4, 0), 100);
  EXPECT_EQ(l.At(6, 0), 100);
  EXPECT_EQ(l.At(7, 0), 0);
}

TEST_F(PalTest, LineFollowsItsSegmentRoundingDown) {
  Body b;
  b.width = 256;
  b.height = 128;
  b.lines = {{200, 100, -100, -50, 400}};
  Loaded l(b.Text());
  ASSERT_EQ(l.result, 1);
  PalStamp(&l.t);
  int centres = 0;
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 256; x++)
      if (l.At(x, y) == 255) {
        centres++;
        // x = 200 + floor(-100 t / 1024), y = 100 + floor(-50 t / 1024) for one t in 0..1023.
        bool onSegment = false;
        for (int t = 0; t < 1024 && !onSegment; t++)
          onSegment = x == 200 + ((-100 * t) >> 10) && y == 100 + ((-50 * t) >> 10);
        EXPECT_TRUE(onSegment) << x << "," << y;
      }
  EXPECT_GT(centres, 20);
}

TEST_F(PalTest, ParticlesBounceOffTheEdges) {
  Body b;
  b.width = 16;
  b.height = 8;
  Loaded l(b.Text());
  ASSERT_EQ(l.result, 1);
  // One group placed by hand, each particle one step from an edge.
  Particle parts[10] = {};
  parts[0] = {1.4f, 3.0f, -1.0f, 0.0f};    // moves to 0.4: set to 1, VX turns
  parts[1] = {14.0f, 3.0f, 1.5f, 0.0f};    // moves to W - 0.5: set to W - 1
  parts[2] = {5.0f, 1.2f, 0.0f, -0.7f};    // Y to 0.5: set to 1
  parts[3] = {5.0f, 6.5f, 0.0f, 1.0f};     // Y to 7.5: set to H - 1
  parts[4] = {5.0f, 3.0f, NAN, INFINITY};  // NaN never compares; the stamp is still defined
  for (int i = 5; i < 10; i++) parts[i] = {8.0f, 4.0f, 0.0f, 0.0f};
  l.t.Particles = parts;
  l.t.ParticleGroups = 1;
  PalStamp(&l.t);
  l.t.Particles = nullptr;
  EXPECT_EQ(parts[0].X, 1.0f);
  EXPECT_EQ(parts[0].VX, 1.0f);
  EXPECT_EQ(parts[1].X, 15.0f);
  EXPECT_EQ(parts[1].VX, -1.5f);
  EXPECT_EQ(parts[2].Y, 1.0f);
  EXPECT_EQ(parts[2].VY, 0.7f);
  EXPECT_EQ(parts[3].Y, 7.0f);
  EXPECT_EQ(parts[3].VY, -1.0f);
  EXPECT_TRUE(std::isnan(parts[4].X));
  EXPECT_EQ(parts[4].Y, 7.0f);
  EXPECT_EQ(l.At(1, 3), 255);
  EXPECT_EQ(l.At(15, 3), 255);
  EXPECT_EQ(l.At(8, 4), 255);
}

TEST_P(PalDraw, ExtremeValuesDrawWithoutUndefinedArithmetic) {
  // Each case is drawn a few frames; the sanitizer builds fail on any undefined operation.
  Body b;
  b.width = 256;
  b.height = 64;
  b.driftX = -2147483647 - 1;
  b.driftY = 2147483647;
  b.decay = -2147483647 - 1;
  b.rectRate = 1073741924;  // x 4 wraps to 400
  b.rectIntensity = -2147483647 - 1;
  b.rects = {{-32768, 32767, 32767, -32768, 4}, {0, 0, 5, 5, -2147483647 - 1}};
  b.lineRate = -7;
  b.lineIntensity = -2147483647 - 1;
  b.lines = {{32767, -32768, -32768, 32767, -100}};
  b.walkJitter = 2147483647;
  b.walkIntensity = 2147483647;
  // The third walk steps 2147483647 x 0.013333334 = 2.86e7 texels at random either way or not at
  // all, 100000 times a frame: it wanders past the 32-bit range, where a position must not be
  // converted to an integer as it stands.
  b.walks = {{0, 0, 32767, 32767, 200, 0}, {-32768, 5, 5, 5, 50, 1}, {0, 0, 0, 0, 100000, 1}};
  b.groups = 1;
  b.particleIntensity = -2147483647 - 1;
  b.accelX = "inf";
  b.accelY = "nan";
  Loaded l(b.Text());
  ASSERT_EQ(l.result, 1);
  std::vector<unsigned short> px(256 * 64);
  for (int i = 0; i < 3; i++) l.t.Draw(px.data());
  EXPECT_TRUE(std::isnan(l.t.Particles[0].VY));
}

std::string PathName(const testing::TestParamInfo<int32_t>& info) {
  const char* names[] = {"Reference", "Sse2", "Avx2", "Vbmi"};
  return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Paths, PalDraw,
                         testing::Values(PAL_PATH_REFERENCE, PAL_PATH_SSE2, PAL_PATH_AVX2, PAL_PATH_VBMI), PathName);

}  // namespace
