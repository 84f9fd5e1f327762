/*
 * Writes WATER descriptions and pictures into a temporary folder, loads them through
 * AnimatedTexture and inspects the resulting WaterTexture. Description builds the text from
 * defaults with a few values replaced, Picture makes the image, and the fixture's Load stores the
 * text and loads it. The checks cover how values are rescaled by the width, how the picture is
 * found, converted and copied, which input is refused, and what freeing leaves behind. A picture
 * must be written before a load that is meant to succeed, because the description refers to it by
 * name.
 */
#include <fluxpaint/animated_texture.h>
#include <fluxpaint/water_texture.h>
#include <platform/utility.h>

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/pcx_writer.h"

namespace {

// A WATER description from named values; every name has a default.
std::string Description(std::map<std::string, std::string> v = {}) {
  std::map<std::string, std::string> d = {
      {"Speed", "40"},     {"Mode", "1"},         {"Width", "64"},          {"Height", "32"},
      {"ScrollX", "0"},    {"ScrollY", "0"},      {"Picture", "pic.bmp"},   {"PointShape", "1"},
      {"PointFreq", "3"},  {"PointAmp", "100"},   {"PointCount", "0"},      {"Points", ""},
      {"FigureSize", "8"}, {"FigureFreq", "4"},   {"FigureAmp", "90"},      {"FigureCount", "0"},
      {"Figures", ""},     {"DropShape", "2"},    {"DropCount", "1"},       {"DropHeight", "70"},
  };
  // A name missing from the defaults is added to the map but never printed, so a misspelt key
  // leaves the description unchanged.
  for (auto& [k, value] : v) d[k] = value;
  // The order of the pieces is the order in which the reader expects the values. Points and
  // Figures are pasted in as they are, so their text has to bring its own final newline.
  return "[ATEXTURE FILE]\nWATER\nSpeed " + d["Speed"] + "\nMode " + d["Mode"] + "\nWidth " + d["Width"] +
         "\nHeight " + d["Height"] + "\nScrollX " + d["ScrollX"] + "\nScrollY " + d["ScrollY"] + "\nPicture " +
         d["Picture"] + "\nPointShape " + d["PointShape"] + "\nPointFrequency " + d["PointFreq"] +
         "\nPointAmplitude " + d["PointAmp"] + "\nPointCount " + d["PointCount"] + "\n" + d["Points"] +
         "FigureSize " + d["FigureSize"] + "\nFigureFrequency " + d["FigureFreq"] + "\nFigureAmplitude " +
         d["FigureAmp"] + "\nFigureCount " + d["FigureCount"] + "\n" + d["Figures"] + "DropShape " + d["DropShape"] +
         "\nDropCount " + d["DropCount"] + "\nDropHeight " + d["DropHeight"] + "\n";
}

// A picture of distinct colours, or of one colour.
std::string Picture(int w, int h, int r = -1, int g = 0, int b = 0) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    // A negative r selects the pattern, in which each channel keeps the low byte of its product:
    // pixel 1, at i = 3, becomes 21, 1, 39.
    rgb[i] = static_cast<uint8_t>(r >= 0 ? r : i * 7);
    rgb[i + 1] = static_cast<uint8_t>(r >= 0 ? g : i / 3);
    rgb[i + 2] = static_cast<uint8_t>(r >= 0 ? b : i * 13);
  }
  return support::MakePcxRgb(w, h, rgb);
}

// The folder is declared before the working directory that is initialized from it; swapping the
// two would use dir before it is constructed.
class WaterLoad : public testing::Test {
 protected:
  void SetUp() override { InitAnimatedTextures(565); }
  // The cast is valid only while a WATER description is loaded. Another Load may replace the
  // child, so tests ask again instead of keeping the pointer.
  WaterTexture* Water() { return static_cast<WaterTexture*>(tex.GetChild()); }
  bool Load(const std::string& description, long depth = 16, long format = 565) {
    return tex.Load(dir.Write("water.txt", description).c_str(), depth, format) == 1;
  }
  // What the image loader gives for a picture file in the folder.
  std::vector<uint16_t> Decoded(const char* name, kq_img_depth depth = KQ_DEPTH_565) {
    unsigned char* px = nullptr;
    ImageKQ image(KQString(name), depth, &px);
    std::vector<uint16_t> out;
    // The loader hands its buffer over through px, and it is released here after copying. A null
    // px gives an empty vector.
    if (px) out.assign(reinterpret_cast<uint16_t*>(px), reinterpret_cast<uint16_t*>(px) + image.Width * image.Height);
    ::operator delete(px);
    return out;
  }
  support::TempDir dir;
  support::ScopedCwd cwd{dir.Root()};
  AnimatedTexture tex;
};

