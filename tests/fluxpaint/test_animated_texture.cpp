#include <fluxpaint/animated_texture.h>
#include <platform/system.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "support/files.h"

namespace {

class AnimatedTextureTest : public testing::Test {
 protected:
  void SetUp() override { InitAnimatedTextures(565); }
  support::TempDir dir;
};

TEST(SharedTables, HoldSinesAndFifths) {
  ASSERT_EQ(InitAnimatedTextures(555), 1);
  EXPECT_EQ(PixelFormat, 555);
  EXPECT_FLOAT_EQ(SinTable[4096], 1.0f);
  EXPECT_EQ(SinTable[0], 0.0f);
  EXPECT_FLOAT_EQ(SinTable[12288], -1.0f);
  // 6.283185 is a little under 2 pi, so the last entry is slightly below zero, not above.
  EXPECT_LT(SinTable[16383], 0.0f);
  EXPECT_EQ(DivFiveTable[4], 0);
  EXPECT_EQ(DivFiveTable[5], 1);
  EXPECT_EQ(DivFiveTable[1279], 255);
  InitAnimatedTextures(565);
  EXPECT_EQ(PixelFormat, 565);
}

TEST(RandomSequence, FirstDrawsFromStateOne) {
  uint32_t saved = RandomState;
  RandomState = 1;
  EXPECT_EQ(NextRandom(), 41);
  EXPECT_EQ(NextRandom(), 18467);
  EXPECT_EQ(NextRandom(), 6334);
  EXPECT_EQ(NextRandom(), 26500);
  RandomState = saved;
}

TEST(TokenReaders, IntegersConsumeWhatPercentDConsumes) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
    const char* rest;
  } cases[] = {
      {"12abc", true, 12, "abc"},
      {"  \n\t-5 x", true, -5, " x"},
      {"+7", true, 7, ""},
      {"abc", false, 0, "abc"},
      {"-x", false, 0, "x"},
      {"", false, 0, ""},
      {"99999999999 1", true, INT32_MAX, " 1"},
      {"-99999999999", true, INT32_MIN, ""},
      {"2147483647", true, INT32_MAX, ""},
      {"-2147483648", true, INT32_MIN, ""},
  };
  for (const Case& c : cases) {
    support::MemoryStream s(c.text);
    int32_t v = 0;
    EXPECT_EQ(ReadInt(s.file, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(s.Rest(), c.rest) << c.text;
  }
}

// "inf", "infinity" and "nan" are read in any case as far as they match. A word that starts like
// one and then differs fails the read at the first letter that differs, which is put back, and
// leaves the value as it was; a whole word is read and what follows it stays.
TEST(TokenReaders, WordsThatStartLikeInfinityOrNanButDifferFail) {
  struct Case {
    const char* text;
    const char* rest;
  } failures[] = {{"nax", "x"}, {"inx", "x"}, {"infinite", "e"}, {"i 2", " 2"}, {"n", ""}};
  for (const Case& c : failures) {
    support::MemoryStream s(c.text);
    float v = 42.0f;
    EXPECT_FALSE(ReadFloat(s.file, &v)) << c.text;
    EXPECT_EQ(v, 42.0f) << c.text;
    EXPECT_EQ(s.Rest(), c.rest) << c.text;
  }
  struct Whole {
    const char* text;
    float sign;  // of the infinity; 0 for a NaN
    const char* rest;
  } wholes[] = {{"inf", 1, ""}, {"INFINITY", 1, ""}, {"-Inf;", -1, ";"}, {"infx", 1, "x"}, {"+nAn 3", 0, " 3"}};
  for (const Whole& c : wholes) {
    support::MemoryStream s(c.text);
    float v = 42.0f;
    ASSERT_TRUE(ReadFloat(s.file, &v)) << c.text;
    if (c.sign == 0) {
      EXPECT_TRUE(std::isnan(v)) << c.text;
    } else {
      EXPECT_EQ(v, c.sign * HUGE_VALF) << c.text;
    }
    EXPECT_EQ(s.Rest(), c.rest) << c.text;
  }
}

TEST(TokenReaders, RealsConsumeWhatPercentFConsumes) {
  struct Case {
    const char* text;
    bool ok;
    float value;
    const char* rest;
  } cases[] = {
      {"1.5", true, 1.5f, ""},
      {" -2.25e1x", true, -22.5f, "x"},
      {".5;", true, 0.5f, ";"},
      {"5.", true, 5.0f, ""},
      {"3e", true, 3.0f, ""},
      {"0.1", true, 0.1f, ""},
      {"abc", false, 0.0f, "abc"},
      {"-.", false, 0.0f, ""},
  };
  for (const Case& c : cases) {
    support::MemoryStream s(c.text);
    float v = 0;
    EXPECT_EQ(ReadFloat(s.file, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(s.Rest(), c.rest) << c.text;
  }
  support::MemoryStream big("1e999 nan");
  float v = 0;
  ASSERT_TRUE(ReadFloat(big.file, &v));
  EXPECT_TRUE(std::isinf(v));
  ASSERT_TRUE(ReadFloat(big.file, &v));
  EXPECT_TRUE(std::isnan(v));
}

TEST(TokenReaders, LongRealsKeepTheirValue) {
  // However long the text, the value is the one the whole text names (as strtof reads it).
  const std::string zeros(140, '0');
  const std::string threes(300, '3');
  const std::string texts[] = {
      zeros + "0.5",
      "1." + zeros + "e3",
      "0." + zeros + "1e141",
      "0." + threes,
      "-" + threes + "e-299",
      "1" + std::string(300, '0') + "e-300",
      "1" + std::string(300, '0'),
      "0." + std::string(200, '0') + "1e99999999999",
      "7e-99999999999",
  };
  for (const std::string& text : texts) {
    support::MemoryStream s(text + " next");
    float v = 0;
    ASSERT_TRUE(ReadFloat(s.file, &v)) << text;
    EXPECT_EQ(v, std::strtof(text.c_str(), nullptr)) << text;
    EXPECT_EQ(s.Rest(), " next") << text;
  }
}

TEST(TokenReaders, LongWordsAndSeparatorTextAreConsumedWholeAndStoredCut) {
  std::string longWord(300, 'w');
  support::MemoryStream s(longWord + " next " + std::string(400, 'x') + "= 12");
  char buffer[256];
  ASSERT_TRUE(ReadWord(s.file, buffer));
  EXPECT_EQ(std::strlen(buffer), 255u);
  ASSERT_TRUE(ReadWord(s.file, buffer));
  EXPECT_STREQ(buffer, "next");
  int32_t v = 0;
  ASSERT_TRUE(ReadSeparatedInt(s.file, buffer, &v));
  EXPECT_EQ(v, 12);
  EXPECT_FALSE(ReadWord(s.file, buffer));
}

TEST(TokenReaders, WaitSeparatorSkipsThroughTheEqualsSign) {
  support::MemoryStream s("Point = 12\nnext");
  unsigned char buffer[256];
  SkipToSeparator(s.file, buffer, '=');
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "Point ");
  int32_t v = 0;
  ASSERT_TRUE(ReadInt(s.file, &v));
  EXPECT_EQ(v, 12);
  // At the end of the stream it returns without waiting for a separator.
  SkipToSeparator(s.file, buffer, '=');
  EXPECT_EQ(s.Rest(), "");
}

// What is left of a stream from where it stands: all of it at the start, less what was read, and
// -1 where the stream cannot seek to its end. Measuring leaves the position where it was.
TEST(TokenReaders, BytesLeftInTheStream) {
  support::MemoryStream s("12345");
  EXPECT_EQ(StreamBytesLeft(s.file), 5);
  EXPECT_EQ(std::fgetc(s.file), '1');
  EXPECT_EQ(StreamBytesLeft(s.file), 4);
  EXPECT_EQ(s.Rest(), "2345");
  EXPECT_EQ(StreamBytesLeft(s.file), 0);
#ifndef _WIN32
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "ab", 2), 2);
  close(fds[1]);
  FILE* p = fdopen(fds[0], "rb");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(StreamBytesLeft(p), -1);
  EXPECT_EQ(std::fgetc(p), 'a');
  std::fclose(p);
#endif
#ifdef __GLIBC__
  // A device can seek and still tell no length: its end lies at 0, before where it stands.
  struct Device {
    off64_t at = 0;
  } device;
  cookie_io_functions_t io{};
  io.read = [](void* cookie, char* buf, size_t n) -> ssize_t {
    static_cast<Device*>(cookie)->at += static_cast<off64_t>(n);
    std::memset(buf, ' ', n);
    return static_cast<ssize_t>(n);
  };
  io.seek = [](void* cookie, off64_t* offset, int whence) -> int {
    Device* d = static_cast<Device*>(cookie);
    d->at = whence == SEEK_END ? 0 : whence == SEEK_CUR ? d->at + *offset : *offset;
    *offset = d->at;
    return 0;
  };
  FILE* zero = fopencookie(&device, "r", io);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(std::fgetc(zero), ' ');
  EXPECT_EQ(StreamBytesLeft(zero), -1);
  std::fclose(zero);
#endif
}

