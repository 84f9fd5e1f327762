// Every parameter type code through AddScriptLine, SetScriptLine and a block's save and load, and
// the State a line's function sees in each phase.
#include <stagewire/script_files.h>
#include <stagewire/script_lines.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/script_records.h"

namespace {

using support::LibrarySlot;
using support::LineFunction;
using support::MakeFunction;

class LineRules : public support::ScriptTest {};

// What each code gives a line: the bytes of its own value (0: none, the library's slot is kept),
// the bytes a block stores for it (7 only above version 1.1). Code 22 is a KQString of its own.
struct CodeCase {
  int32_t code;
  size_t bytes;
  size_t stored;
};
const CodeCase kCodes[] = {
    {0, 1, 0},   {1, 1, 0},   {2, 4, 4},   {3, 4, 0},   {4, 4, 0},   {5, 4, 0},   {6, 4, 4},   {7, 1, 1},
    {8, 8, 8},   {9, 8, 8},   {10, 12, 12}, {11, 12, 12}, {12, 16, 16}, {13, 16, 16}, {14, 4, 4}, {15, 0, 0},
    {16, 0, 0},  {17, 0, 0},  {18, 0, 0},  {19, 4, 0},  {20, 24, 24}, {21, 0, 0},  {22, 0, 0},
};
const int kCount = 23;
const char* const kText = "harbour";

// "cN", built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "c" + std::to_string(N).
std::string ParamName(int code) {
  std::string name = "c";
  name += std::to_string(code);
  return name;
}

// A function with parameter cN of code N for N = 0..22.
DLRFunction_t AllCodes() {
  static std::vector<std::string> names;
  names.clear();
  for (int i = 0; i < kCount; i++) names.push_back(ParamName(i));
  std::vector<std::pair<const char*, int32_t>> params;
  for (int i = 0; i < kCount; i++) params.push_back({names[i].c_str(), i});
  return MakeFunction("All", params);
}

// 24 bytes to set from: six floats whose every byte is non-zero and differs from its neighbours,
// so a copy of too few bytes, or of a component too few, shows.
struct Pattern {
  uint8_t bytes[24];
  Pattern() {
    const float f[6] = {1.1f, -2.2f, 3.3f, 4.4f, -5.7f, 6.6f};
    std::memcpy(bytes, f, sizeof bytes);
  }
};

void ClearLibrarySlots() {
  for (int i = 0; i < 32; i++) *static_cast<uint32_t*>(LibrarySlot(i)) = 0xA5A5A5A5u;
}

TEST_F(LineRules, EveryCodeCreatesStartsAndCopiesItsValue) {
  ClearLibrarySlots();
  OBJECT& o = Object();
  DLRFunction_t f = AllCodes();
  ASSERT_EQ(AddScriptLine(&o, &f, (char*)"Lib"), 0u);
  DLRFunction_t* line = LineFunction(o, 0);
  const uint8_t zero[24] = {};
  for (const CodeCase& c : kCodes) {
    SCOPED_TRACE(c.code);
    void* v = line->Values[c.code];
    if (c.code == PARAM_STRING) {
      ASSERT_NE(v, LibrarySlot(c.code));
      EXPECT_EQ(static_cast<KQString*>(v)->Len, 0);
    } else if (c.bytes == 0) {
      EXPECT_EQ(v, LibrarySlot(c.code));
    } else {
      ASSERT_NE(v, LibrarySlot(c.code));
      EXPECT_EQ(std::memcmp(v, zero, c.bytes), 0) << "starts as zero bytes";
    }
  }

  Pattern data;
  for (const CodeCase& c : kCodes) {
    std::string name = ParamName(c.code);
    // Each value comes from a block of exactly its size, so that the sanitizer build sees a copy
    // that reads past it.
    std::vector<uint8_t> exact(data.bytes, data.bytes + c.bytes);
    void* from = c.code == PARAM_STRING ? static_cast<void*>(const_cast<char*>(kText))
                                        : (c.bytes ? static_cast<void*>(exact.data()) : data.bytes);
    EXPECT_EQ(SetScriptLine(&o, (char*)"All", (char*)name.c_str(), from), 0u);
  }
  for (const CodeCase& c : kCodes) {
    SCOPED_TRACE(c.code);
    void* v = line->Values[c.code];
    if (c.code == PARAM_STRING) {
      EXPECT_EQ(support::LineText(o, 0, c.code), kText);
    } else if (c.bytes == 0) {
      EXPECT_EQ(*static_cast<uint32_t*>(v), 0xA5A5A5A5u) << "the library's value is not written";
    } else {
      EXPECT_EQ(std::memcmp(v, data.bytes, c.bytes), 0) << "copies " << c.bytes << " bytes";
    }
  }
}

// A block written and read back keeps the stored codes' values; the others start afresh.
TEST_F(LineRules, EveryCodeThroughASavedBlock) {
  for (float version : {10.0f, 1.1f}) {
    SCOPED_TRACE(version);
    ClearLibrarySlots();
    std::vector<DLRFunction_t> functions = {AllCodes()};
    support::EnterLibrary("Lib", functions);
    OBJECT& from = Object();
    ASSERT_EQ(AddScriptLine(&from, &functions[0], (char*)"Lib"), 0u);
    Pattern data;
    for (const CodeCase& c : kCodes) {
      std::string name = ParamName(c.code);
      void* value = c.code == PARAM_STRING ? static_cast<void*>(const_cast<char*>(kText)) : data.bytes;
      SetScriptLine(&from, (char*)"All", (char*)name.c_str(), value);
    }
    support::MemoryStream s("");
    ASSERT_EQ(SaveScript(&from, s.file, version), 0u);
    // Count, "Lib", "All", then 2:4 6:4 [7:1] 8:8 9:8 10:12 11:12 12:16 13:16 14:4 20:24 and
    // "harbour" with its zero: 4 + 4 + 4 + 109 + 8 bytes, one less without code 7.
    const bool seven = version > 1.1f;
    EXPECT_EQ(s.Position(), seven ? 129 : 128);
    std::rewind(s.file);
    OBJECT& to = Object();
    ASSERT_EQ(LoadScript(&to, s.file, version), 0u);
    EXPECT_EQ(s.Position(), seven ? 129 : 128) << "the block is read to its end";
    ASSERT_NE(to.ScriptTable, nullptr);
    ASSERT_EQ(to.ScriptTable->LineCount, 1);
    DLRFunction_t* line = LineFunction(to, 0);
    const uint8_t zero[24] = {};
    for (const CodeCase& c : kCodes) {
      SCOPED_TRACE(c.code);
      void* v = line->Values[c.code];
      size_t stored = c.code == PARAM_BYTE7 && !seven ? 0 : c.stored;
      if (c.code == PARAM_STRING)
        EXPECT_EQ(support::LineText(to, 0, c.code), kText);
      else if (c.bytes == 0)
        EXPECT_EQ(v, LibrarySlot(c.code));
      else if (stored)
        EXPECT_EQ(std::memcmp(v, data.bytes, stored), 0);
      else
        EXPECT_EQ(std::memcmp(v, zero, c.bytes), 0) << "not stored: as AddScriptLine made it";
    }
    EndScriptTable(&from);
    EndScriptTable(&to);
    DLRCount = 0;
  }
}

// The State a function sees: 0 in its phase-0 call (it becomes 1 after the call), 1 in phase 1,
// and 2 in the phase-2 call of DelScriptLine.
TEST_F(LineRules, StateAsTheFunctionSeesIt) {
  OBJECT& o = Object();
  DLRFunction_t f = MakeFunction("Run");
  ASSERT_EQ(AddScriptLine(&o, &f, nullptr), 0u);
  EXPECT_EQ(o.ScriptTable->Lines[0].State, 0);
  ScriptBrain(&o);
  ScriptBrain(&o);
  ASSERT_EQ(DelScriptLine(&o, 0), 0u);
  std::vector<std::pair<int32_t, int32_t>> seen;  // phase, State during the call
  for (const support::ScriptCall& c : support::ScriptCalls()) seen.push_back({c.phase, c.state});
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 1}, {2, 2}}));
}