TEST_F(WaterLoad, ReadsTheBodyAndRescalesByTheWidth) {
  dir.Write("pic.PCX", Picture(128, 128));
  ASSERT_TRUE(Load(Description({{"Speed", "99"}, {"Width", "128"}, {"Height", "128"}, {"ScrollX", "-5"},
                                {"ScrollY", "9"}, {"PointCount", "2"},
                                {"Points", "Point x = 255 y = 128\nPoint\n x\n =\n -5 y = 70000\n"},
                                {"FigureSize", "40"}, {"FigureCount", "1"},
                                {"Figures", "Fig x = 10 y = 21 kind = -3\n"}})));
  EXPECT_EQ(tex.GetType(), ATEX_WATER);
  EXPECT_EQ(tex.GetWidth(), 128);
  EXPECT_EQ(tex.GetHeight(), 128);
  // Speed is turned round: a written 99 reads back as 0, and the next test gets 99 from a written
  // 0.
  EXPECT_EQ(tex.GetSpeed(), 0);
  WaterTexture* w = Water();
  EXPECT_TRUE(w->DisplaceMode);
  // Positions, sizes and scroll steps are scaled by Width / 256, here one half, and truncated
  // towards zero: -5 becomes -2, not -3.
  EXPECT_EQ(w->ScrollStepX, -2);
  EXPECT_EQ(w->ScrollStepY, 4);
  ASSERT_EQ(w->PointCount, 2);
  EXPECT_EQ(w->Points[0].X, 127);
  EXPECT_EQ(w->Points[0].Y, 64);
  EXPECT_EQ(w->Points[1].X, -2);
  // Scaling comes before the cut to 16 bits: 70000 / 2 = 35000 is stored as -30536. Cutting first
  // would give 4464 / 2 = 2232.
  EXPECT_EQ(w->Points[1].Y, static_cast<int16_t>(35000));  // the low 16 bits
  EXPECT_EQ(w->FigureSize, 20);
  ASSERT_EQ(w->FigureCount, 1);
  EXPECT_EQ(w->Figures[0].X, 5);
  EXPECT_EQ(w->Figures[0].Y, 10);
  EXPECT_EQ(w->Figures[0].Kind, -3);
  // Shapes, frequencies, amplitudes and drops are kept as written.
  EXPECT_EQ(w->PointShape, 1);
  EXPECT_EQ(w->PointFrequency, 3);
  EXPECT_EQ(w->PointAmplitude, 100);
  EXPECT_EQ(w->FigureFrequency, 4);
  EXPECT_EQ(w->FigureAmplitude, 90);
  EXPECT_EQ(w->DropShape, 2);
  EXPECT_EQ(w->DropCount, 1);
  EXPECT_EQ(w->DropHeight, 70);
  // The load also builds the table for the width: this is the same entry that the drawing test
  // expects for 128.
  EXPECT_EQ(w->DefTable[32], 510);
  EXPECT_FALSE(w->Swap);
  EXPECT_EQ(w->PointPhase, 0);
  EXPECT_EQ(w->ScrollX, 0);
}

TEST_F(WaterLoad, RescalingFollowsTheWidth) {
  struct Case {
    int width, written, stored;
  } cases[] = {{256, -7, -7}, {64, -7, -1}, {32, 200, 25}, {1, 255, 0}};
  // The divisor is 256 / width: -7 / 4 truncates to -1 where a right shift would give -2, 200 / 8
  // is 25, and 255 / 256 vanishes to 0.
  for (Case c : cases) {
    dir.Write("pic.PCX", Picture(c.width, 4));
    ASSERT_TRUE(Load(Description({{"Width", std::to_string(c.width)}, {"Height", "4"},
                                  {"ScrollX", std::to_string(c.written)}, {"Speed", "0"}})))
        << c.width;
    EXPECT_EQ(Water()->ScrollStepX, c.stored) << c.width;
    EXPECT_EQ(tex.GetSpeed(), 99);
  }
}