TEST(TokenReaders, RescalingToTheWidth) {
  struct Case {
    long value, width, expected;
  } cases[] = {
      {200, 128, 100}, {200, 256, 200}, {200, 100, 100}, {255, 64, 63}, {-5, 128, -2}, {-7, 64, -1},
      // Outside 1..256 the divisor would be zero or meaningless: the value stays. 257 is the
      // first width whose divisor 256 / 257 is zero.
      {7, 0, 7}, {7, 257, 7}, {7, 300, 7}, {7, -4, 7},
  };
  for (const Case& c : cases) {
    long v = c.value;
    RescaleValue(&v, c.width);
    EXPECT_EQ(v, c.expected) << c.value << " at width " << c.width;
  }
  // 1.5 / (256.0 / 128) = 0.75 and 1.5 / (256.0 / 256) = 1.5; outside 1..256 the value stays
  // (at 257 the division would give 1.5 x 257 / 256 = 1.505859375).
  struct RealCase {
    long width;
    float expected;
  } reals[] = {{128, 0.75f}, {256, 1.5f}, {0, 1.5f}, {257, 1.5f}, {-1, 1.5f}};
  for (const RealCase& c : reals) {
    float f = 1.5f;
    RescaleValuef(&f, c.width);
    EXPECT_EQ(f, c.expected) << "at width " << c.width;
  }
}