// Any State but 0 and 1, negative ones included, runs as ending (phase 2) and is left as it is.
TEST_F(LineRules, OtherStatesRunAsPhaseTwoAndStay) {
  for (int32_t state : {2, 3, 7, INT_MAX, -1, -2, INT_MIN}) {
    SCOPED_TRACE(state);
    support::ScriptCalls().clear();
    OBJECT& o = Object();
    DLRFunction_t f = MakeFunction("Odd");
    ASSERT_EQ(AddScriptLine(&o, &f, nullptr), 0u);
    o.ScriptTable->Lines[0].State = state;
    ScriptBrain(&o);
    ScriptBrain(&o);
    ASSERT_EQ(support::ScriptCalls().size(), 2u);
    for (const support::ScriptCall& c : support::ScriptCalls()) {
      EXPECT_EQ(c.phase, 2);
      EXPECT_EQ(c.state, state);
    }
    EXPECT_EQ(o.ScriptTable->Lines[0].State, state);
  }
}

// A block cut anywhere inside its only line reports 13 and keeps no half-read line: for each
// stored code alone, and for a line of all 23 codes.
TEST_F(LineRules, ABlockCutInsideAnyValueKeepsNoLine) {
  std::vector<DLRFunction_t> functions = {AllCodes()};
  for (const CodeCase& c : kCodes)
    if (c.stored || c.code == PARAM_STRING)
      functions.push_back(MakeFunction(("One" + std::to_string(c.code)).c_str(), {{"v", c.code}}));
  support::EnterLibrary("Lib", functions);
  for (DLRFunction_t& f : functions) {
    SCOPED_TRACE(f.Name.Text);
    OBJECT& from = Object();
    ASSERT_EQ(AddScriptLine(&from, &f, (char*)"Lib"), 0u);
    support::MemoryStream whole("");
    SaveScript(&from, whole.file, 10.0f);
    std::rewind(whole.file);
    const std::string block = whole.Rest();
    const size_t names = 4 + 4 + std::strlen(f.Name.Text) + 1;  // count, "Lib", the function's name
    if (f.ParamCount > 1) {
      ASSERT_EQ(block.size(), names + 109 + 1);  // an empty text is its zero alone
    }
    for (size_t size = names; size < block.size(); size++) {
      OBJECT& to = Object();
      support::MemoryStream s(block.substr(0, size));
      EXPECT_EQ(LoadScript(&to, s.file, 10.0f), 13u) << size;
      ASSERT_NE(to.ScriptTable, nullptr);
      EXPECT_EQ(to.ScriptTable->LineCount, 0) << size;
      EXPECT_EQ(to.ScriptTable->Lines[0].Target, nullptr) << size;  // the unfinished line's entry is empty
    }
  }
}