TEST_F(WaterLoad, PictureNamesEndInPCX) {
  struct Case {
    const char* written;
    const char* file;
  } cases[] = {{"stones.bmp", "stones.PCX"}, {"stones.pcx", "stones.PCX"}, {"stonesbmp", "stonesPCX"},
               {"abc", "PCX"},               {"ab", "CX"},                 {"a", "X"}};
  // The last three characters are replaced whether or not a dot precedes them. A shorter name
  // takes as many letters from the end of PCX as it has itself, so ab becomes CX.
  for (Case c : cases) {
    dir.Write(c.file, Picture(64, 32));
    EXPECT_TRUE(Load(Description({{"Picture", c.written}}))) << c.written;
    // With the file gone the same description must fail, which shows that the first load really
    // read this file.
    std::remove(c.file);
    EXPECT_FALSE(Load(Description({{"Picture", c.written}}))) << c.written << " loads without " << c.file;
  }
}

TEST_F(WaterLoad, ThePictureComesInTheAskedLayout) {
  dir.Write("pic.PCX", Picture(64, 32, 255, 0, 0));
  struct Case {
    long depth, format;
    uint16_t red;
  } cases[] = {{16, 555, 0x7C00}, {16, 565, 0xF800}, {32, 555, 0xF800}, {15, 555, 0xF800}};
  // Only depth 16 together with format 555 gives the 5-5-5 layout with red at 0x7C00. The other
  // pairs tried, even depth 15 with 555, give 5-6-5.
  for (Case c : cases) {
    ASSERT_TRUE(Load(Description(), c.depth, c.format));
    EXPECT_EQ(Water()->Picture[0], c.red) << c.depth << " " << c.format;
    EXPECT_EQ(Water()->Picture[64 * 32 - 1], c.red);
  }
}

// Displacement copies Width x Height pixels, slope mode a 128 x 128 table whatever the size;
// both linearly from the start of what was decoded, and what the picture lacks stays zero.
TEST_F(WaterLoad, PictureIsCopiedLinearlyAndPaddedWithZero) {
  struct Case {
    const char* mode;
    int pw, ph;
    size_t texels;
  } cases[] = {{"1", 64, 32, 64 * 32}, {"1", 128, 64, 64 * 32}, {"1", 16, 16, 64 * 32},
               {"0", 128, 128, 128 * 128}, {"2", 64, 64, 128 * 128}, {"7", 256, 100, 128 * 128}};
  // Rows are not matched up. A 16 x 16 picture fills just the first 256 of 2048 texels, four rows
  // of a surface 64 wide, and the other 1792 stay zero.
  for (Case c : cases) {
    dir.Write("pic.PCX", Picture(c.pw, c.ph));
    std::vector<uint16_t> decoded = Decoded("pic.PCX");
    ASSERT_EQ(decoded.size(), static_cast<size_t>(c.pw) * c.ph);
    ASSERT_TRUE(Load(Description({{"Mode", c.mode}})));
    EXPECT_EQ(Water()->DisplaceMode, std::string(c.mode) == "1");
    std::vector<uint16_t> picture(Water()->Picture, Water()->Picture + c.texels);
    // One resize covers both directions: it drops pixels past the table and pads a short picture
    // with zeros.
    decoded.resize(c.texels, 0);
    EXPECT_EQ(picture, decoded) << c.mode << " " << c.pw << "x" << c.ph;
  }
}

TEST_F(WaterLoad, CalmFirstFrameOfALoadedTextureIsThePicture) {
  dir.Write("pic.PCX", Picture(64, 32));
  // The default description has one drop, which would disturb the surface, so it is switched off.
  ASSERT_TRUE(Load(Description({{"DropCount", "0"}})));
  std::vector<uint16_t> frame(64 * 32);
  tex.Draw(frame.data());
  EXPECT_EQ(frame, Decoded("pic.PCX"));
}

TEST_F(WaterLoad, RejectsSizesOutsideTheFormat) {
  const char* sizes[][2] = {{"0", "32"},  {"3", "32"},    {"512", "32"},   {"-64", "32"}, {"64", "0"},
                            {"64", "48"}, {"64", "65536"}, {"64", "-32"}, {"2147483647", "1"}};
  dir.Write("pic.PCX", Picture(64, 32));
  for (auto& s : sizes) {
    EXPECT_FALSE(Load(Description({{"Width", s[0]}, {"Height", s[1]}}))) << s[0] << "x" << s[1];
    EXPECT_EQ(tex.GetType(), ATEX_NONE);
    EXPECT_EQ(tex.GetChild(), nullptr);
  }
  // The largest accepted values: width 256 and height 32768, each paired with 1. The 64 x 32
  // picture need not match, as a smaller one is padded.
  EXPECT_TRUE(Load(Description({{"Width", "256"}, {"Height", "1"}})));
  EXPECT_TRUE(Load(Description({{"Width", "1"}, {"Height", "32768"}})));
}

