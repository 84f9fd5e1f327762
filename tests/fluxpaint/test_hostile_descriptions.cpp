// Descriptions made to hurt: per-frame work past the caps, endless or huge tokens, streams that
// cannot seek or never end, FIFOs, and pictures saved under another letter case.
#include <fluxpaint/animated_texture.h>
#include <fluxpaint/pal_texture.h>
#include <fluxpaint/water_texture.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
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
      {"5 x 1 point + 5 x 209714 drops = 1,048,575", 1, 0, 0, 0, 209714, true},
      {"5 x 2 points + 5 x 209714 drops = 1,048,580", 2, 0, 0, 0, 209714, false},
      {"4096 rows of 256 = 1,048,576", 0, 4096, 0, 256, 0, true},
      {"4096 rows of 256 and a drop = 1,048,581", 0, 4096, 0, 256, 1, false},
      {"diagonals count as rows do", 0, 4096, 3, 256, 1, false},
      {"a column longer than the field counts the field: 16 x 65536", 0, 16, 1, 100000, 0, true},
      {"17 x 65536 = 1,114,112", 0, 17, 1, 100000, 0, false},
      {"circles of radius 32767: 3 x 8 x 32769 = 786,456", 0, 3, 4, 32767, 0, true},
      {"4 x 8 x 32769 = 1,048,608", 0, 4, 4, 32767, 0, false},
      {"3 circles and 52424 drops: 786,456 + 262,120 = 1,048,576", 0, 3, 4, 32767, 52424, true},
      {"radius -32767 counts as 32767", 0, 3, 4, -32767, 0, true},
      {"so four of them are too many", 0, 4, 4, -32767, 0, false},
      {"radius 32768 is past the radius cap", 0, 1, 4, 32768, 0, false},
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
      {"one line of 262145", 100, 0, 0, 20, 1, 262145, 0, 0, 0, false},
      {"4 walks of 65536 steps", 100, 0, 0, 20, 0, 0, 4, 65536, 0, true},
      {"a walk of 2^31 - 1 steps", 100, 0, 0, 20, 0, 0, 1, INT_MAX, 0, false},
      {"particles have their own cap: 2^20 of them beside a full emitter budget", 100, 1, 262144, 20, 0, 0, 0, 0,
       104857, true},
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
