/*
 * Checks how zero-terminated string fields are written to and read from a stream, and how a file
 * name is turned into a type code. Fields are either written with write_string and read back after
 * a rewind, or laid out byte by byte in a MemoryStream. Reading tests make a second read on the
 * same stream, because a reader that stored the right text but stopped at the wrong byte would
 * only show up in the next field. Buffers are filled with 'x' beforehand where a test has to tell
 * untouched bytes from written ones.
 */
#include <stagewire/file_types.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/files.h"

namespace {

std::string Written(const char* text) {
  FILE* f = support::ScratchStream();
  EXPECT_NE(f, nullptr);
  // ASSERT_NE needs a function returning void, so a null stream is reported above and left by hand
  // here.
  if (!f) return "";
  write_string(f, const_cast<char*>(text));
  // The position after writing is the field's length, terminating zero included, so it must be
  // taken before the rewind.
  std::string out(static_cast<size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
  std::fclose(f);
  return out;
}

TEST(WriteString, KeepsOnlyWhatFollowsTheLastBackslash) {
  using namespace std::string_literals;
  // The s suffix keeps the explicit zero in the expected string: 8 characters and the zero, 9
  // bytes to match.
  EXPECT_EQ(Written("C:\\scenes\\hall.scn"), "hall.scn\0"s);
  EXPECT_EQ(Written("C:\\scenes\\"), "\0"s);
  // A forward slash does not separate here, so the directory stays in the field.
  EXPECT_EQ(Written("maps/hall.scn"), "maps/hall.scn\0"s);
  EXPECT_EQ(Written(""), "\0"s);
  EXPECT_EQ(Written(nullptr), "\0"s);
}

TEST(ReadString, ReadsBackWhatWriteStringWrote) {
  FILE* f = support::ScratchStream();
  ASSERT_NE(f, nullptr);
  write_string(f, const_cast<char*>("C:\\scenes\\hall.scn"));
  // A null text still takes up one zero byte, so the third read lands on "next".
  write_string(f, nullptr);
  write_string(f, const_cast<char*>("next"));
  std::rewind(f);
  char a[32], b[32], c[32];
  std::memset(b, 'x', sizeof b);
  read_string(f, a);
  read_string(f, b);
  read_string(f, c);
  EXPECT_STREQ(a, "hall.scn");
  EXPECT_STREQ(b, "");
  EXPECT_EQ(b[1], 'x');  // an empty field stores its zero and nothing more
  EXPECT_STREQ(c, "next");
  std::fclose(f);
}

TEST(ReadString, StopsAndTerminatesAtTheEndOfTheStream) {
  support::MemoryStream stream("abc");
  FILE* f = stream.file;
  ASSERT_NE(f, nullptr);
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  read_string(f, buffer);
  EXPECT_STREQ(buffer, "abc");
  read_string(f, buffer);  // nothing left: an empty string, no wait
  EXPECT_STREQ(buffer, "");
  // The second read stores its zero at index 0 only; the 'b' is left over from "abc".
  EXPECT_EQ(buffer[1], 'b');
}

// A buffer of exactly 128 bytes (so AddressSanitizer sees the first byte past it) takes 127
// characters and the zero, whatever the field's length; the rest of the field is consumed.
TEST(ReadString, StoresAtMost127CharactersAndKeepsTheStreamInStep) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    std::string stored;
    const char* next;
  } cases[] = {
      {std::string(127, 'a') + "\0next\0"s, std::string(127, 'a'), "next"},
      {std::string(128, 'b') + "\0next\0"s, std::string(127, 'b'), "next"},
      {std::string(300, 'c') + "\0next\0"s, std::string(127, 'c'), "next"},
      {std::string(1000, 'd'), std::string(127, 'd'), ""},  // no zero at all: stops at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    support::MemoryStream stream(c.bytes);
    ASSERT_NE(stream.file, nullptr);
    std::vector<char> buffer(READ_STRING_MAX + 1, 'x');
    read_string(stream.file, buffer.data());
    EXPECT_EQ(std::string(buffer.data()), c.stored);
    char next[16];
    // With 300 characters, 127 are stored and the other 173 and the zero are skipped, so this read
    // starts at "next".
    read_string(stream.file, next);
    EXPECT_STREQ(next, c.next);
  }
}

TEST(ReadStringField, StoresWhatFitsAndConsumesTheWholeField) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    // Capacity including the zero: size 8 holds at most 7 characters.
    size_t size;
    // False for a cut field and also for one that lacks its zero, even when its text fits.
    bool ok;
    const char* stored;
    const char* next;  // the field after it, which must be read intact
  } cases[] = {
      {"abc\0z\0"s, 8, true, "abc", "z"},
      {"abcdefg\0z\0"s, 8, true, "abcdefg", "z"},   // exactly fills the buffer
      {"abcdefgh\0z\0"s, 8, false, "abcdefg", "z"}, // one too long: cut, stream stays in step
      {"\0z\0"s, 8, true, "", "z"},
      {"abc\0z\0"s, 1, false, "", "z"},
      {"abc"s, 8, false, "abc", ""},                // the end of the stream before the zero
      {""s, 8, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    support::MemoryStream stream(c.bytes);
    FILE* f = stream.file;
    ASSERT_NE(f, nullptr);
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ReadStringField(f, buffer, c.size), c.ok);
    EXPECT_STREQ(buffer, c.stored);
    EXPECT_EQ(buffer[c.size], 'x') << "wrote past the buffer";
    char next[16];
    // The result is ignored because the last two cases have nothing left to read.
    ReadStringField(f, next, sizeof next);
    EXPECT_STREQ(next, c.next);
  }
}

TEST(ReadStringField, SizeZeroStoresNothingButStillConsumes) {
  using namespace std::string_literals;
  support::MemoryStream stream("abc\0z\0"s);
  FILE* f = stream.file;
  ASSERT_NE(f, nullptr);
  char buffer[4] = {'x', 'x', 'x', 'x'};
  // Not even the terminating zero fits, so the call reports false.
  EXPECT_FALSE(ReadStringField(f, buffer, 0));
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_TRUE(ReadStringField(f, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "z");
}

// Letter case is ignored and no dot is needed: "xxSCN" gives 5. Length matters too: ".scn", at
// four characters, gives -1 despite its ending.
TEST(CheckFileType, CodesByTheLastThreeCharacters) {
  struct Case {
    const char* name;
    int code;
  } cases[] = {
      {"hall.scn", 5}, {"HALL.Scn", 5}, {"x.dlr", 6},   {"a.sct", 7},      {"a.anm", 4},
      {"hall3dr", 3},  {"b.3DR", 3},    {".scn", -1},   {"hall.scnx", -1}, {"hall.txt", -1},
      {"", -1},        {"scn", -1},     {"xxSCN", 5},   {"a.dl", -1},      {"C:\\d\\A.DLR", 6},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckFileType(const_cast<char*>(c.name)), c.code) << c.name;
  EXPECT_EQ(CheckFileType(nullptr), -1);
}

}  // namespace