TEST_F(WaterLoad, RejectsAMissingOrUnreadablePicture) {
  // No picture has been written yet, so this is the missing-file case; the next load finds a file
  // that is not an image.
  EXPECT_FALSE(Load(Description()));
  dir.Write("pic.PCX", "this is not a picture");
  EXPECT_FALSE(Load(Description()));
  EXPECT_EQ(tex.GetType(), ATEX_NONE);
}

// Cut anywhere before the last number, or with a word where a number belongs, a description
// does not load.
TEST_F(WaterLoad, RejectsADescriptionThatEndsOrLacksANumber) {
  dir.Write("pic.PCX", Picture(64, 32));
  const std::string full = Description({{"PointCount", "1"}, {"Points", "P x = 3 y = 4\n"}, {"FigureCount", "1"},
                                        {"Figures", "F x = 1 y = 2 kind = 0\n"}});
  ASSERT_TRUE(Load(full));
  size_t bodyStart = full.find("Speed");
  // The loop stops before the final newline, because cutting only that leaves the last number
  // whole and the description valid.
  for (size_t cut = bodyStart; cut < full.size() - 1; cut++) {
    // Cuts are made only at blanks and newlines. Inside a number the shorter rest could still be
    // valid, such as 7 out of 70.
    if (full[cut] != ' ' && full[cut] != '\n') continue;
    EXPECT_FALSE(Load(full.substr(0, cut))) << "cut after: " << full.substr(0, cut);
  }
  for (const char* name : {"Speed", "Width", "ScrollY", "PointCount", "FigureSize", "DropHeight"})
    EXPECT_FALSE(Load(Description({{name, "x"}}))) << name;
  EXPECT_FALSE(Load(Description({{"PointCount", "1"}, {"Points", "P x = 3 y = y\n"}})));
}

TEST_F(WaterLoad, CountsAreCheckedAgainstTheRestOfTheFile) {
  dir.Write("pic.PCX", Picture(64, 32));
  // The text holds five entries, so 6 is the smallest count that asks for too many. 2147483647
  // still fits a 32-bit int, so it is refused as a count and not as a number.
  for (const char* count : {"1000000000", "2147483647", "6"}) {
    EXPECT_FALSE(Load(Description({{"PointCount", count}, {"Points", "=1=1 =1=1 =1=1 =1=1 =1=1\n"}}))) << count;
    EXPECT_FALSE(Load(Description({{"FigureCount", count}, {"Figures", "=1=1=1 =1=1=1 =1=1=1 =1=1=1 =1=1=1\n"}})))
        << count;
  }
  // Zero and negative counts read no entries: the next label follows at once.
  for (const char* count : {"0", "-4"}) {
    ASSERT_TRUE(Load(Description({{"PointCount", count}, {"FigureCount", count}}))) << count;
    EXPECT_EQ(Water()->Points, nullptr);
    EXPECT_EQ(Water()->Figures, nullptr);
    // The written 8 is divided by 4 for width 64. Reading it correctly shows that the reader
    // stayed in step after the empty point list, as DropHeight does after the figures.
    EXPECT_EQ(Water()->FigureSize, 2);
    EXPECT_EQ(Water()->DropHeight, 70);
  }
}

TEST_F(WaterLoad, FreeReleasesEveryBufferAndIsSafeTwice) {
  dir.Write("pic.PCX", Picture(64, 32));
  ASSERT_TRUE(Load(Description({{"PointCount", "1"}, {"Points", "=1=1\n"}, {"FigureCount", "1"},
                                {"Figures", "=1=1=1\n"}})));
  WaterTexture* w = Water();
  WaterTexture copy;
  // Plain assignment copies the pointers only. The copy still holds them when it leaves scope
  // after the buffers are gone, so a destructor that released buffers would free them twice.
  copy = *w;  // shares every buffer
  EXPECT_EQ(copy.HeightA, w->HeightA);
  EXPECT_EQ(copy.Picture, w->Picture);
  w->Free();
  EXPECT_EQ(w->HeightA, nullptr);
  EXPECT_EQ(w->HeightB, nullptr);
  EXPECT_EQ(w->Picture, nullptr);
  EXPECT_EQ(w->Points, nullptr);
  EXPECT_EQ(w->Figures, nullptr);
  w->Free();
  // The texture has to cope with a child whose buffers were already released, and w is not used
  // after this call.
  tex.Free();
  EXPECT_EQ(tex.GetType(), ATEX_NONE);
}

}  // namespace
