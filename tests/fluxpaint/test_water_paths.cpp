// Every faster drawing path must give the reference form's frames and fields bit for bit.
#include <fluxpaint/animated_texture.h>
#include <fluxpaint/water_texture.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "test_water_record.h"

namespace {

using support::WaterRecord;

// A busy surface: noisy fields, sources of every kind, drops and scrolling.
void Stir(WaterRecord& r, uint32_t seed) {
  for (size_t i = 0; i < r.a.size(); i++) {
    seed = seed * 1664525u + 1013904223u;
    r.a[i] = static_cast<uint8_t>(seed >> 24);
    r.b[i] = static_cast<uint8_t>(seed >> 16);
  }
  r.AddPoint(1, 1);
  r.AddPoint(r.w.Width - 1, r.w.Height / 2);
  for (int kind = 0; kind <= 4; kind++) r.AddFigure(kind * 3, kind * 2, kind);
  r.w.PointShape = 2;
  r.w.PointFrequency = 7;
  r.w.PointAmplitude = 255;
  r.w.FigureSize = 5;
  r.w.FigureFrequency = 3;
  r.w.FigureAmplitude = 200;
  r.w.DropShape = 3;
  r.w.DropCount = 4;
  r.w.DropHeight = 240;
  r.w.ScrollStepX = -3;
  r.w.ScrollStepY = 1;
}

TEST(WaterPaths, MatchTheReferenceFrameByFrame) {
  InitAnimatedTextures(565);
  struct Size {
    int w, h;
  } sizes[] = {{1, 1}, {1, 8}, {8, 1}, {4, 2}, {16, 2}, {256, 2}, {2, 64}, {64, 4}, {64, 64}, {128, 32}, {256, 256}};
  int compared = 0;
  for (int path = 1; path < WATER_PATH_COUNT; path++) {
    if (!WaterPathAvailable(path)) continue;
    for (Size s : sizes) {
      for (bool displace : {true, false}) {
        WaterRecord ref(s.w, s.h, displace), fast(s.w, s.h, displace);
        Stir(ref, 99);
        Stir(fast, 99);
        for (int frame = 0; frame < 6; frame++) {
          RandomState = 1000u + frame;
          ref.Draw(WATER_PATH_REFERENCE);
          RandomState = 1000u + frame;
          fast.Draw(path);
          ASSERT_EQ(fast.frame, ref.frame) << "path " << path << " " << s.w << "x" << s.h << " displace " << displace
                                           << " frame " << frame;
          ASSERT_EQ(fast.a, ref.a);
          ASSERT_EQ(fast.b, ref.b);
          ASSERT_EQ(fast.w.ScrollX, ref.w.ScrollX);
        }
        compared++;
      }
    }
  }
  // The portable split path exists everywhere; the vector paths where the processor has them.
  EXPECT_GE(compared, 20);
  EXPECT_EQ(WaterPathAvailable(WaterBestPath()), true);
}

// A field drawn on a path beside the reference, its frame's wrap where the scroll puts it for two
// frames, then moved by a scroll step each frame: the same frames and fields on both.
struct ScrollCase {
  int w, h, scrollX, scrollY;
};
static void ExpectPathMatchesScrolled(int path, ScrollCase c, bool displace, int stir, uint32_t seed, int frames) {
  WaterRecord ref(c.w, c.h, displace), fast(c.w, c.h, displace);
  Stir(ref, stir);
  Stir(fast, stir);
  for (WaterRecord* r : {&ref, &fast}) {
    r->w.ScrollX = c.scrollX;
    r->w.ScrollY = c.scrollY;
    r->w.ScrollStepX = 0;
    r->w.ScrollStepY = 0;
  }
  for (int frame = 0; frame < frames; frame++) {
    if (frame == 2)
      for (WaterRecord* r : {&ref, &fast}) r->w.ScrollStepX = -7;
    RandomState = seed + frame;
    ref.Draw(WATER_PATH_REFERENCE);
    RandomState = seed + frame;
    fast.Draw(path);
    ASSERT_EQ(fast.frame, ref.frame) << "path " << path << " " << c.w << "x" << c.h << " scroll " << c.scrollX << ","
                                     << c.scrollY << " displace " << displace << " frame " << frame;
    ASSERT_EQ(fast.a, ref.a);
    ASSERT_EQ(fast.b, ref.b);
  }
}

// Small fields (up to 4096 cells on the AVX-512 path) step their first and last rows 32 cells at a
// time from the field itself and write every index into the frame before one gather. Rows
// narrower than a step, of one step and of several; a frame whose wrap falls inside the first
// row's first step, inside a later step, at a row's end, or not at all; and fields of one, two and
// three rows, which keep the other form.
TEST(WaterPaths, SmallFieldsMatchTheReferenceWhereverTheFrameWraps) {
  InitAnimatedTextures(565);
  const ScrollCase cases[] = {{1, 4, 0, 0},   {4, 4, -1, 0},    {8, 16, 3, 0},  {16, 8, -5, 2},   {32, 32, 0, 0},
                              {32, 32, -5, 0}, {32, 16, 0, 1},  {64, 8, -40, 0}, {128, 16, -1, 0}, {256, 16, -5, 0},
                              {256, 16, 200, 3}, {256, 4, -31, 1}, {16, 256, -9, 0}, {256, 3, -2, 0}, {32, 2, -3, 0},
                              {64, 1, 5, 0}};
  for (int path = 1; path < WATER_PATH_COUNT; path++) {
    if (!WaterPathAvailable(path)) continue;
    for (ScrollCase c : cases)
      for (bool displace : {true, false}) {
        ExpectPathMatchesScrolled(path, c, displace, 31, 500u, 5);
        if (HasFatalFailure()) return;
      }
  }
}

// Displacement frames of 8192 to 65536 cells go in one loop over the frame's places, cell
// (p - start) mod N at place p, start = (ScrollX - ScrollY * W + 1) mod N: the heights of the step
// that crosses the field's end come in two parts. 64 x 128 puts start at 0, 1, 63, 64 (a step's
// first place), N - 1 and N - 64; the other sizes a wrap inside a step at other widths.
TEST(WaterPaths, OneLoopDisplacementMatchesTheReferenceWhereverTheFrameWraps) {
  InitAnimatedTextures(565);
  const ScrollCase cases[] = {{64, 128, -1, 0}, {64, 128, 0, 0},   {64, 128, 62, 0},  {64, 128, 63, 0},  {64, 128, -2, 0},
                              {64, 128, -1, 1}, {256, 256, -5, 3}, {16, 1024, 3, -7}, {128, 256, 100, 0}};
  for (int path = 1; path < WATER_PATH_COUNT; path++) {
    if (!WaterPathAvailable(path)) continue;
    for (ScrollCase c : cases) {
      ExpectPathMatchesScrolled(path, c, true, 47, 700u, 4);
      if (HasFatalFailure()) return;
    }
  }
}

// Displacement reads the picture without the wrap mask only where no table entry can reach past
// either end. Tables other than the computed one move that region or empty it: whole-field
// shifts either way (every read wraps but one end), 32-bit extremes (the unsigned index wraps
// before the mask), a lopsided ramp that reaches five rows down but three up, and a table where
// only the last height moves at all, half a field ahead, met by a cell of that height at the end.
TEST(WaterPaths, DisplacementMatchesTheReferenceForAnyOffsetTable) {
  InitAnimatedTextures(565);
  struct Size {
    int w, h;
  } sizes[] = {{32, 32}, {64, 128}, {16, 1024}, {256, 512}};
  enum Table { COMPUTED, ALL_LAST, ALL_FIRST, EXTREMES, RAMP, ONLY_255, SHORT_REACH, PAST_SHORT_REACH };
  for (int path = 1; path < WATER_PATH_COUNT; path++) {
    if (!WaterPathAvailable(path)) continue;
    for (Size s : sizes) {
      const int32_t n = s.w * s.h;
      for (Table table : {COMPUTED, ALL_LAST, ALL_FIRST, EXTREMES, RAMP, ONLY_255, SHORT_REACH, PAST_SHORT_REACH}) {
        WaterRecord ref(s.w, s.h, true), fast(s.w, s.h, true);
        Stir(ref, 5);
        Stir(fast, 5);
        // The record's picture repeats every 65536 texels; this one does not, so that a read
        // 65536 texels off shows.
        for (WaterRecord* r : {&ref, &fast})
          for (size_t i = 0; i < r->picture.size(); i++) r->picture[i] = static_cast<uint16_t>((i * 2654435761u) >> 13);
        for (int h = 0; h < 256; h++) {
          int32_t v = ref.w.DefTable[h];
          if (table == ALL_LAST) v = n - 1;
          if (table == ALL_FIRST) v = 1 - n;
          if (table == EXTREMES) v = h % 2 ? INT32_MAX : INT32_MIN + h;
          if (table == RAMP) v = -3 * s.w + (8 * s.w * h) / 255;
          if (table == ONLY_255) v = h == 255 ? n / 2 : 0;
          // The widest offsets a block of 256 cells can reach by 16-bit offsets from its first
          // cell (-32768 and 32767 - 255), and one past them.
          if (table == SHORT_REACH) v = h % 3 == 0 ? -32768 : (h % 3 == 1 ? 32512 : h - 128);
          if (table == PAST_SHORT_REACH) v = h % 3 == 0 ? -32768 : (h % 3 == 1 ? 32513 : h - 128);
          ref.w.DefTable[h] = fast.w.DefTable[h] = v;
        }
        if (table == ONLY_255)
          for (WaterRecord* r : {&ref, &fast}) r->a[n - 1] = r->b[n - 1] = 255;
        for (int frame = 0; frame < 4; frame++) {
          RandomState = 77u + frame;
          ref.Draw(WATER_PATH_REFERENCE);
          RandomState = 77u + frame;
          fast.Draw(path);
          ASSERT_EQ(fast.frame, ref.frame) << "path " << path << " " << s.w << "x" << s.h << " table " << table
                                           << " frame " << frame;
        }
      }
    }
  }
}

// Fields of more than 65536 cells read their plain cells by 16-bit offsets from each step's first
// cell; up to 256 x 1024 the offsets are written where the pixels go, beyond that into a buffer
// of their own. Both, with the computed table and with the widest offsets the steps can reach
// (-32768 and 32512, as above).
TEST(WaterPaths, DisplacementOfTheLargerFieldsMatchesTheReference) {
  InitAnimatedTextures(565);
  struct Size {
    int w, h;
  } sizes[] = {{256, 1024}, {256, 2048}};
  for (int path = 1; path < WATER_PATH_COUNT; path++) {
    if (!WaterPathAvailable(path)) continue;
    for (Size s : sizes) {
      for (bool widest : {false, true}) {
        WaterRecord ref(s.w, s.h, true), fast(s.w, s.h, true);
        Stir(ref, 17);
        Stir(fast, 17);
        for (WaterRecord* r : {&ref, &fast})
          for (size_t i = 0; i < r->picture.size(); i++) r->picture[i] = static_cast<uint16_t>((i * 2654435761u) >> 13);
        if (widest)
          for (int h = 0; h < 256; h++)
            ref.w.DefTable[h] = fast.w.DefTable[h] = h % 3 == 0 ? -32768 : (h % 3 == 1 ? 32512 : h - 128);
        for (int frame = 0; frame < 3; frame++) {
          RandomState = 31u + frame;
          ref.Draw(WATER_PATH_REFERENCE);
          RandomState = 31u + frame;
          fast.Draw(path);
          ASSERT_EQ(fast.frame, ref.frame) << "path " << path << " " << s.w << "x" << s.h << " widest " << widest
                                           << " frame " << frame;
        }
      }
    }
  }
}

// A field of 2^21 cells or more is stepped and drawn band by band by the paths that have a kernel
// for it. Both widths such a field can have, the frame's wrap falling inside a band (the scroll
// starts half a field down, then moves 3 texels left and a row up a frame), the computed table
// and two that change which reads go without the wrap mask: one reaching past the 16-bit
// offsets from a block's first cell, and one reaching the far end, which leaves every read
// wrapped.
TEST(WaterPaths, FieldsPastTheCachesMatchTheReference) {
  InitAnimatedTextures(565);
  struct Size {
    int w, h;
  } sizes[] = {{256, 8192}, {128, 16384}};
  enum Table { COMPUTED, PAST_SHORT_REACH, ALL_LAST, SLOPE };
  const int frames = 3;
  for (Size s : sizes) {
    const int32_t n = s.w * s.h;
    for (Table table : {COMPUTED, PAST_SHORT_REACH, ALL_LAST, SLOPE}) {
      auto prepare = [&](WaterRecord* r) {
        Stir(*r, 17);
        r->w.ScrollY = s.h / 2 + 5;
        for (int h = 0; h < 256; h++) {
          if (table == PAST_SHORT_REACH) r->w.DefTable[h] = h % 3 == 0 ? -32768 : (h % 3 == 1 ? 32513 : h - 128);
          if (table == ALL_LAST) r->w.DefTable[h] = n - 1;
        }
      };
      // The reference's frames and fields, made once for every path (it is the slow one).
      WaterRecord ref(s.w, s.h, table != SLOPE);
      prepare(&ref);
      std::vector<std::vector<uint16_t>> wantFrames;
      std::vector<std::vector<uint8_t>> wantA, wantB;
      for (int frame = 0; frame < frames; frame++) {
        RandomState = 31u + frame;
        ref.Draw(WATER_PATH_REFERENCE);
        wantFrames.push_back(ref.frame);
        wantA.push_back(ref.a);
        wantB.push_back(ref.b);
      }
      for (int path = 1; path < WATER_PATH_COUNT; path++) {
        if (!WaterPathAvailable(path)) continue;
        WaterRecord fast(s.w, s.h, table != SLOPE);
        prepare(&fast);
        for (int frame = 0; frame < frames; frame++) {
          RandomState = 31u + frame;
          fast.Draw(path);
          ASSERT_EQ(fast.frame, wantFrames[frame])
              << "path " << path << " " << s.w << "x" << s.h << " table " << table << " frame " << frame;
          ASSERT_EQ(fast.a, wantA[frame]);
          ASSERT_EQ(fast.b, wantB[frame]);
        }
      }
    }
  }
}

}  // namespace
