// A line's function reaches its object's table and may write LineCount while it runs. Whatever it
// writes, the walk and the removal of a line read no entry past the count it left (nor past the
// 16 a table holds), and never take a line beyond the count for one within it.
#include <stagewire/script_files.h>
#include <stagewire/script_lines.h>

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "support/files.h"
#include "support/script_records.h"

namespace {

using support::LineFunction;
using support::MakeFunction;

class LineCountWrites : public support::ScriptTest {};

// The count the function "Set" writes into its object's table, in the phase `setPhase`.
int32_t newCount;
int32_t setPhase;
void SetCount(void** values, ScriptLine_t* line, BASEOBJECT* object, int32_t phase) {
  support::RecordCall(values, line, object, phase);
  if (phase == setPhase) object->ScriptTable->LineCount = newCount;
}

// The first call of a line marks it started only where it still lies within the count: a line
// whose call lowered LineCount to its own index is past the count and stays at state 0.
TEST_F(LineCountWrites, AFirstCallThatLowersTheCountToItsOwnIndexLeavesItsLineUnstarted) {
  struct Case {
    int lines, index;  // "Set" at `index` of `lines` lines of "Other"
  } cases[] = {{1, 0}, {2, 1}, {3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << " of " << c.lines);
    std::vector<DLRFunction_t> fs;
    for (int i = 0; i < c.lines; i++) fs.push_back(i == c.index ? MakeFunction("Set", {}, SetCount) : MakeFunction("Other"));
    OBJECT& o = Object();
    for (DLRFunction_t& f : fs) ASSERT_EQ(AddScriptLine(&o, &f, nullptr), 0u);
    newCount = c.index;
    setPhase = 0;
    support::ScriptCalls().clear();
    ScriptBrain(&o);
    EXPECT_EQ(o.ScriptTable->LineCount, c.index);
    EXPECT_EQ(o.ScriptTable->Lines[c.index].State, 0);
    for (int i = 0; i < c.index; i++) EXPECT_EQ(o.ScriptTable->Lines[i].State, 1) << i;
    EXPECT_EQ(support::ScriptCalls().size(), static_cast<size_t>(c.index + 1));  // none after it
    o.ScriptTable->LineCount = c.lines;  // every line ends with the object
    setPhase = -1;  // nothing more is written
  }
}

// Lines A, B, C; B's ending call lowers the count to 1, which leaves B itself past the count.
// Removing B finds no line of its own within the count: it returns 0 and touches no entry.
TEST_F(LineCountWrites, AnEndingCallThatLowersTheCountBelowItsLineLeavesTheEntries) {
  std::vector<DLRFunction_t> fs = {MakeFunction("A"), MakeFunction("Set", {}, SetCount), MakeFunction("C")};
  OBJECT& o = Object();
  for (DLRFunction_t& f : fs) ASSERT_EQ(AddScriptLine(&o, &f, nullptr), 0u);
  void* targets[3];
  for (int i = 0; i < 3; i++) targets[i] = o.ScriptTable->Lines[i].Target;
  newCount = 1;
  setPhase = 2;
  EXPECT_EQ(DelScriptLine(&o, 1), 0u);
  EXPECT_EQ(o.ScriptTable->LineCount, 1);
  for (int i = 0; i < 3; i++) EXPECT_EQ(o.ScriptTable->Lines[i].Target, targets[i]) << i;
  EXPECT_EQ(LineFunction(o, 1)->Name.Text, std::string("Set"));
  setPhase = -1;
  o.ScriptTable->LineCount = 3;  // B and C end with the object
}

// B's ending call raises the count to INT32_MAX: the search for B and the removal read the 16
// entries of the table and no more (the sanitizer build sees any read past them). B is found at
// index 1 and removed; the table then holds 16 - 1 = 15 entries, A and C first.
TEST_F(LineCountWrites, AnEndingCallThatRaisesTheCountToTheMostReadsSixteenLines) {
  std::vector<DLRFunction_t> fs = {MakeFunction("A"), MakeFunction("Set", {}, SetCount), MakeFunction("C")};
  OBJECT& o = Object();
  for (DLRFunction_t& f : fs) ASSERT_EQ(AddScriptLine(&o, &f, nullptr), 0u);
  newCount = INT_MAX;
  setPhase = 2;
  EXPECT_EQ(DelScriptLine(&o, 1), 0u);
  EXPECT_EQ(o.ScriptTable->LineCount, 15);
  EXPECT_EQ(LineFunction(o, 0)->Name.Text, std::string("A"));
  EXPECT_EQ(LineFunction(o, 1)->Name.Text, std::string("C"));
  for (int i = 2; i < 16; i++) EXPECT_EQ(o.ScriptTable->Lines[i].Target, nullptr) << i;
  setPhase = -1;
  o.ScriptTable->LineCount = 2;  // the empty entries were never lines
}

// A line a function dropped from the count by lowering LineCount is past the count: ending the
// table neither calls nor releases it (it is the function's to deal with; here the test releases
// it, so a second release by EndScriptTable would show as a double free).
TEST_F(LineCountWrites, EndingTheTableLeavesALineDroppedFromTheCount) {
  std::vector<DLRFunction_t> fs = {MakeFunction("A"), MakeFunction("Set", {}, SetCount)};
  OBJECT& o = Object();
  for (DLRFunction_t& f : fs) ASSERT_EQ(AddScriptLine(&o, &f, nullptr), 0u);
  newCount = 1;
  setPhase = 0;
  ScriptBrain(&o);
  setPhase = -1;
  ASSERT_EQ(o.ScriptTable->LineCount, 1);
  ScriptLine_t dropped = o.ScriptTable->Lines[1];
  ASSERT_NE(dropped.Target, nullptr);
  support::ScriptCalls().clear();
  EndScriptTable(&o);
  EXPECT_EQ(o.ScriptTable, nullptr);
  EXPECT_EQ(Phases("A"), std::vector<int32_t>{2});
  EXPECT_TRUE(Phases("Set").empty());
  ReleaseScriptLine(&dropped);
}

// A block of 16 lines whose last is cut inside its value: the 15 before it stay, and the removal
// of the unfinished 16th clears its own entry, the table's last, and nothing past the table
// (the sanitizer build sees a write past it).
TEST_F(LineCountWrites, ABlockCutInsideItsSixteenthLineKeepsFifteen) {
  std::vector<DLRFunction_t> functions = {MakeFunction("Run", {{"n", PARAM_WORD2}})};
  support::EnterLibrary("Lib", functions);
  OBJECT& from = Object();
  for (int i = 0; i < 16; i++) ASSERT_EQ(AddScriptLine(&from, &functions[0], (char*)"Lib"), 0u);
  support::MemoryStream whole("");
  SaveScript(&from, whole.file, 10.0f);
  std::rewind(whole.file);
  const std::string block = whole.Rest();
  ASSERT_EQ(block.size(), 4u + 16 * (4 + 4 + 4));  // the count, then "Lib", "Run" and one word a line
  OBJECT& to = Object();
  support::MemoryStream cut(block.substr(0, block.size() - 1));
  EXPECT_EQ(LoadScript(&to, cut.file, 10.0f), 13u);
  ASSERT_NE(to.ScriptTable, nullptr);
  EXPECT_EQ(to.ScriptTable->LineCount, 15);
  EXPECT_EQ(to.ScriptTable->Lines[15].Target, nullptr);
}

}  // namespace
