// One stamping step of each palette emitter kind on a record built by hand, with the expected
// texels worked out from the rules and the random draws taken in their order. From state 1 the
// sequence runs 41, 18467, 6334, 26500, 19169, 15724, ...
#include <fluxpaint/animated_texture.h>
#include <fluxpaint/pal_texture.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "support/descriptions.h"
#include "support/files.h"

namespace {

// A 256 x 16 record (RowShift 8) with no emitters; a test adds the ones it needs.
struct PalRecord {
  static const int W = 256, H = 16;
  PalTexture t{};
  std::vector<uint8_t> plane = std::vector<uint8_t>(W * H), next = std::vector<uint8_t>(W * H);
  PalRecord() {
    t.Width = W;
    t.Height = H;
    t.Plane = plane.data();
    t.NextPlane = next.data();
  }
  uint8_t At(int x, int y) const { return plane[y * W + x]; }
  // The texels holding v, as (x, y).
  std::vector<std::pair<int, int>> Holding(uint8_t v) const {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
        if (At(x, y) == v) out.push_back({x, y});
    return out;
  }
};

class PalRules : public testing::Test {
 protected:
  void SetUp() override {
    InitAnimatedTextures(555);
    saved_ = RandomState;
    RandomState = 1;
  }
  void TearDown() override { RandomState = saved_; }
  static uint32_t StateAfter(int draws) {
    uint32_t s = 1;
    for (int i = 0; i < draws; i++) s = s * 214013u + 2531011u;
    return s;
  }
  uint32_t saved_ = 0;
};

using Texels = std::vector<std::pair<int, int>>;

TEST_F(PalRules, LinePointIsOneDrawAlongBothAxes) {
  // t = 41 mod 1024 = 41: x = 10 + (100 x 41) >> 10 = 10 + 4, y = 4 + (50 x 41) >> 10 = 4 + 2.
  PalRecord r;
  LineEmitter line = {10, 4, 100, 50, 1};
  r.t.Lines = &line;
  r.t.LineCount = 1;
  r.t.LineRate = 100;
  r.t.LineIntensity = 201;
  PalStamp(&r.t);
  EXPECT_EQ(r.Holding(201), (Texels{{14, 6}}));
  // Arms of 201 >> 1 = 100, in the order +W, -W, +1, -1 (all distinct here).
  EXPECT_EQ(r.Holding(100), (Texels{{14, 5}, {13, 6}, {15, 6}, {14, 7}}));
  EXPECT_EQ(RandomState, StateAfter(1));
}

TEST_F(PalRules, PlusStampsOnTheEdgesWrapAsOneLongRow) {
  // One point of a line with no extent lands on (x, y), texel p = 256 y + x of 4096; its arms go
  // to p + 256, p - 256, p + 1 and p - 1, each taken mod 4096, listed here row by row. The first
  // and last rows wrap; the rows next to them, whose arms stay inside the field, mark the edge.
  struct Case {
    int x, y;
    Texels arms;
  };
  const Case cases[] = {
      {0, 0, {{1, 0}, {0, 1}, {0, 15}, {255, 15}}},          // p 0: -256 is 3840, -1 is 4095
      {255, 0, {{254, 0}, {0, 1}, {255, 1}, {255, 15}}},     // p 255: -256 is 4095, +1 is 256
      {0, 1, {{0, 0}, {255, 0}, {1, 1}, {0, 2}}},            // p 256: -1 is 255
      {255, 14, {{255, 13}, {254, 14}, {0, 15}, {255, 15}}},  // p 3839: +1 is 3840
      {0, 15, {{0, 0}, {0, 14}, {255, 14}, {1, 15}}},        // p 3840: +256 is 4096 = 0
      {255, 15, {{0, 0}, {255, 0}, {255, 14}, {254, 15}}},   // p 4095: +256 is 255, +1 is 0
  };
  for (const Case& c : cases) {
    PalRecord r;
    LineEmitter line = {static_cast<int16_t>(c.x), static_cast<int16_t>(c.y), 0, 0, 1};
    r.t.Lines = &line;
    r.t.LineCount = 1;
    r.t.LineRate = 100;
    r.t.LineIntensity = 201;
    PalStamp(&r.t);
    const std::string at = std::to_string(c.x) + "," + std::to_string(c.y);
    EXPECT_EQ(r.Holding(201), (Texels{{c.x, c.y}})) << at;
    EXPECT_EQ(r.Holding(100), c.arms) << at;
  }
}

TEST_F(PalRules, WalkJitterDrawsXThenY) {
  // Mode 1 toward its own start: no step, only jitter of 75 x 0.013333334 = 1.0 texel. Each step
  // draws x, then y: (41, 18467) give +1, +1; (6334, 26500) give 0, 0; (19169, 15724) give +1, 0.
  // Centres (101, 11), (101, 11), (102, 11); the last stamp's arm covers (101, 11).
  PalRecord r;
  WalkEmitter walk = {100, 10, 100, 10, 3, 1};
  r.t.Walks = &walk;
  r.t.WalkCount = 1;
  r.t.WalkJitter = 75;
  r.t.WalkIntensity = 101;
  PalStamp(&r.t);
  EXPECT_EQ(r.Holding(101), (Texels{{102, 11}}));
  // Arms of (101 x 3) >> 2 = 75.
  EXPECT_EQ(r.At(101, 11), 75);
  EXPECT_EQ(r.At(102, 10), 75);
  EXPECT_EQ(r.At(101, 12), 75);
  EXPECT_EQ(RandomState, StateAfter(6));
}

// Any Mode but 1 takes unit steps toward the target and stays there once it is reached. Jitter 0
// still draws two numbers per step.
TEST_F(PalRules, WalkOfOtherModesHeadsForItsTarget) {
  struct Case {
    int mode, x2, y2, steps;
    Texels centres;  // in order; the last one keeps the full intensity
  } cases[] = {
      {0, 102, 10, 5, {{101, 10}, {102, 10}}},
      {2, 100, 13, 4, {{100, 11}, {100, 12}, {100, 13}}},
      {-1, 97, 10, 3, {{99, 10}, {98, 10}, {97, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    RandomState = 1;
    PalRecord r;
    WalkEmitter walk = {100, 10, static_cast<int16_t>(c.x2), static_cast<int16_t>(c.y2), c.steps, c.mode};
    r.t.Walks = &walk;
    r.t.WalkCount = 1;
    r.t.WalkIntensity = 101;
    PalStamp(&r.t);
    EXPECT_EQ(r.Holding(101), (Texels{c.centres.back()}));
    for (size_t i = 0; i + 1 < c.centres.size(); i++)
      EXPECT_EQ(r.At(c.centres[i].first, c.centres[i].second), 75) << "passed through, then an arm";
    EXPECT_EQ(r.Holding(0).size(), static_cast<size_t>(PalRecord::W * PalRecord::H) - (c.centres.size() * 3 + 2));
    EXPECT_EQ(RandomState, StateAfter(2 * c.steps));
  }
}

// A particle accelerates, then moves, then bounces, then stamps; its arms are half its intensity.
TEST_F(PalRules, ParticlesAccelerateThenMove) {
  PalRecord r;
  Particle parts[10] = {};
  // X: VX 1 + 0.5 = 1.5, then 5.6 + 1.5 = 7.1 (moving first would give 6.6, column 6).
  // Y: VY -0.25 - 0.5 = -0.75, then 3.5 - 0.75 = 2.75.
  parts[0] = {5.6f, 3.5f, 1.0f, -0.25f};
  // The others: VX 0.5 + 0.5 = 1, X 101; VY -0.5, Y 9.5.
  for (int i = 1; i < 10; i++) parts[i] = {100.0f, 10.0f, 0.5f, 0.0f};
  r.t.Particles = parts;
  r.t.ParticleGroups = 1;
  r.t.ParticleAccelX = 0.5f;
  r.t.ParticleAccelY = -0.5f;
  r.t.ParticleIntensity = 203;
  PalStamp(&r.t);
  EXPECT_EQ(parts[0].VX, 1.5f);
  EXPECT_EQ(parts[0].X, 7.1f);
  EXPECT_EQ(parts[0].VY, -0.75f);
  EXPECT_EQ(parts[0].Y, 2.75f);
  EXPECT_EQ(parts[1].X, 101.0f);
  EXPECT_EQ(r.Holding(203), (Texels{{7, 2}, {101, 9}}));
  // 203 >> 1 = 101 on the four arms of each.
  EXPECT_EQ(r.Holding(101), (Texels{{7, 1}, {6, 2}, {8, 2}, {7, 3}, {101, 8}, {100, 9}, {102, 9}, {101, 10}}));
  EXPECT_EQ(RandomState, 1u) << "moving particles draws nothing";
}

// A particle that lands exactly on an edge (1, or W - 1 and H - 1) is inside and keeps its speed.
TEST_F(PalRules, AParticleOnTheEdgeDoesNotBounce) {
  PalRecord r;
  Particle parts[10] = {};
  parts[0] = {2.5f, 5.0f, -1.5f, 0.0f};    // X 1
  parts[1] = {253.5f, 5.0f, 1.5f, 0.0f};   // X 255 = W - 1
  parts[2] = {5.0f, 2.5f, 0.0f, -1.5f};    // Y 1
  parts[3] = {5.0f, 13.5f, 0.0f, 1.5f};    // Y 15 = H - 1
  for (int i = 4; i < 10; i++) parts[i] = {8.0f, 8.0f, 0.0f, 0.0f};
  r.t.Particles = parts;
  r.t.ParticleGroups = 1;
  PalStamp(&r.t);
  EXPECT_EQ(parts[0].X, 1.0f);
  EXPECT_EQ(parts[0].VX, -1.5f);
  EXPECT_EQ(parts[1].X, 255.0f);
  EXPECT_EQ(parts[1].VX, 1.5f);
  EXPECT_EQ(parts[2].Y, 1.0f);
  EXPECT_EQ(parts[2].VY, -1.5f);
  EXPECT_EQ(parts[3].Y, 15.0f);
  EXPECT_EQ(parts[3].VY, 1.5f);
}

// At width 1 the divisor is 256 for both rescalings; above 256 nothing is rescaled.
TEST_F(PalRules, RescalingAtWidthOne) {
  PalTexture t{};
  float f = 128.0f;
  t.CorrectValuef(&f, 1);
  EXPECT_EQ(f, 0.5f);
  long v = 600;
  t.CorrectValue(&v, 1);
  EXPECT_EQ(v, 2);
  // Past 256 the divisor 256 / width would be zero: the values stay.
  v = 600;
  t.CorrectValue(&v, 257);
  EXPECT_EQ(v, 600);
  f = 128.0f;
  t.CorrectValuef(&f, 257);
  EXPECT_EQ(f, 128.0f);
}

// Records take at least two bytes per value ("=" and a digit): a description of many records
// written that tightly, followed by short labels, still loads, for each kind of emitter.
TEST_F(PalRules, TightlyWrittenRecordsLoad) {
  auto body = [](int rects, int lines, int walks) {
    std::string s = "s 0 w 16 h 8 x 0 y 0 d 0 p p";
    for (int i = 0; i < 256; i++) s += " 0";
    s += " r 100 i 9 c " + std::to_string(rects) + support::TightRecords(rects, 5);
    s += " r 100 i 9 c " + std::to_string(lines) + support::TightRecords(lines, 5);
    s += " j 0 i 9 c " + std::to_string(walks) + support::TightRecords(walks, 6);
    return s + " g 0 i 0 x 0 y 0 a 0 b 0";
  };
  for (auto [rects, lines, walks] : {std::tuple{40, 0, 0}, {0, 40, 0}, {0, 0, 40}}) {
    SCOPED_TRACE(testing::Message() << rects << " " << lines << " " << walks);
    support::MemoryStream s(body(rects, lines, walks));
    PalTexture t{};
    long w = 0, h = 0, speed = 0;
    EXPECT_EQ(t.Load(s.file, &w, &h, &speed, 16, 565), 1);
    EXPECT_EQ(t.RectCount + t.LineCount + t.WalkCount, 40);
    t.Free();
  }
}

}  // namespace