// A line that the full table refuses still has every stored code's bytes consumed, so the
// reading stays in step: 16 lines without values, a 17th of all 23 codes, then another block.
TEST_F(LineRules, ARefusedLineConsumesTheBytesOfEveryCode) {
  std::vector<DLRFunction_t> functions = {AllCodes(), MakeFunction("Run")};
  support::EnterLibrary("Lib", functions);
  OBJECT& from = Object();
  ASSERT_EQ(AddScriptLine(&from, &functions[0], (char*)"Lib"), 0u);
  *static_cast<KQString*>(LineFunction(from, 0)->Values[PARAM_STRING]) = kText;
  support::MemoryStream saved("");
  SaveScript(&from, saved.file, 10.0f);
  std::rewind(saved.file);
  const std::string entry = saved.Rest().substr(4);  // the line without its block's count

  support::Bytes b;
  b.I32(17);
  for (int i = 0; i < 16; i++) b.Str("Lib").Str("Run");
  b.Raw(entry).I32(1).Raw(entry);
  support::MemoryStream s(b.data);
  OBJECT& to = Object();
  ASSERT_EQ(LoadScript(&to, s.file, 10.0f), 0u);
  EXPECT_EQ(to.ScriptTable->LineCount, 16);
  ASSERT_EQ(LoadScript(&to, s.file, 10.0f), 0u) << "the second block starts where the first ended";
  ASSERT_EQ(to.ScriptTable->LineCount, 1);
  EXPECT_EQ(support::LineText(to, 0, PARAM_STRING), kText);
  EXPECT_EQ(s.Position(), static_cast<long>(b.data.size()));
}

