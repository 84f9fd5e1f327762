/*
 * Checks the PCX decoding done by ImageKQ against pictures whose pixels are known. The tests build
 * files in memory with the support writer, save them in a temporary folder and pass the path to
 * Load, which returns the size and a copy of the 16-bit pixels. For good files the expected pixels
 * come from Pack, applied to the same colours the writer was given, or are written out by hand.
 * Damaged files must yield a null pixel pointer and a size of 0 x 0.
 */
#include <platform/utility.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/pcx_writer.h"

namespace {

struct Decoded {
  bool ok;
  int32_t width, height;
  std::vector<uint16_t> pixels;
};

// Loads path and copies the pixels out. *pixels starts non-null so a failure must clear it.
Decoded Load(const std::string& path, int depth) {
  // A decoder that leaves p alone still returns this address: ok is then true with pixels empty,
  // which fails the tests of bad files and those of good ones alike.
  static unsigned char marker;
  unsigned char* p = &marker;
  Decoded d{};
  {
    // The image is destroyed at the end of this block, before the pixels are read, so the buffer
    // must outlive it; the caller frees it.
    ImageKQ img(KQString(path.c_str()), static_cast<kq_img_depth>(depth), &p);
    d.width = img.Width;
    d.height = img.Height;
  }
  d.ok = p != nullptr;
  // The marker is static storage and must not reach operator delete.
  if (p && p != &marker) {
    const uint16_t* px = reinterpret_cast<const uint16_t*>(p);
    d.pixels.assign(px, px + static_cast<size_t>(d.width) * d.height);
    ::operator delete(p);
  }
  return d;
}

// Drops the low bits of each channel without rounding. For 255, 128, 8 the 5-6-5 parts are 31 <<
// 11, 32 << 5 and 1, giving 0xFC01; in 5-5-5 they are 31 << 10, 16 << 5 and 1, giving 0x7E01, and
// the top bit stays clear.
uint16_t Pack(const uint8_t* rgb, int depth) {
  if (depth == KQ_DEPTH_565) return static_cast<uint16_t>((rgb[0] >> 3) << 11 | (rgb[1] >> 2) << 5 | rgb[2] >> 3);
  return static_cast<uint16_t>((rgb[0] >> 3) << 10 | (rgb[1] >> 3) << 5 | rgb[2] >> 3);
}

// The multipliers are odd, so each channel takes all 256 byte values once, in a different order
// per channel. Entry 1 is 60, 114, 226; a wrong index or swapped channels therefore tend to show.
std::vector<uint8_t> TestPalette() {
  std::vector<uint8_t> pal(768);
  for (int i = 0; i < 256; i++) {
    pal[3 * i] = static_cast<uint8_t>(i * 53 + 7);
    pal[3 * i + 1] = static_cast<uint8_t>(i * 101 + 13);
    pal[3 * i + 2] = static_cast<uint8_t>(i * 197 + 29);
  }
  return pal;
}

// Index of pixel number n: runs of runLen equal pixels, covering values from 0xC0 up too.
uint8_t PatternAt(int n, int runLen, int colours) { return static_cast<uint8_t>(((n / runLen) * 37 + n / 3) & (colours - 1)); }

// The table fills this by position: {8, 1, 5, 2, 2, true, Bpl(9)} is a 5 x 2 run-length coded
// picture with 9 bytes per line, four more than its pixels need.
struct Kind {
  int bits, planes, width, height, runLen;
  bool rle;
  support::PcxOptions options;
};

// Writes the picture a kind describes and returns the expected pixels for depth.
std::string WriteKind(const support::TempDir& dir, const Kind& k, int depth, std::vector<uint16_t>* expected) {
  std::vector<uint8_t> pal = TestPalette();
  int n = k.width * k.height;
  std::string file;
  expected->clear();
  if (k.planes == 3) {
    std::vector<uint8_t> rgb(static_cast<size_t>(n) * 3);
    // Here i / 3 is the pixel and i % 3 the channel. The XOR with 0x00, 0x55 or 0xAA makes the
    // three channels of a pixel differ, so planes read in the wrong order change the colour.
    for (int i = 0; i < n * 3; i++) rgb[i] = PatternAt(i / 3, k.runLen, 256) ^ static_cast<uint8_t>((i % 3) * 0x55);
    for (int i = 0; i < n; i++) expected->push_back(Pack(&rgb[3 * i], depth));
    file = support::MakePcxRgb(k.width, k.height, rgb, k.rle, k.options);
  } else {
    // One bit in each of 4 planes gives 16 colours, 8 bits in one plane 256. The count is a power
    // of two, which PatternAt relies on when it masks with colours - 1.
    int colours = 1 << (k.bits * k.planes);
    std::vector<uint8_t> idx(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
      idx[i] = PatternAt(i, k.runLen, colours);
      expected->push_back(Pack(&pal[3 * idx[i]], depth));
    }
    file = support::MakePcxIndexed(k.width, k.height, k.bits, k.planes, idx, pal, k.rle, k.options);
  }
  // The name is the same for every kind, so a picture has to be loaded before the next one is
  // written.
  return dir.Write("p.pcx", file);
}

support::PcxOptions Bpl(int bytesPerLine) {
  support::PcxOptions o;
  o.bytesPerLine = bytesPerLine;
  return o;
}
support::PcxOptions Origin(int x, int y) {
  support::PcxOptions o;
  o.xMin = x;
  o.yMin = y;
  return o;
}
// Callers pass exactly the bytes a line needs, such as 2 for 16 pixels of 1 bit: padding between
// the lines could break up a run.
support::PcxOptions Crossing(int bytesPerLine) {
  support::PcxOptions o = Bpl(bytesPerLine);
  o.runsCrossLines = true;
  return o;
}

TEST(ImageKQ, DecodesEveryKindToBothLayouts) {
  // Some widths end inside a byte: 13 pixels of 1 bit take 2 bytes with 3 bits unused, and these
  // must not turn into pixels. Bpl(3) on 3 pixels of 4 bits adds a whole spare byte to skip.
  const Kind kinds[] = {
      {8, 1, 5, 3, 1, true, {}},     {8, 1, 5, 3, 1, false, {}},   {8, 1, 5, 2, 2, true, Bpl(9)},
      {8, 1, 130, 2, 70, true, {}},  {8, 1, 4, 3, 1, true, Origin(3, 7)},
      {8, 3, 3, 2, 1, true, {}},     {8, 3, 3, 2, 1, false, {}},   {8, 3, 100, 2, 80, true, {}},
      {1, 1, 13, 3, 1, true, {}},    {1, 1, 13, 3, 1, false, {}},  {1, 1, 80, 2, 40, true, {}},
      {2, 1, 5, 2, 1, true, {}},     {2, 1, 5, 2, 1, false, {}},   {4, 1, 3, 3, 1, true, {}},
      {4, 1, 3, 3, 1, false, Bpl(3)}, {1, 2, 11, 2, 1, true, {}},  {1, 3, 11, 2, 1, false, {}},
      {1, 4, 11, 3, 1, true, {}},    {1, 4, 11, 3, 1, false, {}},
      // Runs that go on past the end of a line into the next one.
      {8, 1, 5, 4, 7, true, Crossing(5)}, {8, 3, 3, 3, 5, true, Crossing(3)},
      {4, 1, 4, 4, 9, true, Crossing(2)}, {1, 4, 16, 3, 20, true, Crossing(2)},
  };
  support::TempDir dir;
  for (const Kind& k : kinds) {
    for (int depth : {KQ_DEPTH_555, KQ_DEPTH_565}) {
      SCOPED_TRACE(testing::Message() << k.bits << "x" << k.planes << " " << k.width << "x" << k.height
                                      << (k.rle ? " rle" : " raw") << " depth " << depth);
      std::vector<uint16_t> expected;
      Decoded d = Load(WriteKind(dir, k, depth, &expected), depth);
      ASSERT_TRUE(d.ok);
      EXPECT_EQ(d.width, k.width);
      EXPECT_EQ(d.height, k.height);
      EXPECT_EQ(d.pixels, expected);
    }
  }
}

TEST(ImageKQ, PacksChannelsIntoEachLayout) {
  // 5-6-5 keeps one more green bit than 5-5-5: green 4 and 7 show only there.
  const std::vector<uint8_t> rgb = {255, 128, 8, 8, 4, 248, 7, 7, 7};
  support::TempDir dir;
  std::string path = dir.Write("c.pcx", support::MakePcxRgb(3, 1, rgb));
  // Literal values keep this check independent of Pack. The second pixel, 8, 4, 248, is 0x0400 + 0
  // + 0x1F in 5-5-5 and 0x0800 + 0x20 + 0x1F in 5-6-5.
  EXPECT_EQ(Load(path, KQ_DEPTH_555).pixels, (std::vector<uint16_t>{0x7E01, 0x041F, 0x0000}));
  EXPECT_EQ(Load(path, KQ_DEPTH_565).pixels, (std::vector<uint16_t>{0xFC01, 0x083F, 0x0020}));
}

// An 8-bit file of the given size whose pixel data is exactly body.
std::string EightBit(int width, int height, const std::string& body) {
  std::vector<uint8_t> idx(static_cast<size_t>(width) * height, 0);
  std::string file = support::MakePcxIndexed(width, height, 8, 1, idx, TestPalette(), true, Bpl(width));
  // Keeps the 128-byte header and the last 769 bytes, a marker and 256 RGB triples, and puts body
  // in place of the coded zeros.
  return file.substr(0, 128) + body + file.substr(file.size() - 769);
}

// A byte with both top bits set holds a count in its low six bits, and the value follows. 0xCF
// 0x09 is 15 nines, filling 5 x 3; 0xCA 0x03 is 10 threes, of which 8 fit. A count of 0 still uses
// up its value byte.
TEST(ImageKQ, RunBoundaries) {
  const std::vector<uint8_t> pal = TestPalette();
  struct Case {
    const char* name;
    int width, height;
    std::string body;
    std::vector<int> indices;
  } cases[] = {
      {"one run across every line", 5, 3, "\xCF\x09", std::vector<int>(15, 9)},
      {"run longer than the picture", 4, 2, "\xCA\x03", std::vector<int>(8, 3)},
      {"zero-length runs emit nothing", 4, 1, std::string("\xC0\x05\xC2\x01\xC0\x07\x02\xC1\x03", 9), {1, 1, 2, 3}},
      {"zero-length run at a line end", 2, 2, std::string("\x01\x02\xC0\x09\x03\x04", 6), {1, 2, 3, 4}},
  };
  support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = Load(dir.Write("r.pcx", EightBit(c.width, c.height, c.body)), KQ_DEPTH_565);
    ASSERT_TRUE(d.ok);
    std::vector<uint16_t> expected;
    for (int i : c.indices) expected.push_back(Pack(&pal[3 * i], KQ_DEPTH_565));
    EXPECT_EQ(d.pixels, expected);
  }
  // The writer really coded the crossing case as one pair.
  std::vector<uint8_t> solid(15, 9);
  support::PcxOptions o = Crossing(5);
  // One count and one value cover all 15 pixels; a run stopped at each line end would need three
  // pairs, 6 bytes.
  EXPECT_EQ(support::MakePcxIndexed(5, 3, 8, 1, solid, pal, true, o).size(), 128u + 2 + 769);
}

