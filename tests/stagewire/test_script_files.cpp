/*
 * Tests how an object's script lines are read from a block and written back. A block is a 32-bit
 * line count, then for each line a library name, a function name and the values of those
 * parameters whose type code is stored, with no version or length in front. The tests build such
 * bytes by hand, load them through an in-memory stream or a file, and look at the object's table,
 * the stream position and the recorded function calls. The position matters as much as the values,
 * because a reader that takes one byte too many or too few misreads whatever follows.
 */
#include <stagewire/script_files.h>
#include <stagewire/script_lines.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/files.h"
#include "support/script_records.h"

namespace {

using support::Bytes;
using support::EnterLibrary;
using support::LineFunction;
using support::LineText;
using support::LineValue;
using support::MakeFunction;
using support::MemoryStream;
using support::ScriptCalls;

class ScriptFiles : public support::ScriptTest {
 protected:
  // Library "Moves": Spin(speed: 2, label: 22), Still(), Seven(flag: 7, after: 2),
  // Skip(a: 3, b: 19, after: 2).
  void SetUp() override {
    ScriptTest::SetUp();
    // Skip puts codes 3 and 19 ahead of a stored word, and Seven puts code 7 there, so a reader
    // that wrongly takes or leaves bytes for the first parameters shows up as a wrong value in
    // "after".
    moves = {MakeFunction("Spin", {{"speed", PARAM_WORD2}, {"label", PARAM_STRING}}), MakeFunction("Still"),
             MakeFunction("Seven", {{"flag", PARAM_BYTE7}, {"after", PARAM_WORD2}}),
             MakeFunction("Skip", {{"a", PARAM_WORD3}, {"b", PARAM_WORD19}, {"after", PARAM_WORD2}})};
    // Entered before any library a test adds itself, so "Moves" comes first in the search order
    // that OnlyTheFirstLibraryOfTheNameIsSearched relies on.
    EnterLibrary("Moves", moves);
  }
  // Tests pick records by position (0 Spin, 1 Still, 2 Seven, 3 Skip) and pass their addresses on,
  // so a new function belongs at the end, and the vector must not grow once addresses are taken.
  std::vector<DLRFunction_t> moves;
};

TEST_F(ScriptFiles, NoLinesKeepsTheOldOnes) {
  OBJECT& o = Object();
  ASSERT_EQ(AddScriptLine(&o, &moves[1], (char*)"Moves"), 0u);
  ScriptTable_t* table = o.ScriptTable;
  // A count of zero or less is answered with 13 after its four bytes, before the old table is
  // touched; the names behind it stay unread, hence position 4.
  for (int32_t count : {0, -5}) {
    MemoryStream s(Bytes().I32(count).Str("Moves").Str("Still").data);
    EXPECT_EQ(LoadScript(&o, s.file, 1.0f), 13u) << count;
    EXPECT_EQ(s.Position(), 4);
  }
  // Two bytes cannot fill the 32-bit count, so this fails at the first read, again with the old
  // table kept.
  MemoryStream shortCount(std::string("\x01\x00", 2));
  EXPECT_EQ(LoadScript(&o, shortCount.file, 1.0f), 13u);
  EXPECT_EQ(LoadScript(nullptr, shortCount.file, 1.0f), 13u);
  EXPECT_EQ(o.ScriptTable, table);
  EXPECT_EQ(o.ScriptTable->LineCount, 1);
  EXPECT_EQ(o.Brain2, nullptr);
  // An empty call list shows that the old line was not ended: ending it would have recorded a
  // phase-2 call.
  EXPECT_TRUE(ScriptCalls().empty());
}

TEST_F(ScriptFiles, TwoLinesBoundWithTheirValues) {
  OBJECT& o = Object();
  // With their terminators the fields take 4 + 6 + 5 + 4 + 6 + 6 + 6 = 37 bytes. The text "after"
  // behind them must stay unread, so the position has to be exactly 37.
  std::string block = Bytes().I32(2).Str("Moves").Str("Spin").I32(250).Str("wheel").Str("Moves").Str("Still").data;
  MemoryStream s(block + "after");
  ASSERT_EQ(LoadScript(&o, s.file, 1.0f), 0u);
  EXPECT_EQ(s.Position(), static_cast<long>(block.size()));
  ASSERT_NE(o.ScriptTable, nullptr);
  ASSERT_EQ(o.ScriptTable->LineCount, 2);
  // Loading installs ScriptBrain in Brain2 and leaves Brain alone, whereas AddScriptLine sets
  // Brain.
  EXPECT_EQ(o.Brain2, &ScriptBrain);
  EXPECT_EQ(o.Brain, nullptr);
  EXPECT_STREQ(LineFunction(o, 0)->Name.Text, "Spin");
  EXPECT_STREQ(LineFunction(o, 1)->Name.Text, "Still");
  EXPECT_EQ(o.ScriptTable->Lines[0].State, 0);
  EXPECT_EQ(o.ScriptTable->Lines[1].State, 0);
  EXPECT_EQ(LineValue<uint32_t>(o, 0, 0), 250u);
  EXPECT_EQ(LineText(o, 0, 1), "wheel");
  EXPECT_STREQ(support::LineRecord(o, 0)->Library, "Moves");
}

TEST_F(ScriptFiles, LibraryNameIgnoresCaseFunctionNameDoesNot) {
  OBJECT& o = Object();
  // "spin" binds nothing and its value is not skipped: reading goes on right after the name.
  MemoryStream s(Bytes().I32(3).Str("mOVES").Str("Still").Str("Moves").Str("spin").Str("MOVES").Str("Still").data);
  ASSERT_EQ(LoadScript(&o, s.file, 1.0f), 0u);
  ASSERT_EQ(o.ScriptTable->LineCount, 2);
  EXPECT_STREQ(LineFunction(o, 0)->Name.Text, "Still");
  EXPECT_STREQ(LineFunction(o, 1)->Name.Text, "Still");
  // The line keeps the library name as the block spelled it, not as the library was entered, so a
  // later save writes the same spelling.
  EXPECT_STREQ(support::LineRecord(o, 0)->Library, "mOVES");
}

TEST_F(ScriptFiles, OnlyTheFirstLibraryOfTheNameIsSearched) {
  std::vector<DLRFunction_t> later = {MakeFunction("Later"), MakeFunction("Twin"), MakeFunction("Twin")};
  // This name equals "Moves" apart from case but comes second in the table, so its "Later" cannot
  // be reached through either spelling.
  EnterLibrary("moves", later);
  EnterLibrary("Twins", later);
  OBJECT& o = Object();
  MemoryStream s(Bytes().I32(2).Str("Moves").Str("Later").Str("Twins").Str("Twin").data);
  ASSERT_EQ(LoadScript(&o, s.file, 1.0f), 0u);
  // Every record of the name binds a line of its own.
  ASSERT_EQ(o.ScriptTable->LineCount, 2);
  EXPECT_EQ(LineFunction(o, 0)->Name.Text, std::string("Twin"));
  EXPECT_NE(o.ScriptTable->Lines[0].Target, o.ScriptTable->Lines[1].Target);
}

TEST_F(ScriptFiles, ByteSevenDependsOnTheVersion) {
  struct Case {
    float version;
    // Whether the block holds a byte for code 7. The cases put the limit between 1.1, which has
    // none, and 1.2, which has one.
    bool stored;
  } cases[] = {{1.0f, false}, {1.1f, false}, {1.2f, true}, {1.4f, true}, {10.0f, true}};
  for (const Case& c : cases) {
    OBJECT& o = Object();
    Bytes b;
    b.I32(1).Str("Moves").Str("Seven");
    // Without the stored byte the word 77 follows the name directly. A reader that still took a
    // byte for "flag" would shift 77 by one and end past the block; one that skipped a stored 0x5A
    // would read it as the low byte of "after".
    if (c.stored) b.U8(0x5A);
    b.I32(77);
    MemoryStream s(b.data);
    ASSERT_EQ(LoadScript(&o, s.file, c.version), 0u) << c.version;
    EXPECT_EQ(s.Position(), static_cast<long>(b.data.size())) << c.version;
    EXPECT_EQ(LineValue<uint8_t>(o, 0, 0), c.stored ? 0x5A : 0) << c.version;
    EXPECT_EQ(LineValue<uint32_t>(o, 0, 1), 77u) << c.version;
  }
}

TEST_F(ScriptFiles, CodesThreeAndNineteenConsumeNothing) {
  for (float version : {1.0f, 10.0f}) {
    OBJECT& o = Object();
    // Three parameters but a single word: "a" and "b" take nothing from the stream, so -9 must
    // land in the third value while "b" stays 0, at the lowest and the highest version alike.
    MemoryStream s(Bytes().I32(1).Str("Moves").Str("Skip").I32(-9).data);
    ASSERT_EQ(LoadScript(&o, s.file, version), 0u);
    EXPECT_EQ(LineValue<uint32_t>(o, 0, 1), 0u);
    EXPECT_EQ(LineValue<int32_t>(o, 0, 2), -9);
  }
}

TEST_F(ScriptFiles, EveryStoredCodeReadsItsBytes) {
  std::vector<DLRFunction_t> all = {MakeFunction(
      "All", {{"w2", PARAM_WORD2}, {"w6", PARAM_WORD6}, {"b7", PARAM_BYTE7}, {"p", PARAM_PT2D}, {"pf", PARAM_PT2DF},
              {"q", PARAM_PT3D}, {"qf", PARAM_PT3DF}, {"v", PARAM_VECTOR}, {"c", PARAM_COLORF}, {"k", PARAM_COLORB},
              {"x", PARAM_BLOCK20}, {"s", PARAM_STRING}, {"b0", PARAM_BYTE0}, {"n", PARAM_NONE15}})};
  EnterLibrary("All", all);
  std::string block24;
  // The bytes wrap on purpose: at i = 16 the sum is 0x100, whose low byte is 0. A reader that
  // treated this value as text would stop there instead of taking 24 bytes.
  for (int i = 0; i < 24; i++) block24.push_back(static_cast<char>(0xF0 + i));
  Bytes b;
  // Values follow in parameter order with no padding or tags, so the single byte for code 7 leaves
  // everything after it unaligned. The last two parameters, codes 0 and 15, get no bytes here,
  // which the position check confirms.
  b.I32(1).Str("All").Str("All").I32(-1).F32(2.5f).U8(9).I32(-7).I32(8).F32(0.25f).F32(-1.0f);
  b.I32(1).I32(2).I32(3).F32(4).F32(5).F32(6).F32(1).F32(2).F32(3).F32(4).F32(0.1f).F32(0.2f).F32(0.3f).F32(0.4f);
  b.U8(10).U8(20).U8(30).U8(40).Raw(block24).Str("text");
  OBJECT& o = Object();
  MemoryStream s(b.data);
  ASSERT_EQ(LoadScript(&o, s.file, 10.0f), 0u);
  EXPECT_EQ(s.Position(), static_cast<long>(b.data.size()));
  EXPECT_EQ(LineValue<int32_t>(o, 0, 0), -1);
  EXPECT_EQ(LineValue<float>(o, 0, 1), 2.5f);
  EXPECT_EQ(LineValue<uint8_t>(o, 0, 2), 9);
  EXPECT_EQ(LineValue<PT2D>(o, 0, 3).x, -7);
  // For values of several components the checks mostly look at a later one, since a copy that
  // stopped after the first would still get x right.
  EXPECT_EQ(LineValue<PT2D>(o, 0, 3).y, 8);
  EXPECT_EQ(LineValue<PT2DF>(o, 0, 4).y, -1.0f);
  EXPECT_EQ(LineValue<PT3D>(o, 0, 5).z, 3);
  EXPECT_EQ(LineValue<PT3DF>(o, 0, 6).x, 4.0f);
  EXPECT_EQ(LineValue<VECTOR>(o, 0, 7).w, 4.0f);
  EXPECT_EQ(LineValue<COLORF>(o, 0, 8).g, 0.2f);
  EXPECT_EQ(LineValue<COLORB>(o, 0, 9).r, 10);
  EXPECT_EQ(LineValue<COLORB>(o, 0, 9).a, 40);
  EXPECT_EQ(std::memcmp(LineFunction(o, 0)->Values[10], block24.data(), 24), 0);
  EXPECT_EQ(LineText(o, 0, 11), "text");
}

TEST_F(ScriptFiles, NoLibraryLoadedLeavesAnEmptyTable) {
  // Hides the library that SetUp entered. Names that match nothing are no error: the load returns
  // 0 and still gives the object a table, with no lines in it.
  DLRCount = 0;
  OBJECT& o = Object();
  MemoryStream s(Bytes().I32(2).Str("Moves").Str("Still").Str("Moves").Str("Still").data);
  ASSERT_EQ(LoadScript(&o, s.file, 1.0f), 0u);
  ASSERT_NE(o.ScriptTable, nullptr);
  EXPECT_EQ(o.ScriptTable->LineCount, 0);
  EXPECT_EQ(o.Brain2, &ScriptBrain);
}

TEST_F(ScriptFiles, ReplacingTheTableEndsTheOldLines) {
  OBJECT& o = Object();
  ASSERT_EQ(AddScriptLine(&o, &moves[0], (char*)"Moves"), 0u);
  ASSERT_EQ(AddScriptLine(&o, &moves[1], (char*)"Moves"), 0u);
  // Runs both lines once, which records phase 0, so the phase 2 that follows can come only from
  // the load replacing their table.
  ScriptBrain(&o);
  MemoryStream s(Bytes().I32(1).Str("Moves").Str("Skip").I32(1).data);
  ASSERT_EQ(LoadScript(&o, s.file, 1.0f), 0u);
  EXPECT_EQ(Phases("Spin"), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(Phases("Still"), (std::vector<int32_t>{0, 2}));
  ASSERT_EQ(o.ScriptTable->LineCount, 1);
  EXPECT_STREQ(LineFunction(o, 0)->Name.Text, "Skip");
  EXPECT_EQ(o.Brain, &ScriptBrain) << "set by AddScriptLine, left alone by LoadScript";
}

// A script function's parameters have no place for a stream, so the test hands it over here before
// it calls ScriptBrain.
FILE* g_reload;
void Reloader(void** values, ScriptLine_t* line, BASEOBJECT* object, int32_t phase) {
  support::RecordCall(values, line, object, phase);
  // The load ends the old table and so calls this function again, nested, with phase 2. The phase
  // check keeps that inner call from loading once more. Recording before loading is what puts 0
  // ahead of 2 in the list.
  if (phase == 0) LoadScript(static_cast<OBJECT*>(object), g_reload, 1.0f);
}

TEST_F(ScriptFiles, FunctionReplacingItsTableEndsTheWalk) {
  std::vector<DLRFunction_t> lib = {MakeFunction("Reloader", {{"s", PARAM_STRING}}, Reloader)};
  OBJECT& o = Object();
  ASSERT_EQ(AddScriptLine(&o, &lib[0], (char*)"Moves"), 0u);
  ASSERT_EQ(AddScriptLine(&o, &moves[0], (char*)"Moves"), 0u);
  MemoryStream s(Bytes().I32(1).Str("Moves").Str("Still").data);
  g_reload = s.file;
  // The order inside this one call is: Reloader in phase 0, the load, phase 2 for Reloader and for
  // Spin, the new table, and then the end of the walk. Going on with the old lines would use a
  // table that has been replaced.
  ScriptBrain(&o);
  EXPECT_EQ(Phases("Reloader"), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(Phases("Spin"), (std::vector<int32_t>{2})) << "ended with the old table, never run";
  EXPECT_TRUE(Phases("Still").empty()) << "the new table runs on the next call";
  ASSERT_EQ(o.ScriptTable->LineCount, 1);
  ScriptBrain(&o);
  EXPECT_EQ(Phases("Still"), (std::vector<int32_t>{0}));
}

// "n0", "n1", ...: built by appending, since g++ 12 at -O3 gives a false -Wrestrict for
// "n" + std::to_string(i).
std::string TextOf(int i) {
  std::string s = "n";
  s += std::to_string(i);
  return s;
}

TEST_F(ScriptFiles, LinesPastSixteenAreConsumedIntoScratch) {
  OBJECT& o = Object();
  Bytes b;
  b.I32(18);
  // A table holds 16 lines, so entries 0 to 15 are kept, the last with 115 and "n15". Entries 16
  // and 17 must still have their word and text read; otherwise the next load would take "Moves"
  // for its line count.
  for (int i = 0; i < 18; i++) b.Str("Moves").Str("Spin").I32(100 + i).Str(TextOf(i));
  b.I32(1).Str("Moves").Str("Still");  // a second block right after
  MemoryStream s(b.data);
  ASSERT_EQ(LoadScript(&o, s.file, 1.0f), 0u);
  ASSERT_EQ(o.ScriptTable->LineCount, 16);
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(LineValue<uint32_t>(o, i, 0), 100u + i);
    EXPECT_EQ(LineText(o, i, 1), TextOf(i));
  }
  ASSERT_EQ(LoadScript(&o, s.file, 1.0f), 0u) << "the reading stayed in step";
  ASSERT_EQ(o.ScriptTable->LineCount, 1);
  EXPECT_STREQ(LineFunction(o, 0)->Name.Text, "Still");
}

TEST_F(ScriptFiles, OverlongFieldsAreConsumedWholeAndCut) {
  OBJECT& o = Object();
  // Longer than the 127 characters that a text value keeps. The other 173 and the terminator have
  // to be read and dropped, or they would be taken for the next line's library name.
  std::string longText(300, 'x');
  Bytes b;
  b.I32(4);
  // The two unbound entries carry no value bytes, because the reader cannot know the parameters of
  // a function it did not find and goes straight on to the next library name.
  b.Str("Moves" + std::string(40, 'A')).Str("Still");      // no library of that name
  b.Str("Moves").Str("Still" + std::string(40, 'B'));      // no function of that name
  b.Str("Moves").Str("Spin").I32(5).Str(longText);
  b.Str("Moves").Str("Spin").I32(6).Str("short");
  MemoryStream s(b.data);
  ASSERT_EQ(LoadScript(&o, s.file, 1.0f), 0u);
  EXPECT_EQ(s.Position(), static_cast<long>(b.data.size()));
  ASSERT_EQ(o.ScriptTable->LineCount, 2);
  EXPECT_EQ(LineText(o, 0, 1), std::string(127, 'x'));
  EXPECT_EQ(LineValue<uint32_t>(o, 1, 0), 6u);
  EXPECT_EQ(LineText(o, 1, 1), "short");
}

TEST_F(ScriptFiles, ShortStreamStopsAndKeepsWholeLines) {
  // Lines end at known offsets; every shorter prefix of the block must return 13 with exactly
  // the lines that were complete, and a huge line count must not keep the reader going.
  Bytes b;
  // The count is far above the lines present, so even the full data ends early and returns 13.
  // What stops the reader is the end of the stream, not the count.
  b.I32(1000000);
  std::vector<size_t> ends;
  b.Str("Moves").Str("Spin").I32(1).Str("one");
  ends.push_back(b.data.size());
  b.Str("Moves").Str("Still");
  ends.push_back(b.data.size());
  b.Str("Moves").Str("Seven").U8(3).I32(3);
  ends.push_back(b.data.size());
  b.Str("Nowhere").Str("Spin");
  // The lines end at offsets 23, 35 and 52, and the data at 65. A prefix of 34 bytes therefore
  // keeps one line and 35 keeps two, while anything from 52 up keeps three, as "Nowhere" binds
  // none. Sizes start at 4 because a shorter prefix has no full count and would leave the object
  // without a table.
  for (size_t size = 4; size <= b.data.size(); size++) {
    OBJECT& o = Object();
    MemoryStream s(b.data.substr(0, size));
    EXPECT_EQ(LoadScript(&o, s.file, 1.2f), 13u) << size;
    int whole = 0;
    for (size_t end : ends) whole += end <= size;
    ASSERT_NE(o.ScriptTable, nullptr);
    EXPECT_EQ(o.ScriptTable->LineCount, whole) << size;
    // Although the result is 13, the object is left ready to run with the lines that were
    // complete, so a caller cannot take 13 to mean that nothing changed.
    EXPECT_EQ(o.Brain2, &ScriptBrain);
  }
  EXPECT_TRUE(ScriptCalls().empty()) << "an unfinished line is removed without a call";
}

// ---- Script files ----

class ScriptFileIO : public ScriptFiles {
 protected:
  // googletest builds a new fixture for each test, so each gets its own folder and file names may
  // repeat between tests.
  support::TempDir dir;
};

TEST_F(ScriptFileIO, MissingFileOrObject) {
  OBJECT& o = Object();
  ASSERT_EQ(AddScriptLine(&o, &moves[1], (char*)"Moves"), 0u);
  ScriptTable_t* table = o.ScriptTable;
  std::string missing = dir.Path("missing.sct");
  EXPECT_EQ(LoadScriptFile(&o, (char*)missing.c_str()), 13u);
  EXPECT_EQ(o.ScriptTable, table);
  EXPECT_EQ(o.ScriptTable->LineCount, 1);
  std::string good = dir.Write("good.sct", Bytes().I32(1).Str("Moves").Str("Still").data);
  EXPECT_EQ(LoadScriptFile(nullptr, (char*)good.c_str()), 13u);
  std::string empty = dir.Write("empty.sct", Bytes().I32(0).data);
  // LoadScript itself answers 13 to a count of 0; the file function turns that case into success
  // and keeps the old table.
  EXPECT_EQ(LoadScriptFile(&o, (char*)empty.c_str()), 0u) << "a block without lines is no failure here";
  EXPECT_EQ(o.ScriptTable, table);

  OBJECT& bare = Object();
  std::string out = dir.Path("out.sct");
  // With no table or no object the save fails before it creates the file, so a failed call leaves
  // no empty file behind.
  EXPECT_EQ(SaveScriptFile(&bare, (char*)out.c_str()), 13u);
  EXPECT_EQ(SaveScriptFile(nullptr, (char*)out.c_str()), 13u);
  EXPECT_FALSE(std::filesystem::exists(out));
  std::string noDir = dir.Path("no/such/dir.sct");
  EXPECT_EQ(SaveScriptFile(&o, (char*)noDir.c_str()), 13u);

  // SaveScript writes nothing without an object, a stream or a table, and still returns 0.
  MemoryStream s(std::string{});
  EXPECT_EQ(SaveScript(&bare, s.file, 10.0f), 0u);
  EXPECT_EQ(SaveScript(nullptr, s.file, 10.0f), 0u);
  EXPECT_EQ(SaveScript(&o, nullptr, 10.0f), 0u);
  EXPECT_EQ(s.Position(), 0);
}

TEST_F(ScriptFileIO, SavedBlockHasTheLayoutLoadReads) {
  OBJECT& o = Object();
  ASSERT_EQ(AddScriptLine(&o, &moves[0], (char*)"Moves"), 0u);
  // The instruction sits between the two script lines but leaves no bytes in the block: the
  // expected count is 2, and Spin is followed directly by Seven.
  INSTRUCTION ins = {1, 2};
  ASSERT_EQ(AddInstruction(&o, &ins), 0u);
  ASSERT_EQ(AddScriptLine(&o, &moves[2], (char*)"moves"), 0u);
  uint32_t speed = 0x01020304;
  uint8_t flag = 0xEE;
  // A word is passed by the address of its value, a text as the character pointer itself. "after"
  // is not set and is saved as its starting 0.
  SetScriptLine(&o, (char*)"Spin", (char*)"speed", &speed);
  SetScriptLine(&o, (char*)"Spin", (char*)"label", (void*)"hi");
  SetScriptLine(&o, (char*)"Seven", (char*)"flag", &flag);
  std::string path = dir.Path("saved.sct");
  ASSERT_EQ(SaveScriptFile(&o, (char*)path.c_str()), 0u);
  EXPECT_EQ(support::ReadFile(path),
            Bytes().I32(2).Str("Moves").Str("Spin").I32(0x01020304).Str("hi").Str("moves").Str("Seven").U8(0xEE).I32(0).data);

  MemoryStream old(std::string{});
  // The block does not record its version, so the save and the load must be given the same one. At
  // 1.1 the flag 0xEE is dropped and comes back as 0.
  EXPECT_EQ(SaveScript(&o, old.file, 1.1f), 0u);
  // Saving leaves the stream at the end of the block, so it has to be wound back before it can be
  // read.
  std::rewind(old.file);
  OBJECT& back = Object();
  ASSERT_EQ(LoadScript(&back, old.file, 1.1f), 0u) << "no code-7 byte at 1.1 either way";
  ASSERT_EQ(back.ScriptTable->LineCount, 2);
  EXPECT_EQ(LineValue<uint8_t>(back, 1, 0), 0);
}

TEST_F(ScriptFileIO, RoundTripKeepsLinesAndValues) {
  std::vector<DLRFunction_t> all = {MakeFunction(
      "All", {{"w2", PARAM_WORD2}, {"w6", PARAM_WORD6}, {"b7", PARAM_BYTE7}, {"p", PARAM_PT2D}, {"pf", PARAM_PT2DF},
              {"q", PARAM_PT3D}, {"qf", PARAM_PT3DF}, {"v", PARAM_VECTOR}, {"c", PARAM_COLORF}, {"k", PARAM_COLORB},
              {"x", PARAM_BLOCK20}, {"s", PARAM_STRING}, {"w3", PARAM_WORD3}, {"n", PARAM_NONE15}})};
  EnterLibrary("All", all);
  OBJECT& o = Object();
  ASSERT_EQ(AddScriptLine(&o, &all[0], (char*)"ALL"), 0u);
  ASSERT_EQ(AddScriptLine(&o, &moves[0], (char*)"Moves"), 0u);
  DLRFunction_t* f = LineFunction(o, 0);
  for (int i = 0; i < 12; i++) {
    // Fill each stored value with a recognisable byte pattern (the string gets text).
    if (i == 11) {
      // The value behind a text parameter is a string object, not plain bytes, so it is set
      // through SetScriptLine; filling it with memset would destroy the object.
      SetScriptLine(&o, (char*)"All", (char*)"s", (void*)"round trip");
      continue;
    }
    // Byte sizes of the first eleven parameters, in the order of the list above. Each gets its own
    // fill byte, 0x30 up to 0x3A, so two values swapped on the way would show.
    static const size_t sizes[] = {4, 4, 1, 8, 8, 12, 12, 16, 16, 4, 24};
    std::memset(f->Values[i], 0x30 + i, sizes[i]);
  }
  *static_cast<uint32_t*>(f->Values[12]) = 99;  // not stored: comes back as 0
  SetScriptLine(&o, (char*)"Spin", (char*)"label", (void*)"");

  std::string path = dir.Path("trip.sct");
  ASSERT_EQ(SaveScriptFile(&o, (char*)path.c_str()), 0u);
  OBJECT& back = Object();
  ASSERT_EQ(LoadScriptFile(&back, (char*)path.c_str()), 0u);
  ASSERT_EQ(back.ScriptTable->LineCount, 2);
  DLRFunction_t* g = LineFunction(back, 0);
  EXPECT_STREQ(g->Name.Text, "All");
  EXPECT_STREQ(support::LineRecord(back, 0)->Library, "ALL");
  static const size_t sizes[] = {4, 4, 1, 8, 8, 12, 12, 16, 16, 4, 24};
  for (int i = 0; i < 11; i++) EXPECT_EQ(std::memcmp(f->Values[i], g->Values[i], sizes[i]), 0) << i;
  EXPECT_EQ(LineText(back, 0, 11), "round trip");
  EXPECT_EQ(LineValue<uint32_t>(back, 0, 12), 0u);
  EXPECT_STREQ(LineFunction(back, 1)->Name.Text, "Spin");
  EXPECT_EQ(LineText(back, 1, 1), "");

  // Saving the loaded object gives the same file again.
  std::string again = dir.Path("again.sct");
  // The files agree although the two objects differ: parameter 12 is 99 in the first and 0 in the
  // loaded one, and neither reaches the file.
  ASSERT_EQ(SaveScriptFile(&back, (char*)again.c_str()), 0u);
  EXPECT_EQ(support::ReadFile(again), support::ReadFile(path));
}

TEST_F(ScriptFileIO, SaveLeavesOutWhatABlockCannotHold) {
  // An overlong name, a fitting one, and none at all (a null text, which no block can name).
  std::vector<DLRFunction_t> odd = {MakeFunction(std::string(40, 'F').c_str(), {{"v", PARAM_WORD2}}),
                                    MakeFunction("Fine", {{"s", PARAM_STRING}}),
                                    MakeFunction("", {{"v", PARAM_WORD2}})};
  odd[2].Name = static_cast<const char*>(nullptr);
  OBJECT& o = Object();
  for (DLRFunction_t& f : odd) ASSERT_EQ(AddScriptLine(&o, &f, (char*)"Odd"), 0u);
  // The temporary string is gone after this statement, so the line must hold its own copy of the
  // text for the save below to find it.
  SetScriptLine(&o, (char*)"Fine", (char*)"s", (void*)std::string(200, 's').c_str());
  MemoryStream s(std::string{});
  EXPECT_EQ(SaveScript(&o, s.file, 10.0f), 0u);
  std::rewind(s.file);
  std::string bytes;
  // An int rather than a char, so that a byte of 0xFF in the block is not mistaken for EOF.
  int c;
  while ((c = std::fgetc(s.file)) != EOF) bytes.push_back(static_cast<char>(c));
  // The count is 1, not 3: it covers the lines written. Counting the two left out would make a
  // load look for entries that are not there.
  EXPECT_EQ(bytes, Bytes().I32(1).Str("Odd").Str("Fine").Str(std::string(127, 's')).data);
}

// An empty name is a name like any other: "" names the function and the parameter for
// SetScriptLine, a save writes it as a lone terminator, and a load binds it again.
TEST_F(ScriptFileIO, EmptyNamesAreSetSavedAndBound) {
  std::vector<DLRFunction_t> blank = {MakeFunction("", {{"", PARAM_WORD2}})};
  EnterLibrary("Blank", blank);
  OBJECT& o = Object();
  ASSERT_EQ(AddScriptLine(&o, &blank[0], (char*)"Blank"), 0u);
  uint32_t v = 0x0A0B0C0D;
  SetScriptLine(&o, (char*)"", (char*)"", &v);
  EXPECT_EQ(LineValue<uint32_t>(o, 0, 0), v);
  SetScriptLine(&o, (char*)"x", (char*)"", &v);  // another name is no match for the empty one
  MemoryStream s(std::string{});
  ASSERT_EQ(SaveScript(&o, s.file, 10.0f), 0u);
  std::rewind(s.file);
  std::string bytes;
  int c;
  while ((c = std::fgetc(s.file)) != EOF) bytes.push_back(static_cast<char>(c));
  // The block is 4 + 6 + 1 + 4 = 15 bytes, the single byte being the empty function name. Leaving
  // it out would make the reader take the value's first bytes for a name.
  EXPECT_EQ(bytes, Bytes().I32(1).Str("Blank").Str("").I32(0x0A0B0C0D).data);

  MemoryStream in(bytes);
  OBJECT& back = Object();
  ASSERT_EQ(LoadScript(&back, in.file, 10.0f), 0u);
  ASSERT_NE(back.ScriptTable, nullptr);
  ASSERT_EQ(back.ScriptTable->LineCount, 1);
  EXPECT_EQ(LineValue<uint32_t>(back, 0, 0), v);
  EXPECT_EQ(in.Position(), static_cast<long>(bytes.size()));
}

TEST_F(ScriptFileIO, WriteFailureIsReported) {
  // The device does not exist on every platform, so the test skips there instead of failing.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  OBJECT& o = Object();
  ASSERT_EQ(AddScriptLine(&o, &moves[0], (char*)"Moves"), 0u);
  EXPECT_EQ(SaveScriptFile(&o, (char*)"/dev/full"), 13u);
}

#ifndef _WIN32
// Only a regular file (or a new one) is written. A FIFO with a reader would take the block away
// from the file, and one without would block the save; a device would drop it; a folder cannot
// hold it. Each is refused with 13 and stays what it was.
TEST_F(ScriptFileIO, SavesOnlyIntoARegularFile) {
  OBJECT& o = Object();
  ASSERT_EQ(AddScriptLine(&o, &moves[0], (char*)"Moves"), 0u);
  std::string fifo = dir.Path("fifo.sct"), folder = dir.Path("folder.sct"), null = dir.Path("null.sct");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(folder);
  // A link shows that the check applies to what the path leads to, not to the link itself.
  std::filesystem::create_symlink("/dev/null", null);
  // The FIFO is held open for reading, so that a save that opened it would not block but succeed.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  for (const std::string& path : {fifo, folder, null}) EXPECT_EQ(SaveScriptFile(&o, (char*)path.c_str()), 13u) << path;
  char byte;
  // A read of 0 means that no data is waiting and no writer has the FIFO open. With a writer still
  // connected, this non-blocking read would give -1 instead.
  EXPECT_EQ(read(reader, &byte, 1), 0) << "bytes reached the FIFO";
  close(reader);
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_character_file(null));

  // A regular file is emptied and rewritten: a longer old content leaves no tail behind.
  std::string file = dir.Write("old.sct", std::string(4096, 'x'));
  ASSERT_EQ(SaveScriptFile(&o, (char*)file.c_str()), 0u);
  std::string fresh = dir.Path("fresh.sct");
  ASSERT_EQ(SaveScriptFile(&o, (char*)fresh.c_str()), 0u);
  EXPECT_EQ(std::filesystem::file_size(file), std::filesystem::file_size(fresh));
}
#endif

// Lines bound to plug-ins loaded from files: the probe's Add and the example Motion's Spin.
TEST_F(ScriptFileIO, BindsAndRunsLoadedPlugins) {
  // Drops the fixture's "Moves", so the count of 2 below stands for the two loaded plug-ins.
  DLRCount = 0;
  std::filesystem::copy_file(FP_BINARY_DIR "/test_plugins/Probe.DLR", dir.Path("Probe.DLR"));
  std::filesystem::copy_file(FP_BINARY_DIR "/examples/plugins/Motion.DLR", dir.Path("Motion.DLR"));
  {
    // LoadDLRs is given no path, so the plug-ins are put in the working directory for this call.
    support::ScopedCwd cwd(dir.Root());
    ASSERT_EQ(LoadDLRs(), 0u);
  }
  ASSERT_EQ(DLRCount, 2u);
  OBJECT& o = Object();
  std::string path = dir.Write("run.sct", Bytes()
                                              .I32(3)
                                              .Str("PROBE").Str("Add").I32(3).I32(10)
                                              .Str("Motion").Str("Second")  // Probe's, not Motion's
                                              .Str("motion").Str("Spin").I32(1).I32(2).I32(3).I32(1)
                                              .data);
  ASSERT_EQ(LoadScriptFile(&o, (char*)path.c_str()), 0u);
  ASSERT_EQ(o.ScriptTable->LineCount, 2);
  ScriptBrain(&o);
  // Two runs add twice: Add takes 10 to 10 + 3 + 3 = 16, and Spin's step of 1 and 3 brings x to 2
  // and z to 6.
  ScriptBrain(&o);
  EXPECT_EQ(LineValue<int32_t>(o, 0, 1), 16);
  EXPECT_EQ(o.Triple.x, 2);
  EXPECT_EQ(o.Triple.z, 6);

  std::string saved = dir.Path("saved.sct");
  ASSERT_EQ(SaveScriptFile(&o, (char*)saved.c_str()), 0u);
  OBJECT& back = Object();
  ASSERT_EQ(LoadScriptFile(&back, (char*)saved.c_str()), 0u);
  ASSERT_EQ(back.ScriptTable->LineCount, 2);
  EXPECT_EQ(LineValue<int32_t>(back, 0, 0), 3);
  // A save stores the value as it stands after running, so the loaded line goes on from 16 and not
  // from the 10 in the first file.
  EXPECT_EQ(LineValue<int32_t>(back, 0, 1), 16);
  EXPECT_EQ(LineValue<PT3D>(back, 1, 0).y, 2);

  // Ending a line calls its function with phase 2, and that code lives in the plug-ins, so both
  // tables must be ended before the libraries are freed.
  EndScriptTable(&o);
  EndScriptTable(&back);
  EXPECT_EQ(FreeAllDLR(), 0u);
}

}  // namespace
