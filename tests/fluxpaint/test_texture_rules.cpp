// What a texture holding an effect keeps when a later Load fails.
#include <fluxpaint/animated_texture.h>
#include <fluxpaint/water_texture.h>
#include <platform/value_types.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/pcx_writer.h"

namespace {

class TextureRules : public testing::Test {
 protected:
  void SetUp() override {
    InitAnimatedTextures(565);
    std::vector<uint8_t> rgb(16 * 8 * 3);
    for (size_t i = 0; i < rgb.size(); i++) rgb[i] = static_cast<uint8_t>(i * 5);
    dir.Write("pic.PCX", support::MakePcxRgb(16, 8, rgb));
    // A calm 16 x 8 surface in displacement mode: every frame is the picture.
    water = dir.Write("water.txt",
                      "[ATEXTURE FILE] WATER Speed 40 Mode 1 Width 16 Height 8 ScrollX 0 ScrollY 0 Picture pic.bmp "
                      "PointShape 1 PointFrequency 0 PointAmplitude 0 PointCount 0 FigureSize 0 FigureFrequency 0 "
                      "FigureAmplitude 0 FigureCount 0 DropShape 1 DropCount 0 DropHeight 0\n");
  }
  std::vector<unsigned short> Frame(AnimatedTexture& t) {
    std::vector<unsigned short> px(16 * 8, 0xBEEF);
    t.Draw(px.data());
    return px;
  }
  support::TempDir dir;
  support::ScopedCwd cwd{dir.Root()};
  std::string water;
};

// A description that does not open changes nothing: the water effect still draws its frames.
TEST_F(TextureRules, AMissingFileLeavesTheWaterDrawing) {
  AnimatedTexture t;
  ASSERT_EQ(t.Load(water.c_str(), 16, 565), 1);
  const std::vector<unsigned short> first = Frame(t);
  ASSERT_NE(first, std::vector<unsigned short>(16 * 8, 0xBEEF));
  void* child = t.GetChild();
  EXPECT_EQ(t.Load(dir.Path("missing.txt").c_str(), 16, 555), 0);
  EXPECT_EQ(t.GetType(), 0);
  EXPECT_EQ(t.GetChild(), child);
  EXPECT_EQ(t.GetWidth(), 16);
  EXPECT_EQ(t.Format, 565);
  EXPECT_EQ(Frame(t), first);
}

// A wrong header releases the effect the texture held: it is empty afterwards and draws nothing.
TEST_F(TextureRules, AWrongHeaderEmptiesATextureThatHeldAnEffect) {
  for (const char* header : {"[ATEXTURE FILES] WATER", "[atexture FILE] WATER", "[ATEXTURE FILE] CLOUD"}) {
    SCOPED_TRACE(header);
    AnimatedTexture t;
    ASSERT_EQ(t.Load(water.c_str(), 16, 565), 1);
    EXPECT_EQ(t.Load(dir.Write("bad.txt", header).c_str(), 16, 565), 0);
    EXPECT_EQ(t.GetType(), 255);
    EXPECT_EQ(t.GetChild(), nullptr);
    EXPECT_EQ(t.GetWidth(), 0);
    EXPECT_EQ(Frame(t), std::vector<unsigned short>(16 * 8, 0xBEEF));
  }
}

// Labels of any length are skipped whole where the size is read without loading.
TEST_F(TextureRules, DimensionsBehindLabelsLongerThanATokenBuffer) {
  const std::string label(300, 'l');
  struct Case {
    std::string text;
    long width, height;
  } cases[] = {
      {"[ATEXTURE FILE] WATER " + label + " 40 " + label + " 1 " + label + " 64 " + label + " 32", 64, 32},
      {"[ATEXTURE FILE] PAL " + label + " 40 " + label + " 128 " + label + " 16", 128, 16},
  };
  for (const Case& c : cases) {
    PT2D size;
    long depth = 0;
    ASSERT_EQ(ATexGetDimension(dir.Write("d.txt", c.text).c_str(), &size, &depth), 1);
    EXPECT_EQ(size.x, c.width);
    EXPECT_EQ(size.y, c.height);
    EXPECT_EQ(depth, 16);
  }
}

// The text before the separator is kept in the token buffer up to its 255 characters and a zero.
TEST_F(TextureRules, SeparatorTextIsKeptUpTo255Characters) {
  for (size_t length : {254u, 255u, 256u, 1000u}) {
    SCOPED_TRACE(length);
    support::MemoryStream s(std::string(length, 'a') + "=7");
    unsigned char buffer[257];
    std::memset(buffer, 0xEE, sizeof buffer);
    WaterTexture w{};
    w.WaitSeparator(s.file, buffer, '=');
    const size_t kept = length < 255 ? length : 255;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), std::string(kept, 'a'));
    EXPECT_EQ(buffer[256], 0xEE) << "nothing past the 256 bytes";
    EXPECT_EQ(s.Rest(), "7");
  }
}

// Header words longer than a token buffer are read whole and refused.
TEST_F(TextureRules, OverlongHeaderWordsAreRefused) {
  const std::string word(300, 'W');
  for (const std::string& text : {word + " FILE] WATER", "[ATEXTURE " + word + " WATER", "[ATEXTURE FILE] " + word}) {
    AnimatedTexture t;
    EXPECT_EQ(t.Load(dir.Write("long.txt", text).c_str(), 16, 565), 0);
    EXPECT_EQ(t.GetType(), 255);
    // The size query fails too: at a wrong first or second word, or, as it does not check the
    // type word, where the description ends before the size.
    PT2D size;
    long depth = 0;
    EXPECT_EQ(ATexGetDimension(dir.Path("long.txt").c_str(), &size, &depth), 0);
  }
}

// Saturation and what the readers leave: -21474836470 is below the 32-bit range however its
// digits are gathered; after "inf" or "nan" the next character stays in the stream.
TEST_F(TextureRules, NumberReadersSaturateAndLeaveWhatFollows) {
  struct IntCase {
    const char* text;
    int32_t value;
  } ints[] = {{"-21474836470", INT32_MIN}, {"-2147483647", -2147483647}, {"21474836470", INT32_MAX}};
  for (const IntCase& c : ints) {
    support::MemoryStream s(c.text);
    int32_t v = 0;
    ASSERT_TRUE(ReadInt(s.file, &v)) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  const struct {
    const char* text;
    float value;
  } reals[] = {{"infx", INFINITY}, {"-Infinity,", -INFINITY}, {"+inf ", INFINITY}, {"-nan)", NAN}};
  for (const auto& c : reals) {
    support::MemoryStream s(c.text);
    float f = 0;
    ASSERT_TRUE(ReadFloat(s.file, &f)) << c.text;
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(f)) << c.text;
    } else {
      EXPECT_EQ(f, c.value) << c.text;
    }
    EXPECT_EQ(s.Rest(), std::string(1, c.text[std::strlen(c.text) - 1])) << c.text;
  }
}

}  // namespace