TEST(ImageKQ, MalformedFilesGiveNoPixels) {
  const std::vector<uint8_t> pal = TestPalette();
  const std::vector<uint8_t> idx(15, 200);
  const std::string eight = support::MakePcxIndexed(5, 3, 8, 1, idx, pal);  // RLE, palette at the end
  const std::string four = support::MakePcxIndexed(5, 3, 4, 1, std::vector<uint8_t>(15, 3), pal, false);
  // Both helpers take the file by value, so the base files stay intact for the cases that follow.
  auto patch = [](std::string f, size_t at, int v) { return f.replace(at, 1, 1, static_cast<char>(v)); };
  // Header fields used below, by offset: 4 Xmin, 6 Ymin, 8 Xmax, 10 Ymax, 66 bytes per line.
  auto patch16 = [](std::string f, std::vector<std::pair<size_t, int>> fields) {
    for (auto [at, v] : fields) support::PutLe16(f, at, v);
    return f;
  };
  auto kind = [&](int bits, int planes) { return patch(patch(four, 3, bits), 65, planes); };
  const std::string eightBody = eight.substr(128, eight.size() - 128 - 769);
  // The size is max - min + 1, so Xmax 8192 means 8193. With min 65535 and max 0, 16-bit
  // arithmetic would wrap to a plausible 2.
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"empty", ""},
      {"header cut short", eight.substr(0, 127)},
      {"header only", eight.substr(0, 128)},
      {"manufacturer", patch(eight, 0, 0x0B)},
      {"encoding 2", patch(eight, 2, 2)},
      {"encoding 255", patch(four, 2, 255)},
      {"8 bits 2 planes", kind(8, 2)},
      {"8 bits 4 planes", kind(8, 4)},
      {"4 bits 2 planes", kind(4, 2)},
      {"2 bits 2 planes", kind(2, 2)},
      {"1 bit 5 planes", kind(1, 5)},
      {"3 bits", kind(3, 1)},
      {"16 bits", kind(16, 1)},
      {"0 bits", kind(0, 1)},
      {"0 planes", kind(1, 0)},
      {"Xmax below Xmin", patch16(four, {{4, 5}, {8, 4}})},
      {"Ymax below Ymin", patch16(four, {{6, 5}, {10, 4}})},
      {"Xmin 65535, Xmax 0", patch16(four, {{4, 0xFFFF}, {8, 0}})},
      {"Ymin 65535, Ymax 0", patch16(four, {{6, 0xFFFF}, {10, 0}})},
      {"width 8193", patch16(four, {{8, 8192}, {66, 8192}})},
      {"height 8193", patch16(four, {{10, 8192}})},
      {"8192 x 8192 claimed by a small file", patch16(eight, {{8, 8191}, {10, 8191}, {66, 8192}})},
      {"bytes per line short, 8 bits", patch16(eight, {{66, 4}})},
      {"bytes per line short, 4 bits", patch16(four, {{66, 2}})},
      {"bytes per line 0", patch16(four, {{66, 0}})},
      {"raw data ends early", four.substr(0, four.size() - 1)},
      {"RLE data ends early", eight.substr(0, 128) + eightBody.substr(0, eightBody.size() - 1) + eight.substr(eight.size() - 769)},
      {"RLE count without its value", eight.substr(0, 128) + eightBody.substr(0, eightBody.size() - 2) + eight.substr(eight.size() - 769)},
      {"RLE data of zero-length runs only", EightBit(4, 1, std::string("\xC0\x01\xC0\x02\xC0\x03\xC0\x04", 8))},
      {"8-bit without the palette marker", patch(eight, eight.size() - 769, 0x0B)},
      {"8-bit shorter than a palette", eight.substr(0, 128 + 768)},
  };
  support::TempDir dir;
  for (const Case& c : cases) {
    for (int depth : {KQ_DEPTH_555, KQ_DEPTH_565}) {
      SCOPED_TRACE(c.name);
      Decoded d = Load(dir.Write("bad.pcx", c.file), depth);
      EXPECT_FALSE(d.ok);
      EXPECT_EQ(d.width, 0);
      EXPECT_EQ(d.height, 0);
    }
  }
  // The untouched files decode, so each case fails for its own fault.
  EXPECT_TRUE(Load(dir.Write("eight.pcx", eight), KQ_DEPTH_555).ok);
  EXPECT_TRUE(Load(dir.Write("four.pcx", four), KQ_DEPTH_555).ok);
  // These depths run on eight.pcx, just shown to decode, so only the depth can be the cause of the
  // refusal.
  for (int depth : {0, 8, 15, 18, 24, 32}) {
    SCOPED_TRACE(depth);
    EXPECT_FALSE(Load(dir.Path("eight.pcx"), depth).ok);
  }
  EXPECT_FALSE(Load(dir.Path("missing.pcx"), KQ_DEPTH_565).ok);
}

}  // namespace