// Sixteen lines, and names of the 31 characters a block's fields hold, come back whole.
TEST_F(LineRules, AFullTableWithLongestNamesRoundTrips) {
  const std::string library(31, 'L'), function(31, 'f');
  std::vector<DLRFunction_t> functions = {MakeFunction(function.c_str(), {{"n", PARAM_WORD2}})};
  support::EnterLibrary(library.c_str(), functions);
  OBJECT& from = Object();
  for (uint32_t i = 0; i < 16; i++) {
    ASSERT_EQ(AddScriptLine(&from, &functions[0], (char*)library.c_str()), 0u);
    *static_cast<uint32_t*>(LineFunction(from, static_cast<int>(i))->Values[0]) = 100 + i;
  }
  support::MemoryStream s("");
  SaveScript(&from, s.file, 10.0f);
  EXPECT_EQ(s.Position(), 4 + 16 * (32 + 32 + 4));
  std::rewind(s.file);
  OBJECT& to = Object();
  ASSERT_EQ(LoadScript(&to, s.file, 10.0f), 0u);
  ASSERT_EQ(to.ScriptTable->LineCount, 16);
  for (int i = 0; i < 16; i++) EXPECT_EQ(support::LineValue<uint32_t>(to, i, 0), 100u + i) << i;
}

// A record claiming more than its 32 parameter slots is read and saved as 32: the words after the
// slots (here ParamExtra1[0], which looks like a stored code) are not taken for a 33rd parameter.
TEST_F(LineRules, ParametersBeyondThe32SlotsAreNotRead) {
  std::vector<DLRFunction_t> functions = {MakeFunction("Wide")};
  DLRFunction_t& f = functions[0];
  for (int i = 0; i < 32; i++) f.ParamTypes[i] = PARAM_NONE15;
  f.ParamTypes[31] = PARAM_WORD2;
  f.ParamExtra1[0] = PARAM_WORD2;
  f.ParamCount = 40;
  support::EnterLibrary("Lib", functions);
  support::Bytes b;
  b.I32(2).Str("Lib").Str("Wide").I32(7).Str("Lib").Str("Wide").I32(8);
  support::MemoryStream s(b.data);
  OBJECT& o = Object();
  ASSERT_EQ(LoadScript(&o, s.file, 10.0f), 0u);
  ASSERT_EQ(o.ScriptTable->LineCount, 2);
  EXPECT_EQ(support::LineValue<uint32_t>(o, 0, 31), 7u);
  EXPECT_EQ(support::LineValue<uint32_t>(o, 1, 31), 8u);
  EXPECT_EQ(s.Position(), static_cast<long>(b.data.size()));
  // Saved, the lines give the same block back: 32 parameters, not 40.
  support::MemoryStream out("");
  SaveScript(&o, out.file, 10.0f);
  std::rewind(out.file);
  EXPECT_EQ(out.Rest(), b.data);
}

// A plug-in reaches its line's table and may write its LineCount. A count past the 16 lines a
// table holds is read as 16 wherever lines are walked, so nothing reads past the table (the
// sanitizer build sees to that); removing a line brings the count back in range.
TEST_F(LineRules, ALineCountPast16IsReadAs16) {
  std::vector<DLRFunction_t> functions = {MakeFunction("Run", {{"n", PARAM_WORD2}})};
  support::EnterLibrary("Lib", functions);
  OBJECT& o = Object();
  for (int i = 0; i < 16; i++) ASSERT_EQ(AddScriptLine(&o, &functions[0], (char*)"Lib"), 0u);
  o.ScriptTable->LineCount = 17;
  ScriptBrain(&o);
  EXPECT_EQ(Phases("Run"), std::vector<int32_t>(16, 0));
  uint32_t v = 5;
  SetScriptLine(&o, (char*)"Run", (char*)"n", &v);
  for (int i = 0; i < 16; i++) EXPECT_EQ(support::LineValue<uint32_t>(o, i, 0), 5u) << i;
  support::MemoryStream s("");
  SaveScript(&o, s.file, 10.0f);
  EXPECT_EQ(s.Position(), 4 + 16 * (4 + 4 + 4)) << "the count, then \"Lib\", \"Run\" and one word per line";
  EXPECT_EQ(DelScriptLine(&o, 16), 13u);
  ASSERT_EQ(DelScriptLine(&o, 15), 0u);
  EXPECT_EQ(o.ScriptTable->LineCount, 15);
  support::ScriptCalls().clear();
  EndScriptTable(&o);
  EXPECT_EQ(o.ScriptTable, nullptr);
  EXPECT_EQ(Phases("Run"), std::vector<int32_t>(15, 2));
}