// The text before a separator may be up to 4096 bytes long: the 4097th byte that is not the
// separator fails the skip, even when a number follows.
TEST(TokenReaders, SeparatorTextUpTo4096Bytes) {
  struct Case {
    size_t length;
    bool found;
  } cases[] = {{4095, true}, {4096, true}, {4097, false}};
  for (const Case& c : cases) {
    support::MemoryStream s(std::string(c.length, 'x') + "=12");
    unsigned char buffer[256];
    EXPECT_EQ(SkipToSeparator(s.file, buffer, '='), c.found) << c.length;
    if (c.found) {
      EXPECT_EQ(s.Rest(), "12") << c.length;
    }
  }
}

// A word ends at the first white space, which stays unread, as "%s" leaves it.
TEST(TokenReaders, AWordLeavesTheWhiteSpaceAfterIt) {
  struct Case {
    const char* text;
    const char* word;
    const char* rest;
  } cases[] = {{"abc  x", "abc", "  x"}, {"\t\nWidth\r\n64", "Width", "\r\n64"}, {"end", "end", ""}};
  for (const Case& c : cases) {
    support::MemoryStream s(c.text);
    char word[256];
    ASSERT_TRUE(ReadWord(s.file, word)) << c.text;
    EXPECT_STREQ(word, c.word);
    EXPECT_EQ(s.Rest(), c.rest) << c.word;
  }
}

