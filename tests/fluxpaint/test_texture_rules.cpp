// What a texture holding an effect keeps when a later Load fails.
#include <fluxpaint/animated_texture.h>

#include <gtest/gtest.h>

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

}  // namespace