// The library count is the host's to read too. Were it raised past the table's entries, a block's
// library lookup still searches the table alone.
TEST_F(LineRules, ALibraryCountPastTheTableIsReadAsItsSize) {
  DLRCount = DLR_TABLE_SIZE + 1;
  support::Bytes b;
  b.I32(1).Str("Nowhere").Str("Run");
  support::MemoryStream s(b.data);
  OBJECT& o = Object();
  EXPECT_EQ(LoadScript(&o, s.file, 10.0f), 0u);
  ASSERT_NE(o.ScriptTable, nullptr);
  EXPECT_EQ(o.ScriptTable->LineCount, 0);
  EXPECT_EQ(s.Position(), static_cast<long>(b.data.size()));
  DLRCount = 0;
}

// Missing arguments are refused with 13 and nothing is made or set.
TEST_F(LineRules, NullArgumentsAreRefusedWith13) {
  OBJECT& o = Object();
  DLRFunction_t f = MakeFunction("Run");
  INSTRUCTION ins{1, 2};
  EXPECT_EQ(AddScriptLine(nullptr, &f, nullptr), 13u);
  EXPECT_EQ(AddScriptLine(&o, nullptr, nullptr), 13u);
  EXPECT_EQ(AddInstruction(nullptr, &ins), 13u);
  EXPECT_EQ(AddInstruction(&o, nullptr), 13u);
  EXPECT_EQ(o.ScriptTable, nullptr);
  EXPECT_EQ(SetScriptLine(&o, nullptr, (char*)"p", &ins), 0u);
  EXPECT_EQ(SetScriptLine(&o, (char*)"Run", (char*)"p", nullptr), 0u);

  // With lines to search, a missing function or parameter name still sets nothing.
  DLRFunction_t g = MakeFunction("Run", {{"p", PARAM_WORD2}});
  ASSERT_EQ(AddScriptLine(&o, &g, nullptr), 0u);
  uint32_t v = 7;
  EXPECT_EQ(SetScriptLine(&o, nullptr, (char*)"p", &v), 0u);
  EXPECT_EQ(SetScriptLine(&o, (char*)"Run", nullptr, &v), 0u);
  EXPECT_EQ(support::LineValue<uint32_t>(o, 0, 0), 0u);
}

FILE* reloadBlock;
void Reload(void** values, ScriptLine_t* line, BASEOBJECT* object, int32_t phase) {
  support::RecordCall(values, line, object, phase);
  if (phase == 0) LoadScript(static_cast<OBJECT*>(object), reloadBlock, 10.0f);
}

// A function that replaces its object's table ends the walk, also when the new table has more
// lines than the walk had reached: the new lines first run on the next call.
TEST_F(LineRules, ReplacingTheTableMidWalkEndsTheWalk) {
  std::vector<DLRFunction_t> functions = {MakeFunction("Reload", {}, Reload), MakeFunction("New")};
  support::EnterLibrary("Lib", functions);
  support::Bytes b;
  b.I32(3).Str("Lib").Str("New").Str("Lib").Str("New").Str("Lib").Str("New");
  support::MemoryStream s(b.data);
  reloadBlock = s.file;
  OBJECT& o = Object();
  ASSERT_EQ(AddScriptLine(&o, &functions[0], (char*)"Lib"), 0u);
  ScriptBrain(&o);
  EXPECT_EQ(Phases("Reload"), (std::vector<int32_t>{0, 2}));
  EXPECT_TRUE(Phases("New").empty());
  ASSERT_EQ(o.ScriptTable->LineCount, 3);
  ScriptBrain(&o);
  EXPECT_EQ(Phases("New"), (std::vector<int32_t>{0, 0, 0}));
}

// A text value is saved as at most 127 characters and its zero, whatever its length.
TEST_F(LineRules, SavedTextsStopAt127Characters) {
  for (size_t length : {126u, 127u, 128u, 129u}) {
    SCOPED_TRACE(length);
    OBJECT& o = Object();
    DLRFunction_t f = MakeFunction("T", {{"s", PARAM_STRING}});
    ASSERT_EQ(AddScriptLine(&o, &f, (char*)"Lib"), 0u);
    const std::string text(length, 's');
    SetScriptLine(&o, (char*)"T", (char*)"s", (void*)text.c_str());
    support::MemoryStream s("");
    SaveScript(&o, s.file, 10.0f);
    std::rewind(s.file);
    support::Bytes expected;
    expected.I32(1).Str("Lib").Str("T").Str(text.substr(0, 127));
    EXPECT_EQ(s.Rest(), expected.data);
  }
}