// Any byte that is not white space starts a word, control bytes and bytes above 127 included,
// and an integer reader that meets one puts it back.
TEST(TokenReaders, AnyByteButWhiteSpaceStartsAWord) {
  for (int byte : {0x01, 0x02, 0x1F, 0x7F, 0xFE, 0xFF}) {
    const std::string token = std::string(1, static_cast<char>(byte)) + "w";
    char word[256];
    support::MemoryStream words(" " + token + " next");
    ASSERT_TRUE(ReadWord(words.file, word)) << byte;
    EXPECT_EQ(std::string(word), token) << byte;
    support::MemoryStream number(" " + token);
    int32_t v = 0;
    EXPECT_FALSE(ReadInt(number.file, &v)) << byte;
    EXPECT_EQ(number.Rest(), token) << byte;
  }
}

TEST_F(AnimatedTextureTest, NewTextureIsEmpty) {
  AnimatedTexture t;
  EXPECT_EQ(t.GetType(), 255);
  EXPECT_EQ(t.GetChild(), nullptr);
  EXPECT_EQ(t.GetWidth(), 0);
  EXPECT_EQ(t.GetHeight(), 0);
  EXPECT_EQ(t.GetSpeed(), 0);
}

TEST_F(AnimatedTextureTest, HeaderWordsAndTypeWord) {
  struct Case {
    const char* text;
    unsigned char result;
    long type;
  } cases[] = {
      {"[ATEXTURE FILE] SKY", 1, 2},
      {"[ATEXTURE\r\n  FILE]\n\tsky\n", 1, 2},
      {"[ATEXTURE FILE] sKy Speed 1", 1, 2},
      {"[atexture FILE] SKY", 0, 255},
      {"[ATEXTURE file] SKY", 0, 255},
      {"[ATEXTURE FILE] CLOUD", 0, 255},
      {"[ATEXTURE FILE]", 0, 255},
      {"", 0, 255},
  };
  for (const Case& c : cases) {
    AnimatedTexture t;
    EXPECT_EQ(t.Load(dir.Write("t.txt", c.text).c_str(), 16, 565), c.result) << c.text;
    EXPECT_EQ(t.GetType(), c.type) << c.text;
    EXPECT_EQ(t.GetChild(), nullptr) << c.text;
  }
}

TEST_F(AnimatedTextureTest, SkyLoadsKeepsSizeAndDrawsNothing) {
  AnimatedTexture t;
  ASSERT_EQ(t.Load(dir.Write("sky.txt", "[ATEXTURE FILE] SKY Speed 10 Width 64 Height 64").c_str(), 16, 555), 1);
  EXPECT_EQ(t.GetType(), 2);
  EXPECT_EQ(t.GetWidth(), 0);
  EXPECT_EQ(t.GetHeight(), 0);
  EXPECT_EQ(t.GetSpeed(), 0);
  EXPECT_EQ(t.Depth, 16);
  EXPECT_EQ(t.Format, 555);
  std::vector<unsigned short> pixels(16, 0xBEEF);
  t.Draw(pixels.data());
  EXPECT_EQ(pixels, std::vector<unsigned short>(16, 0xBEEF));

  // A file that does not open changes nothing; a wrong header on a texture without an effect
  // leaves it as it was.
  EXPECT_EQ(t.Load(dir.Path("missing.txt").c_str(), 16, 565), 0);
  EXPECT_EQ(t.GetType(), 2);
  EXPECT_EQ(t.Format, 555);
  EXPECT_EQ(t.Load(dir.Write("bad.txt", "[ATEXTURE FILES] SKY").c_str(), 16, 565), 0);
  EXPECT_EQ(t.GetType(), 2);

  t.Free();
  EXPECT_EQ(t.GetType(), 255);
  EXPECT_EQ(t.Depth, 16);
}

