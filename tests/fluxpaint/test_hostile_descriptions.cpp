// Descriptions made to hurt: per-frame work past the caps, endless or huge tokens, streams that
// cannot seek or never end, FIFOs, and pictures saved under another letter case.
#include <fluxpaint/animated_texture.h>
#include <fluxpaint/pal_texture.h>
#include <fluxpaint/water_texture.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/descriptions.h"
#include "support/files.h"
#include "support/pcx_writer.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using support::PalDescription;
using support::WaterDescription;

class Hostile : public testing::Test {
 protected:
  void SetUp() override {
    InitAnimatedTextures(565);
    dir.Write("pic.PCX", support::MakePcxRgb(1, 1, {10, 20, 30}));
  }
  bool Load(const std::string& text) {
    AnimatedTexture tex;
    return tex.Load(dir.Write("t.txt", text).c_str(), 16, 565) == 1;
  }
  support::TempDir dir;
  support::ScopedCwd cwd{dir.Root()};
};

// 256 x 256 (nothing rescaled), N = 65536 cells; the cap is 2^20 = 1,048,576 cells a frame.
TEST_F(Hostile, WaterSourcesAreHeldToTheFrameCap) {
  struct Case {
    const char* what;
    int points, figures, kind, size, drops;
    bool loads;
  } cases[] = {
      {"5 x 209715 drops = 1,048,575", 0, 0, 0, 0, 209715, true},
      {"5 x 209716 drops = 1,048,580", 0, 0, 0, 0, 209716, false},
      {"5 x 209715 points = 1,048,575", 209715, 0, 0, 0, 0, true},
      {"5 x 209716 points = 1,048,580", 209716, 0, 0, 0, 0, false},
      {"5 x 1 point + 5 x 209714 drops = 1,048,575", 1, 0, 0, 0, 209714, true},
      {"5 x 2 points + 5 x 209714 drops = 1,048,580", 2, 0, 0, 0, 209714, false},
      {"4096 rows of 256 = 1,048,576", 0, 4096, 0, 256, 0, true},
      {"4096 rows of 256 and a drop = 1,048,581", 0, 4096, 0, 256, 1, false},
      {"4097 rows of 256 = 1,048,832: the count goes on past a sum that reaches the cap", 0, 4097, 0, 256, 0, false},
      {"diagonals count as rows do", 0, 4096, 3, 256, 1, false},
      {"a column longer than the field counts the field: 16 x 65536", 0, 16, 1, 100000, 0, true},
      {"17 x 65536 = 1,114,112", 0, 17, 1, 100000, 0, false},
      // A circle of radius r takes floor(r / sqrt 2) + 1 passes of 8 cells: 23170 at 32767.
      {"circles of radius 32767: 5 x 8 x 23170 = 926,800", 0, 5, 4, 32767, 0, true},
      {"6 x 8 x 23170 = 1,112,160", 0, 6, 4, 32767, 0, false},
      {"5 circles and 24355 drops: 926,800 + 121,775 = 1,048,575", 0, 5, 4, 32767, 24355, true},
      {"5 circles and 24356 drops: 926,800 + 121,780 = 1,048,580", 0, 5, 4, 32767, 24356, false},
      {"radius -32767 counts as 32767", 0, 5, 4, -32767, 0, true},
      {"so six of them are too many", 0, 6, 4, -32767, 0, false},
      {"radius 32768: 5 x 8 x 23171 = 926,840", 0, 5, 4, 32768, 0, true},
      {"6 x 8 x 23171 = 1,112,208", 0, 6, 4, 32768, 0, false},
      // From 32769 on the 16-bit half-width of the row after the first is negative: one pass.
      {"radius 32769: 1000 x 8 x 1 = 8,000", 0, 1000, 4, 32769, 0, true},
      {"radius 2^31 - 1 squares to 1 in 32 bits: 1000 x 8", 0, 1000, 4, INT_MAX, 0, true},
      {"kind 5 draws nothing, whatever the size", 0, 1000, 5, INT_MAX, 0, true},
      {"negative lengths draw nothing", 0, 1000, 2, -100, 0, true},
  };
  for (const Case& c : cases) {
    WaterDescription d;
    d.width = d.height = 256;
    d.points = c.points;
    d.figures = c.figures;
    d.figureKind = c.kind;
    d.figureSize = c.size;
    d.drops = c.drops;
    EXPECT_EQ(Load(d.Text()), c.loads) << c.what;
  }
  // The fault this cap closes: one number made each 64 x 64 frame take seconds.
  WaterDescription d;
  d.drops = INT_MAX;
  EXPECT_FALSE(Load(d.Text()));
}