// Library names are compared whole (letter case aside), not by their first characters.
TEST_F(LineRules, LibraryNamesMatchWhole) {
  std::vector<DLRFunction_t> functions = {MakeFunction("Run")};
  support::EnterLibrary("Lib", functions);
  for (const char* name : {"Lob", "Lix", "L", "Libs", "LIB"}) {
    SCOPED_TRACE(name);
    support::Bytes b;
    b.I32(1).Str(name).Str("Run");
    support::MemoryStream s(b.data);
    OBJECT& o = Object();
    ASSERT_EQ(LoadScript(&o, s.file, 10.0f), 0u);
    EXPECT_EQ(o.ScriptTable->LineCount, std::string(name) == "LIB" ? 1 : 0);
  }
}

int selfDeletions;
void DeleteItselfWhenEnding(void** values, ScriptLine_t* line, BASEOBJECT* object, int32_t phase) {
  support::RecordCall(values, line, object, phase);
  if (phase != 2 || selfDeletions++ > 0) return;
  OBJECT* o = static_cast<OBJECT*>(object);
  for (int32_t i = 0; i < o->ScriptTable->LineCount; i++)
    if (&o->ScriptTable->Lines[i] == line) DelScriptLine(o, i);
}

// A function that removes its own line while it ends: the outer removal finds the line gone and
// touches no other line.
TEST_F(LineRules, AnEndingFunctionThatRemovesItsOwnLine) {
  selfDeletions = 0;
  OBJECT& o = Object();
  std::vector<DLRFunction_t> fs = {MakeFunction("L0"), MakeFunction("Self", {}, DeleteItselfWhenEnding),
                                   MakeFunction("L2"), MakeFunction("L3")};
  for (DLRFunction_t& f : fs) ASSERT_EQ(AddScriptLine(&o, &f, nullptr), 0u);
  EXPECT_EQ(DelScriptLine(&o, 1), 0u);
  ASSERT_EQ(o.ScriptTable->LineCount, 3);
  EXPECT_STREQ(LineFunction(o, 0)->Name.Text, "L0");
  EXPECT_STREQ(LineFunction(o, 1)->Name.Text, "L2");
  EXPECT_STREQ(LineFunction(o, 2)->Name.Text, "L3");
  EXPECT_EQ(Phases("Self"), (std::vector<int32_t>{2, 2}));
  EXPECT_TRUE(Phases("L2").empty());
}

// A function name of 32 or more characters does not fit a block's field: such a line is left out.
TEST_F(LineRules, NamesBeyond31CharactersAreLeftOutOfTheBlock) {
  for (size_t length : {32u, 33u}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    OBJECT& o = Object();
    DLRFunction_t f = MakeFunction(name.c_str());
    ASSERT_EQ(AddScriptLine(&o, &f, (char*)"Lib"), 0u);
    support::MemoryStream s("");
    SaveScript(&o, s.file, 10.0f);
    std::rewind(s.file);
    EXPECT_EQ(s.Rest(), std::string(4, '\0')) << "a block of no lines";
  }
}

// Library names match in any letter case, every letter of the alphabet included; a name too long
// for its field matches no library, not even one named by its first 31 characters.
TEST_F(LineRules, LibraryNamesIgnoreCaseAndOverlongNamesBindNothing) {
  const std::string cut(31, 'Z');
  std::vector<DLRFunction_t> az = {MakeFunction("Run")}, zz = {MakeFunction("Run")};
  support::EnterLibrary("Fizz", az);
  support::EnterLibrary(cut.c_str(), zz);
  const struct {
    std::string library;
    int lines;
  } cases[] = {{"FIZZ", 1}, {"fizz", 1}, {"aBcDeFgHiJkLmNoPqRsTuVwXyZ", 0}, {cut + "ZZZ", 0}, {cut, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    support::Bytes b;
    b.I32(1).Str(c.library).Str("Run");
    support::MemoryStream s(b.data);
    OBJECT& o = Object();
    ASSERT_EQ(LoadScript(&o, s.file, 10.0f), 0u);
    EXPECT_EQ(o.ScriptTable->LineCount, c.lines);
    EXPECT_EQ(s.Position(), static_cast<long>(b.data.size()));
  }
}

}  // namespace