TEST_F(AnimatedTextureTest, EffectThatFailsToLoadLeavesTheTextureEmpty) {
  // Both bodies end right after the type word, before their sizes.
  for (const char* text : {"[ATEXTURE FILE] WATER", "[ATEXTURE FILE] Pal"}) {
    AnimatedTexture t;
    ASSERT_EQ(t.Load(dir.Write("sky.txt", "[ATEXTURE FILE] SKY").c_str(), 16, 565), 1);
    EXPECT_EQ(t.Load(dir.Write("cut.txt", text).c_str(), 16, 565), 0) << text;
    EXPECT_EQ(t.GetType(), 255) << text;
    EXPECT_EQ(t.GetChild(), nullptr) << text;
    EXPECT_EQ(t.GetWidth(), 0) << text;
  }
}

TEST_F(AnimatedTextureTest, LastUpdateIsTheClockMinus65535WrappingBelowZero) {
  std::string path = dir.Write("sky.txt", "[ATEXTURE FILE] SKY");
  for (uint32_t clock : {100000u, 100u}) {
    uint32_t saved = SysClockOffset;
    SysClockOffset = 0;
    SysClockOffset = clock - SysMilliseconds();
    AnimatedTexture t;
    uint32_t before = SysMilliseconds();
    ASSERT_EQ(t.Load(path.c_str(), 16, 565), 1);
    uint32_t after = SysMilliseconds();
    SysClockOffset = saved;
    uint32_t reading = static_cast<uint32_t>(t.GetLastUpdate()) + 0xFFFFu;
    EXPECT_LE(reading - before, after - before) << clock;
    if (clock < 0xFFFFu) {
      EXPECT_GT(t.GetLastUpdate(), 0xFFFF0000ul) << "wrapped below zero";
    }
  }
}

TEST_F(AnimatedTextureTest, CopyAssignmentSharesTheFields) {
  AnimatedTexture a, b;
  ASSERT_EQ(a.Load(dir.Write("sky.txt", "[ATEXTURE FILE] SKY").c_str(), 32, 555), 1);
  b = a;
  EXPECT_EQ(b.GetType(), 2);
  EXPECT_EQ(b.GetLastUpdate(), a.GetLastUpdate());
  EXPECT_EQ(b.Depth, 32);
}

TEST_F(AnimatedTextureTest, DimensionQueryReadsThePrologue) {
  struct Case {
    const char* text;
    unsigned char result;
    int32_t width, height;
  } cases[] = {
      {"[ATEXTURE FILE] WATER Speed 10 Mode 1 Width 128 Height 64 ScrollX 0", 1, 128, 64},
      {"[ATEXTURE FILE] water Speed 10 Mode 0 Width 32 Height 256", 1, 32, 256},
      {"[ATEXTURE FILE] PAL Speed 10 Width 64 Height 32 DriftX 0", 1, 64, 32},
      {"[ATEXTURE FILE] CLOUD Speed 10 Width 16 Height 8", 1, 16, 8},
      {"[ATEXTURE FILE] PAL Speed 10 Width 64 Height", 0, 0, 0},
      {"[ATEXTURE FILE] PAL Speed 10 Width", 0, 0, 0},
      {"[ATEXTURE FILE] WATER Speed 10 Mode 1 Width x Height 64", 0, 0, 0},
      {"[ATEXTURE FILE]", 0, 0, 0},
      {"[ATEXTURE XFILE] PAL Speed 10 Width 64 Height 32", 0, 0, 0},
  };
  for (const Case& c : cases) {
    PT2D size;
    long depth = 0;
    EXPECT_EQ(ATexGetDimension(dir.Write("d.txt", c.text).c_str(), &size, &depth), c.result) << c.text;
    EXPECT_EQ(size.x, c.width) << c.text;
    EXPECT_EQ(size.y, c.height) << c.text;
    EXPECT_EQ(depth, c.result ? 16 : 0) << c.text;
  }
  PT2D size;
  long depth = 0;
  EXPECT_EQ(ATexGetDimension(dir.Path("missing.txt").c_str(), &size, &depth), 0);
}

}  // namespace