// The passes Draw's circle loop takes, from its rule: a pass at e = 0, then one for each e >= 1
// while e <= floor(sqrt(r^2 - e^2)), that is 2e^2 <= r^2: floor(|r| / sqrt 2) + 1. The half-width
// is kept in 16 bits and r^2 - e^2 in 32, so past |r| = 32768 the row after the first has
// sqrt(r^2 - 1) >= 32768, a negative half-width, and the loop ends after one pass; r^2 wraps
// modulo 2^32, so 65536 squares to 0 and 2^31 - 1 to 1.
TEST(WaterCircles, PassesFollowTheRadius) {
  struct Case {
    int32_t radius, passes;
  } cases[] = {
      {0, 1},         {1, 1},          {2, 2},     {3, 3},           {10, 8},     {-10, 8},
      {32767, 23170}, {-32767, 23170}, {32768, 23171}, {32769, 1},   {46341, 1},  {65536, 1},
      {INT_MAX, 1},   {INT_MIN, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(WaterCirclePasses(c.radius), c.passes) << "radius " << c.radius;
}

// The caps grow with the field and never fall below a 256 x 256 field's: 16 cells a cell for
// water, 4 stamps and 16 particles a texel for the palette.
TEST(FrameCaps, GrowWithTheField) {
  struct Case {
    int32_t width, height;
    int64_t cells, stamps, particles;
  } cases[] = {
      {1, 1, 1 << 20, 1 << 18, 1 << 20},
      {32, 32, 1 << 20, 1 << 18, 1 << 20},
      {256, 256, 1 << 20, 1 << 18, 1 << 20},       // 16 x 65536, 4 x 65536, 16 x 65536
      {256, 512, 1 << 21, 1 << 19, 1 << 21},       // the first size past the minimums
      {256, 32768, 1 << 27, 1 << 25, 1 << 27},     // 16, 4 and 16 x 2^23
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WaterFrameCellCap(c.width, c.height), c.cells) << c.width << " x " << c.height;
    EXPECT_EQ(PalFrameStampCap(c.width, c.height), c.stamps) << c.width << " x " << c.height;
    EXPECT_EQ(PalParticleCap(c.width, c.height), c.particles) << c.width << " x " << c.height;
  }
}

// A tall field needs counts in proportion to its height for the density of a 256 x 256 one,
// since positions are rescaled by the width only. At 256 x 32768 (N = 2^23) the water cap is
// 2^27 cells, the palette caps 2^25 stamps and 2^27 particles; each of these loads and draws,
// and each source kind just past its cap is refused.
TEST_F(Hostile, TallFieldsTakeCountsInProportionToTheirHeight) {
  const int tall = 32768;
  const int64_t cells = int64_t(1) << 27;
  struct WaterCase {
    const char* what;
    int figures, kind, size, drops;
    bool loads;
  } waters[] = {
      {"one drop per 32 cells: 262144 drops, 5 x 262144 = 1,310,720", 0, 0, 0, 262144, true},
      {"33 full-height columns: 33 x 32768 = 1,081,344", 33, 1, 32768, 0, true},
      {"drops at the cap: 5 x 26843545 = 134,217,725", 0, 0, 0, int(cells / 5), true},
      {"one drop past it: 134,217,730", 0, 0, 0, int(cells / 5) + 1, false},
      {"columns the length of the field (2^23) count the field: 16 of them", 16, 1, 1 << 30, 0, true},
      {"17 x 2^23 = 142,606,336", 17, 1, 1 << 30, 0, false},
  };
  for (const WaterCase& c : waters) {
    WaterDescription d;
    d.width = 256;
    d.height = tall;
    d.figures = c.figures;
    d.figureKind = c.kind;
    d.figureSize = c.size;
    d.drops = c.drops;
    AnimatedTexture tex;
    ASSERT_EQ(tex.Load(dir.Write("t.txt", d.Text()).c_str(), 16, 565) == 1, c.loads) << c.what;
    if (!c.loads || c.drops > 262144 || c.size > tall) continue;  // the cases at the cap only load
    std::vector<unsigned short> frame(size_t(256) * tall);
    tex.Draw(frame.data());
    // The sources write both height fields.
    const WaterTexture* w = static_cast<const WaterTexture*>(tex.GetChild());
    size_t raised = 0;
    for (size_t i = 0; i < frame.size(); i++) raised += w->HeightB[i] != 0;
    EXPECT_GT(raised, 0u) << c.what;
  }

  struct PalCase {
    const char* what;
    int rects, rectEmit, walks, steps, groups;
    bool loads;
  } pals[] = {
      {"a rectangle over the field stamping 262145 a frame (refused at 256 x 256)", 1, 262145, 0, 0, 0, true},
      {"0.15 particles a texel: 128000 groups", 0, 0, 0, 0, 128000, true},
      {"walk steps at the cap, 2^25", 0, 0, 1, 1 << 25, 0, true},
      {"one step past it", 0, 0, 1, (1 << 25) + 1, 0, false},
      // 13421772 groups (134,217,720 particles) would take 2 GiB; the refusal comes first.
      {"one group past the particle cap: 134,217,730", 0, 0, 0, 0, 13421773, false},
  };
  for (const PalCase& c : pals) {
    PalDescription d;
    d.width = 256;
    d.height = tall;
    d.rects = c.rects;
    d.rectEmit = c.rectEmit;
    d.rectX1 = d.rectY1 = 0;  // the whole field: rows and columns keep 16 bits
    d.rectX2 = 256;
    d.rectY2 = 32767;
    d.walks = c.walks;
    d.walkSteps = c.steps;
    d.walkMode = 0;
    d.particleGroups = c.groups;
    AnimatedTexture tex;
    ASSERT_EQ(tex.Load(dir.Write("t.txt", d.Text()).c_str(), 16, 565) == 1, c.loads) << c.what;
    if (!c.loads || c.steps > 0) continue;  // the walk at the cap only loads
    std::vector<unsigned short> frame(size_t(256) * tall);
    tex.Draw(frame.data());
    const PalTexture* p = static_cast<const PalTexture*>(tex.GetChild());
    size_t lit = 0;
    for (size_t i = 0; i < frame.size(); i++) lit += p->Plane[i] != 0;
    EXPECT_GT(lit, 0u) << c.what;
  }
}

// At 256 x 512 (N = 2^17) every cap is past its minimum: 2^21 cells, 2^19 stamps, 2^21
// particles. Each loads at the cap and is refused one past it.
TEST_F(Hostile, CapsAtTheFirstSizePastTheMinimums) {
  struct Case {
    const char* what;
    int drops, steps, groups;
    bool loads;
  } cases[] = {
      {"5 x 419430 drops = 2,097,150", 419430, 0, 0, true},
      {"5 x 419431 drops = 2,097,155", 419431, 0, 0, false},
      {"524288 walk steps", 0, 524288, 0, true},
      {"524289 walk steps", 0, 524289, 0, false},
      {"209715 groups = 2,097,150 particles", 0, 0, 209715, true},
      {"209716 groups = 2,097,160 particles", 0, 0, 209716, false},
  };
  for (const Case& c : cases) {
    std::string text;
    if (c.drops) {
      WaterDescription d;
      d.width = 256;
      d.height = 512;
      d.drops = c.drops;
      text = d.Text();
    } else {
      PalDescription d;
      d.width = 256;
      d.height = 512;
      d.walks = c.steps ? 1 : 0;
      d.walkSteps = c.steps;
      d.particleGroups = c.groups;
      text = d.Text();
    }
    EXPECT_EQ(Load(text), c.loads) << c.what;
  }
}

// 256 x 256, so counts and rates are used as written; the cap is 2^18 = 262,144 stamps a frame.
TEST_F(Hostile, PalEmittersAreHeldToTheFrameCap) {
  struct Case {
    const char* what;
    int rateR, rects, emitR, x2, lines, emitL, walks, steps, groups;
    bool loads;
  } cases[] = {
      {"262144 x 100 / 100", 100, 1, 262144, 20, 0, 0, 0, 0, 0, true},
      {"262145 x 100 / 100", 100, 1, 262145, 20, 0, 0, 0, 0, 0, false},
      {"131072 x 200 / 100 = 262144", 200, 1, 131072, 20, 0, 0, 0, 0, 0, true},
      {"131073 x 200 / 100 = 262146", 200, 1, 131073, 20, 0, 0, 0, 0, 0, false},
      {"a rectangle with no columns (X2 = X1 = 4) stamps nothing", 100, 1, 1000000, 4, 0, 0, 0, 0, 0, true},
      // (2^31 - 1) x 100 wraps to -100 in 32 bits: -1 points, which the frame draws as none.
      {"a wrapped product stamps nothing", 100, 1, INT_MAX, 20, 0, 0, 0, 0, 0, true},
      {"rectangles and lines together: 2 x 65536 + 131072", 100, 2, 65536, 20, 1, 131072, 0, 0, 0, true},
      {"and one walk step more", 100, 2, 65536, 20, 1, 131072, 1, 1, 0, false},
      // Each kind is counted on past a sum that has just reached the cap.
      {"3 rectangles of 131072: the third past the cap", 100, 3, 131072, 20, 0, 0, 0, 0, 0, false},
      {"2 rectangles of 131072 and a line point", 100, 2, 131072, 20, 1, 1, 0, 0, 0, false},
      {"2 rectangles of 131072 and a walk step", 100, 2, 131072, 20, 0, 0, 1, 1, 0, false},
      {"one line of 262145", 100, 0, 0, 20, 1, 262145, 0, 0, 0, false},
      {"4 walks of 65536 steps", 100, 0, 0, 20, 0, 0, 4, 65536, 0, true},
      {"a walk of 2^31 - 1 steps", 100, 0, 0, 20, 0, 0, 1, INT_MAX, 0, false},
      {"particles have their own cap: 2^20 of them beside a full emitter budget", 100, 1, 262144, 20, 0, 0, 0, 0,
       104857, true},
      {"and one group more: 1,048,580 particles", 100, 1, 262144, 20, 0, 0, 0, 0, 104858, false},
  };
  for (const Case& c : cases) {
    PalDescription d;
    d.width = d.height = 256;
    d.rectRate = c.rateR;
    d.rects = c.rects;
    d.rectEmit = c.emitR;
    d.rectX2 = c.x2;
    d.lines = c.lines;
    d.lineEmit = c.emitL;
    d.walks = c.walks;
    d.walkSteps = c.steps;
    d.walkMode = 0;
    d.particleGroups = c.groups;
    EXPECT_EQ(Load(d.Text()), c.loads) << c.what;
  }
}

TEST_F(Hostile, LongTokensFailTheLoadLongWhiteSpaceDoesNot) {
  PalDescription d;
  d.rects = 1;
  const std::string text = d.Text();
  struct Case {
    std::string from, to;
    bool loads;
  } cases[] = {
      // Each kind of read takes up to 4096 bytes and fails at the 4097th.
      {"Speed", std::string(4096, 'S'), true},  // a label
      {"Speed", std::string(4097, 'S'), false},
      {"Speed 80", "Speed " + std::string(4094, '0') + "80", true},  // the digits of an integer
      {"Speed 80", "Speed " + std::string(4095, '0') + "80", false},
      {"Y2=20 Count=1", "Y2=20 " + std::string(4096, 'c') + "=1", true},  // the text up to "="
      {"Y2=20 Count=1", "Y2=20 " + std::string(4097, 'c') + "=1", false},
      // White space is bounded by the file: before a token, and around the text up to "=".
      {"Speed 80", "Speed" + std::string(4097, ' ') + "80", true},
      {"Speed 80", "Speed" + std::string(100000, '\n') + "80", true},
      {"Y2=20 Count=1", "Y2=20" + std::string(4097, ' ') + "=1", true},
      {"Y2=20 Count=1", "Y2=20" + std::string(5000, ' ') + std::string(4096, 'c') + std::string(5000, ' ') + "=1",
       true},
      {"ParticleAccelY 0.3", "ParticleAccelY 0." + std::string(4095, '3'), true},  // a real's digits
      {"ParticleAccelY 0.3", "ParticleAccelY 0." + std::string(4096, '3'), false},
  };
  for (const Case& c : cases) {
    std::string t = text;
    t.replace(t.find(c.from), c.from.size(), c.to);
    EXPECT_EQ(Load(t), c.loads) << c.from << " -> " << c.to.size() << " bytes";
  }
  // ATexGetDimension reads the same words.
  PT2D size{};
  long depth = 0;
  std::string t = text;
  t.replace(t.find("Speed"), 5, std::string(4096, 'S'));
  EXPECT_EQ(ATexGetDimension(dir.Write("long.txt", t).c_str(), &size, &depth), 1);
  EXPECT_EQ(size.x, 64);
  t = text;
  t.replace(t.find("Speed"), 5, std::string(4097, 'S'));
  EXPECT_EQ(ATexGetDimension(dir.Write("long.txt", t).c_str(), &size, &depth), 0);
}

// A description saved with blank lines between its fields (here 2048 CRLF lines before every
// value and every record) loads as the same description without them.
TEST_F(Hostile, BlankLinesBetweenFieldsLoad) {
  std::string blank;
  for (int i = 0; i < 2048; i++) blank += "\r\n";
  PalDescription d;
  d.rects = 1;
  std::string t = d.Text();
  for (size_t at = t.find(' '); at != std::string::npos; at = t.find(' ', at + blank.size())) t.replace(at, 1, blank);
  for (size_t at = t.find('='); at != std::string::npos; at = t.find('=', at + blank.size() + 1)) t.insert(at, blank);
  AnimatedTexture plain, spaced;
  ASSERT_EQ(plain.Load(dir.Write("plain.txt", d.Text()).c_str(), 16, 565), 1);
  ASSERT_EQ(spaced.Load(dir.Write("blank.txt", t).c_str(), 16, 565), 1);
  const PalTexture* a = static_cast<const PalTexture*>(plain.GetChild());
  const PalTexture* b = static_cast<const PalTexture*>(spaced.GetChild());
  EXPECT_EQ(spaced.GetWidth(), d.width);
  EXPECT_EQ(spaced.GetSpeed(), plain.GetSpeed());
  ASSERT_EQ(b->RectCount, 1);
  EXPECT_EQ(std::memcmp(&a->Rects[0], &b->Rects[0], sizeof(RectEmitter)), 0);
  EXPECT_EQ(std::memcmp(a->Palette, b->Palette, sizeof a->Palette), 0);
  EXPECT_EQ(b->ParticleAccelY, a->ParticleAccelY);
}

TEST_F(Hostile, APictureSavedInAnotherLetterCaseLoads) {
  dir.Write("pebbles.pcx", support::MakePcxRgb(1, 1, {1, 2, 3}));
  WaterDescription d;
  d.picture = "Pebbles.bmp";  // opened as Pebbles.PCX
  EXPECT_TRUE(Load(d.Text()));
  d.picture = "missing.bmp";
  EXPECT_FALSE(Load(d.Text()));
  // Folders are matched in any case as well.
  std::filesystem::create_directories(dir.Root() / "pics");
  dir.Write("pics/water.pcx", support::MakePcxRgb(1, 1, {1, 2, 3}));
  for (const char* name : {"Pics/water.bmp", "PICS/WATER.BMP", "pics/Water.pcx"}) {
    d.picture = name;
    EXPECT_TRUE(Load(d.Text())) << name;
  }
}

#ifdef __GLIBC__
// A stream of one byte repeated, as long as `limit`; counts what the reader took.
struct Endless {
  char byte;
  size_t served = 0, limit = size_t(16) << 20;
  FILE* Open() {
    cookie_io_functions_t io{};
    io.read = [](void* cookie, char* buf, size_t n) -> ssize_t {
      Endless* e = static_cast<Endless*>(cookie);
      size_t k = e->limit - e->served < n ? e->limit - e->served : n;
      std::memset(buf, e->byte, k);
      e->served += k;
      return static_cast<ssize_t>(k);
    };
    return fopencookie(this, "r", io);
  }
};

// Each reader gives up after about 4096 bytes of one endless token (zero bytes, as /dev/zero
// gives) instead of reading the whole stream; stdio reads ahead a buffer, so under 64 KiB.
TEST(EndlessStreams, EachReaderGivesUpEarly) {
  InitAnimatedTextures(565);
  char buffer[256];
  int32_t i = 0;
  float f = 0;
  long w = 0, h = 0, s = 0;
  struct Case {
    const char* what;
    char byte;
    std::function<bool(FILE*)> read;
  } cases[] = {
      {"word of zero bytes", '\0', [&](FILE* file) { return ReadWord(file, buffer); }},
      {"digits", '7', [&](FILE* file) { return ReadInt(file, &i); }},
      {"real digits", '7', [&](FILE* file) { return ReadFloat(file, &f); }},
      {"text before a separator", 'x', [&](FILE* file) { return ReadSeparatedInt(file, buffer, &i); }},
      {"a palette body", '\0',
       [&](FILE* file) {
         PalTexture t{};
         bool ok = t.Load(file, &w, &h, &s, 16, 565) == 1;
         t.Free();
         return ok;
       }},
      {"a water body", '\0',
       [&](FILE* file) {
         WaterTexture t{};
         bool ok = t.Load(file, &w, &h, &s, 16, 565) == 1;
         t.Free();
         return ok;
       }},
  };
  for (const Case& c : cases) {
    Endless e{c.byte};
    FILE* file = e.Open();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(c.read(file)) << c.what;
    EXPECT_LT(e.served, size_t(64) << 10) << c.what;
    std::fclose(file);
  }
}


// Serves bytes from memory through a stream that cannot seek, so it cannot tell its length.
struct Unmeasurable {
  std::string bytes;
  size_t served = 0;
  FILE* Open() {
    cookie_io_functions_t io{};
    io.read = [](void* cookie, char* buf, size_t n) -> ssize_t {
      Unmeasurable* u = static_cast<Unmeasurable*>(cookie);
      size_t k = u->bytes.size() - u->served < n ? u->bytes.size() - u->served : n;
      std::memcpy(buf, u->bytes.data() + u->served, k);
      u->served += k;
      return static_cast<ssize_t>(k);
    };
    return fopencookie(this, "r", io);
  }
};

// White space is bounded by the stream: a stream that cannot tell its length may hold 16 MiB of
// it before a token, and a read past that gives up and puts nothing back (the stream goes on
// with the run's next space). stdio reads ahead a buffer, so under 16 MiB + 64 KiB is served.
TEST(EndlessStreams, WhiteSpaceOfAStreamWithoutALengthIsHeldTo16MiB) {
  InitAnimatedTextures(565);
  char buffer[256];
  int32_t i = 0;
  float f = 0;
  struct Case {
    const char* what;
    std::function<bool(FILE*)> read;
  } cases[] = {
      {"word", [&](FILE* file) { return ReadWord(file, buffer); }},
      {"integer", [&](FILE* file) { return ReadInt(file, &i); }},
      {"real", [&](FILE* file) { return ReadFloat(file, &f); }},
      {"text before a separator", [&](FILE* file) { return ReadSeparatedInt(file, buffer, &i); }},
  };
  for (const Case& c : cases) {
    Endless e{' '};
    e.limit = size_t(32) << 20;
    FILE* file = e.Open();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(c.read(file)) << c.what;
    EXPECT_GE(e.served, size_t(16) << 20) << c.what;
    EXPECT_LT(e.served, (size_t(16) << 20) + (size_t(64) << 10)) << c.what;
    EXPECT_EQ(std::fgetc(file), ' ') << c.what;
    std::fclose(file);
  }
  // Just under the bound, the token after the white space is read.
  Unmeasurable u{std::string((16 << 20) - 16, ' ') + "7 "};
  FILE* file = u.Open();
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(ReadInt(file, &i));
  EXPECT_EQ(i, 7);
  std::fclose(file);
}

// Where the rest of the stream cannot be measured, records are held to a budget of 4 MiB, each
// value counted at its shortest, "=" and one digit: 419430 rectangles of five values claim
// 419430 x 5 x 2 = 4194300 bytes and load; one more claims 4194310 of the 4194304 and is refused,
// though every record is there. Rectangles from (0, 0) to (0, 0) stamp nothing.
TEST(PalStreams, RecordsFromAStreamThatCannotSeekAreHeldToFourMebibytes) {
  InitAnimatedTextures(565);
  const std::string body = PalDescription{}.Body();
  const std::string count = "RectCount 0\n";
  const size_t at = body.find(count);
  ASSERT_NE(at, std::string::npos);
  for (auto [rects, loads] : {std::pair{419430, true}, {419431, false}}) {
    SCOPED_TRACE(rects);
    std::string records;
    for (int i = 0; i < rects; i++) records += "=0=0=0=0=0";
    Unmeasurable u{body.substr(0, at) + "RectCount " + std::to_string(rects) + records + "\n" +
                   body.substr(at + count.size())};
    FILE* file = u.Open();
    ASSERT_NE(file, nullptr);
    PalTexture t{};
    long w = 0, h = 0, s = 0;
    EXPECT_EQ(t.Load(file, &w, &h, &s, 16, 565), loads ? 1 : 0);
    EXPECT_EQ(t.RectCount, rects);
    t.Free();
    std::fclose(file);
  }
}

// The same budget for water records, each counted at its shortest: a point "=x=y" takes 4 bytes,
// a figure "=x=y=k" 6. 4194304 / 4 = 1048576 points fit and one more does not; 4194304 / 6 =
// 699050.67, so 699050 figures fit and 699051 do not. The field is 256 x 32768, whose frame cap
// (2^27 cells) the points stay under; figures of kind 5 draw nothing.
TEST_F(Hostile, WaterRecordsFromAStreamThatCannotSeekAreHeldToFourMebibytes) {
  struct Case {
    int points, figures;
    bool loads;
  } cases[] = {{1048576, 0, true}, {1048577, 0, false}, {0, 699050, true}, {0, 699051, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.points << " points, " << c.figures << " figures");
    WaterDescription d;
    d.width = 256;
    d.height = 32768;
    d.mode = 0;
    d.figureKind = 5;
    const std::string text = d.Text();
    std::string body = text.substr(text.find("WATER\n") + 6);
    const std::string points = "PointCount 0\n", figures = "FigureCount 0\n";
    std::string records(size_t(6) * c.figures, '0');
    for (int i = 0; i < c.figures; i++) records.replace(size_t(6) * i, 5, "=0=0=");
    for (int i = 0; i < c.figures; i++) records[size_t(6) * i + 5] = '5';
    body.replace(body.find(figures), figures.size(), "FigureCount " + std::to_string(c.figures) + records + "\n");
    std::string pointRecords;
    pointRecords.reserve(size_t(4) * c.points);
    for (int i = 0; i < c.points; i++) pointRecords += "=1=2";
    body.replace(body.find(points), points.size(), "PointCount " + std::to_string(c.points) + pointRecords + "\n");
    Unmeasurable u{body};
    FILE* file = u.Open();
    ASSERT_NE(file, nullptr);
    WaterTexture t{};
    long w = 0, h = 0, s = 0;
    EXPECT_EQ(t.Load(file, &w, &h, &s, 16, 565), c.loads ? 1 : 0);
    t.Free();
    std::fclose(file);
  }
}
#endif

#ifndef _WIN32
// A stream reading `bytes` from a pipe, which cannot seek; null when they do not fit the pipe's
// buffer, since one thread writes them all before anything reads.
FILE* PipeHolding(const std::string& bytes) {
  int fds[2];
  if (bytes.size() >= 65536 || pipe(fds) != 0) return nullptr;
  bool written = write(fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fds[1]);
  FILE* file = written ? fdopen(fds[0], "rb") : nullptr;
  if (!file) close(fds[0]);
  return file;
}

// A pipe cannot seek, so the rest of the stream cannot be measured: records are then held to a
// budget of a few megabytes instead of being refused.
TEST(PalStreams, RecordsLoadFromAStreamThatCannotSeek) {
  InitAnimatedTextures(565);
  PalDescription d;
  d.rects = 2;
  d.lines = 1;
  d.walks = 3;
  const std::string body = d.Body();
  FILE* file = PipeHolding(body);
  ASSERT_NE(file, nullptr);
  PalTexture t{};
  long w = 0, h = 0, s = 0;
  EXPECT_EQ(t.Load(file, &w, &h, &s, 16, 565), 1);
  EXPECT_EQ(t.RectCount, 2);
  EXPECT_EQ(t.WalkCount, 3);
  ASSERT_NE(t.Walks, nullptr);
  EXPECT_EQ(t.Walks[2].X2, 10);  // 40 written for 256 texels, at 64
  t.Free();
  std::fclose(file);
}

// The same for water: its points and figures load from a pipe, and the record values arrive.
TEST_F(Hostile, WaterRecordsLoadFromAStreamThatCannotSeek) {
  WaterDescription d;
  d.points = 2;
  d.figures = 3;
  d.figureKind = 2;
  const std::string text = d.Text();
  const std::string body = text.substr(text.find("WATER\n") + 6);  // the member Load reads from Speed on
  FILE* file = PipeHolding(body);
  ASSERT_NE(file, nullptr);
  WaterTexture t{};
  long w = 0, h = 0, s = 0;
  EXPECT_EQ(t.Load(file, &w, &h, &s, 16, 565), 1);
  EXPECT_EQ(t.PointCount, 2);
  EXPECT_EQ(t.FigureCount, 3);
  ASSERT_NE(t.Figures, nullptr);
  // Written for 256 texels, at width 64 a quarter: 9 -> 2, 11 -> 2, 5 -> 1.
  EXPECT_EQ(t.Figures[2].X, 2);
  EXPECT_EQ(t.Figures[2].Y, 2);
  EXPECT_EQ(t.Figures[2].Kind, 2);
  ASSERT_NE(t.Points, nullptr);
  EXPECT_EQ(t.Points[1].X, 1);
  t.Free();
  std::fclose(file);
}

#ifndef __EMSCRIPTEN__  // the WebAssembly build runs no child processes
TEST_F(Hostile, AFifoIsNotADescription) {
  ASSERT_TRUE(support::MakeFifo(dir.Path("fifo.txt")));
  EXPECT_EQ(support::RunInChild([] {
              AnimatedTexture tex;
              PT2D size{};
              long depth = 0;
              return tex.Load("fifo.txt", 16, 565) == 0 && ATexGetDimension("fifo.txt", &size, &depth) == 0 ? 0 : 1;
            }),
            0);
}
#endif
#endif

}  // namespace
