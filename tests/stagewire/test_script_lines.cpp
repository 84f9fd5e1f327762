/*
 * Checks how an object's table of script lines is filled, run, changed and emptied. AddScriptLine
 * and AddInstruction put private copies into the table, SetScriptLine writes parameter values into
 * those copies, ScriptBrain walks the lines and calls their functions with a phase, and
 * DelScriptLine or EndScriptTable makes the ending call and releases the copy. The phases are 0 on
 * a line's first run, 1 on later runs and 2 at its end. The callbacks log through RecordCall, and
 * the tests read that log back with ScriptCalls() or, for one function name, with Phases(). The
 * later tests use callbacks that add or delete lines of the object being walked, which is where
 * index and state handling matter most.
 */
#include <stagewire/script_lines.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/script_records.h"

namespace {

using support::LibrarySlot;
using support::LineFunction;
using support::LineText;
using support::LineValue;
using support::MakeFunction;
using support::ScriptCalls;

// Two tests call Object() a second time to get an object without a table, so a further call within
// a test has to yield a new object.
class ScriptLines : public support::ScriptTest {};

// The table is made by the first add and holds 16 lines. A seventeenth entry of either kind is
// refused with 13, where success is 0.
TEST_F(ScriptLines, FirstLineCreatesTheTableAndSixteenFit) {
  OBJECT& o = Object();
  DLRFunction_t f = MakeFunction("Spin");
  for (int i = 0; i < 16; i++) ASSERT_EQ(AddScriptLine(&o, &f, (char*)"Lib"), 0u) << i;
  ASSERT_NE(o.ScriptTable, nullptr);
  EXPECT_EQ(o.Brain, &ScriptBrain);
  EXPECT_EQ(o.Brain2, nullptr);
  EXPECT_EQ(o.ScriptTable->LineCount, 16);
  const ScriptLine_t& first = o.ScriptTable->Lines[0];
  EXPECT_EQ(first.State, 0);
  EXPECT_EQ(first.LineKind, 0);
  EXPECT_EQ(first.Reserved, 0);
  EXPECT_NE(first.Target, &f) << "a line holds its own copy";
  EXPECT_STREQ(support::LineRecord(o, 0)->Library, "Lib");

  // The byte copy of all 16 lines shows that a refused add writes nothing into them: neither a
  // replaced Target nor a changed State would pass the comparison below.
  ScriptLine_t before[16];
  std::memcpy(before, o.ScriptTable->Lines, sizeof before);
  INSTRUCTION ins = {1, 2};
  EXPECT_EQ(AddScriptLine(&o, &f, (char*)"Lib"), 13u);
  EXPECT_EQ(AddInstruction(&o, &ins), 13u);
  EXPECT_EQ(o.ScriptTable->LineCount, 16);
  EXPECT_EQ(std::memcmp(before, o.ScriptTable->Lines, sizeof before), 0);
}

TEST_F(ScriptLines, ExistingTableKeepsItsBrain) {
  OBJECT& o = Object();
  DLRFunction_t f = MakeFunction("Spin");
  ASSERT_EQ(AddScriptLine(&o, &f, nullptr), 0u);
  // Brain is cleared by hand to tell two cases apart: creating the table installs ScriptBrain,
  // while adding to a table that already exists leaves Brain alone, even when it is null.
  o.Brain = nullptr;
  ASSERT_EQ(AddScriptLine(&o, &f, nullptr), 0u);
  EXPECT_EQ(o.Brain, nullptr);
  // A null library name is accepted and stored as an empty string.
  EXPECT_STREQ(support::LineRecord(o, 0)->Library, "");
}

TEST_F(ScriptLines, CopyCarriesEveryFieldOfTheRecord) {
  OBJECT& o = Object();
  DLRFunction_t f = MakeFunction("Spin", {{"speed", PARAM_WORD2}});
  f.Info1 = 0x1234;
  f.Info2 = 0x5678;
  f.ParamExtra1[0] = 11;
  f.ParamExtra2[0] = 22;
  // Slot 31 is the last of the 32 parameter slots. Setting it, though the function has one
  // parameter, shows that whole arrays are copied and not just the slots in use.
  f.ParamExtra3[31] = 33;
  f.ExtraText = "about";
  // The name is 39 characters plus its terminator, longer than the record keeps. The copy must end
  // after 31 characters and still be terminated.
  char library[40];
  std::memset(library, 'L', sizeof library - 1);
  library[sizeof library - 1] = 0;
  ASSERT_EQ(AddScriptLine(&o, &f, library), 0u);
  DLRFunction_t* c = LineFunction(o, 0);
  EXPECT_EQ(c->Info1, 0x1234);
  EXPECT_EQ(c->Info2, 0x5678);
  EXPECT_STREQ(c->Name.Text, "Spin");
  // Equal text at a different address: the copy owns its name, so releasing the line can't free
  // the source's text.
  EXPECT_NE(c->Name.Text, f.Name.Text);
  EXPECT_STREQ(c->ParamNames[0].Text, "speed");
  EXPECT_EQ(c->ParamExtra1[0], 11);
  EXPECT_EQ(c->ParamExtra2[0], 22);
  EXPECT_EQ(c->ParamExtra3[31], 33);
  EXPECT_STREQ(c->ExtraText.Text, "about");
  EXPECT_EQ(c->Callback, f.Callback);
  EXPECT_EQ(std::string(support::LineRecord(o, 0)->Library), std::string(31, 'L')) << "cut to fit";
}

// A copy's strings take the source's stored length, not its terminator: "Spinner" stored with
// length 4 copies as "Spin". A string without text stays empty whatever its length says, and so
// does one with a negative length, which no text can have.
TEST_F(ScriptLines, CopiedStringsKeepTheirStoredLength) {
  OBJECT& o = Object();
  DLRFunction_t f = MakeFunction("Spinner", {{"step", PARAM_WORD2}, {"size", PARAM_WORD2}, {"bad", PARAM_WORD2}});
  // Only the stored length changes; the text behind it is still "Spinner", so a copy made up to
  // the terminator would fail here.
  f.Name.Len = 4;
  KQString empty;
  // Assigning the empty string drops "size", and the next line then forces a length of 5 onto a
  // string without text. A copy that trusted Len alone would read five bytes through a null
  // pointer.
  f.ParamNames[1] = empty;
  f.ParamNames[1].Len = 5;
  // Here the text "bad" is still present and just the length is wrong, so a check for null text
  // isn't enough to catch this case.
  f.ParamNames[2].Len = -1;
  ASSERT_EQ(AddScriptLine(&o, &f, nullptr), 0u);
  const DLRFunction_t* c = LineFunction(o, 0);
  EXPECT_EQ(c->Name.Len, 4);
  EXPECT_STREQ(c->Name.Text, "Spin");
  EXPECT_EQ(c->ParamNames[0].Len, 4);
  EXPECT_STREQ(c->ParamNames[0].Text, "step");
  EXPECT_EQ(c->ParamNames[1].Text, nullptr);
  EXPECT_EQ(c->ParamNames[1].Len, 0);
  EXPECT_EQ(c->ParamNames[2].Text, nullptr);
  EXPECT_EQ(c->ParamNames[2].Len, 0);
  EXPECT_EQ(c->ParamNames[3].Text, nullptr);
}

// The copy's strings are KQStrings of the line's own: a function may assign to them while it
// runs, and the line releases whatever they hold then (a text inside some other allocation would
// make that assignment free memory it was never given).
void RenameOwnLine(void** values, ScriptLine_t* line, BASEOBJECT* object, int32_t phase) {
  DLRFunction_t* own = static_cast<DLRFunction_t*>(line->Target);
  // The names are assigned before RecordCall, so the log shows the new one: "Renamed" for phase 0
  // and "Ending" for phases 1 and 2.
  own->Name = phase == 0 ? "Renamed" : "Ending";
  own->ParamNames[0] = "speed";
  support::RecordCall(values, line, object, phase);
}

TEST_F(ScriptLines, AFunctionMayAssignToItsLinesStrings) {
  OBJECT& o = Object();
  DLRFunction_t f = MakeFunction("Spinner", {{"step", PARAM_WORD2}}, RenameOwnLine);
  ASSERT_EQ(AddScriptLine(&o, &f, nullptr), 0u);
  // Two walks give phases 0 and 1 and the delete gives phase 2, which makes the three calls
  // counted below. The parameter name is read before the delete because the copy is released with
  // its line.
  ScriptBrain(&o);
  ScriptBrain(&o);
  EXPECT_STREQ(LineFunction(o, 0)->ParamNames[0].Text, "speed");
  EXPECT_EQ(DelScriptLine(&o, 0), 0u);
  ASSERT_EQ(support::ScriptCalls().size(), 3u);
  EXPECT_EQ(support::ScriptCalls()[0].function, "Renamed");
  EXPECT_EQ(support::ScriptCalls()[2].function, "Ending");
  EXPECT_STREQ(f.Name.Text, "Spinner") << "the library's record is left alone";
}

// Every created value has bytes of its own, aligned for its type: filling each one whole leaves
// the others and the copy's strings as they were. A string value given a text by assignment is
// released with its line (the leak check of the sanitizer build sees to that).
TEST_F(ScriptLines, CreatedValuesDoNotOverlap) {
  OBJECT& o = Object();
  std::vector<std::pair<const char*, int32_t>> params;
  // Code 22, the string, comes twice at the end, so of the 19 parameters the strings are numbers
  // 17 and 18, reached below as count - 2 and count - 1.
  const int32_t codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 19, 20, 22, 22};
  for (int32_t code : codes) params.push_back({"a parameter name", code});
  DLRFunction_t f = MakeFunction("Fill", params);
  ASSERT_EQ(AddScriptLine(&o, &f, nullptr), 0u);
  DLRFunction_t* c = LineFunction(o, 0);
  const size_t count = params.size();
  // Size in bytes of the value each code creates. The order of the tests matters: 7 has to be
  // caught as a single byte first, and the final 24 is reached here by code 20 alone, since the
  // loops skip strings before asking.
  auto bytesOf = [](int32_t code) -> size_t {
    if (code <= 1 || code == 7) return 1;
    if (code <= 6 || code == 19 || code == 14) return 4;
    if (code == 8 || code == 9) return 8;
    if (code == 10 || code == 11) return 12;
    if (code == 12 || code == 13) return 16;
    return 24;
  };
  for (size_t i = 0; i < count; i++) {
    // A string value is a live KQString. Filling it with a pattern would overwrite its pointer and
    // length, and releasing the line would then free a meaningless address.
    if (codes[i] == 22) continue;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c->Values[i]) % (bytesOf(codes[i]) >= 4 ? 4 : 1), 0u) << i;
    // The pattern differs for each parameter: number 0 is filled with 0x40 and number 16 with
    // 0x50. A value that spills into another therefore leaves a recognisable wrong byte.
    std::memset(c->Values[i], static_cast<int>(0x40 + i), bytesOf(codes[i]));
  }
  *static_cast<KQString*>(c->Values[count - 2]) = "first text";
  *static_cast<KQString*>(c->Values[count - 1]) = "second";
  // The bytes are checked in a second pass, after every fill and both string assignments. Checking
  // straight after each fill would miss damage done by a later one.
  for (size_t i = 0; i < count; i++) {
    if (codes[i] == 22) continue;
    const uint8_t* b = static_cast<const uint8_t*>(c->Values[i]);
    for (size_t k = 0; k < bytesOf(codes[i]); k++) ASSERT_EQ(b[k], 0x40 + i) << "parameter " << i << " byte " << k;
  }
  EXPECT_EQ(LineText(o, 0, static_cast<int>(count - 2)), "first text");
  EXPECT_EQ(LineText(o, 0, static_cast<int>(count - 1)), "second");
  for (size_t i = 0; i < count; i++) EXPECT_STREQ(c->ParamNames[i].Text, "a parameter name") << i;
  EXPECT_STREQ(c->Name.Text, "Fill");
  EXPECT_EQ(DelScriptLine(&o, 0), 0u);
}

// A line's values follow its record copy in one block, in parameter order, the first on the
// boundary after the record, each starting on the next boundary fit for any type
// (A = alignof(std::max_align_t)) and taking its size rounded up to that boundary, no more. With
// A = 16: 1, 4, 8, 12 and 16 bytes each take 16; the 24-byte block takes 32; a code that creates
// nothing takes nothing.
TEST_F(ScriptLines, ValuesArePackedInParameterOrder) {
  const size_t A = alignof(std::max_align_t);
  // Each code with the bytes its value needs; a size of 0 marks a code that creates no storage.
  const struct {
    int32_t code;
    size_t size;
  } values[] = {{PARAM_BYTE0, 1}, {PARAM_WORD2, 4},   {PARAM_PT2D, 8},      {PARAM_PT2DF, 8},
                {PARAM_PT3D, 12}, {PARAM_PT3DF, 12},  {PARAM_VECTOR, 16},   {PARAM_COLORF, 16},
                {PARAM_COLORB, 4}, {PARAM_NONE15, 0}, {PARAM_WORD19, 4},    {PARAM_BLOCK20, 24},
                {PARAM_STRING, sizeof(KQString)},     {PARAM_BYTE7, 1}};
  const size_t count = sizeof values / sizeof values[0];
  std::vector<std::pair<const char*, int32_t>> params;
  for (const auto& v : values) params.push_back({"p", v.code});
  DLRFunction_t f = MakeFunction("Packed", params);
  OBJECT& o = Object();
  ASSERT_EQ(AddScriptLine(&o, &f, nullptr), 0u);
  DLRFunction_t* c = LineFunction(o, 0);
  // Rounds up to a multiple of A by integer division. With A = 16, a size of 24 gives (24 + 15) /
  // 16 * 16 = 32, and a size of 16 stays 16.
  const size_t recordBytes = (sizeof(ScriptFunction_t) + A - 1) / A * A;
  uintptr_t expected = reinterpret_cast<uintptr_t>(support::LineRecord(o, 0)) + recordBytes;
  for (size_t i = 0; i < count; i++) {
    SCOPED_TRACE(values[i].code);
    // A code without storage keeps pointing at the library's slot and does not move the expected
    // address, so the next value follows the previous created one directly.
    if (!values[i].size) {
      EXPECT_EQ(c->Values[i], LibrarySlot(static_cast<int>(i)));
      continue;
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c->Values[i]), expected);
    EXPECT_EQ(expected % A, 0u);
    // With A = 16 and offsets counted from the first value, PARAM_COLORB is at 128, PARAM_NONE15
    // takes no room, PARAM_WORD19 is at 144, PARAM_BLOCK20 at 160 and PARAM_STRING at 192.
    expected += (values[i].size + A - 1) / A * A;
  }
}

TEST_F(ScriptLines, NoParametersRunWithTheLibrarysValues) {
  OBJECT& o = Object();
  DLRFunction_t f = MakeFunction("Idle");
  ASSERT_EQ(AddScriptLine(&o, &f, nullptr), 0u);
  ScriptBrain(&o);
  ASSERT_EQ(ScriptCalls().size(), 1u);
  // The comparison covers the pointers, not what they point at: with no parameters, each slot
  // handed to the function is still the library's own.
  EXPECT_EQ(std::memcmp(ScriptCalls()[0].values, f.Values, sizeof f.Values), 0);
}

// Which codes get storage of the line's own, and its first content.
TEST_F(ScriptLines, ValuesCreatedByTypeCode) {
  OBJECT& o = Object();
  std::vector<std::pair<const char*, int32_t>> params;
  // Codes 0 to 22 go in as parameters 0 to 22, so below a slot number such as 14, 19, 20 or 22 is
  // also its type code. The out-of-range codes 99 and -1 follow in slots 23 and 24.
  for (int32_t code = 0; code <= 22; code++) params.push_back({"p", code});
  params.push_back({"p", 99});
  params.push_back({"p", -1});
  DLRFunction_t f = MakeFunction("All", params);
  ASSERT_EQ(AddScriptLine(&o, &f, nullptr), 0u);
  DLRFunction_t* c = LineFunction(o, 0);
  // The loop runs over all 32 slots, not just the 25 parameters. Unused slots count as code -1 and
  // must still hold the library's pointers.
  for (int32_t i = 0; i < 32; i++) {
    int32_t code = i < static_cast<int32_t>(params.size()) ? params[i].second : -1;
    bool created = (code >= 0 && code <= 14) || code == 19 || code == 20 || code == 22;
    if (created)
      EXPECT_NE(c->Values[i], LibrarySlot(i)) << "code " << code;
    else
      EXPECT_EQ(c->Values[i], LibrarySlot(i)) << "slot " << i << " code " << code;
  }
  EXPECT_EQ(LineValue<uint32_t>(o, 0, 19), 0u);
  const uint8_t* block = static_cast<const uint8_t*>(c->Values[20]);
  for (int i = 0; i < 24; i++) EXPECT_EQ(block[i], 0) << i;
  const COLORB& cb = LineValue<COLORB>(o, 0, 14);
  EXPECT_EQ(cb.r | cb.g | cb.b | cb.a, 0);
  EXPECT_EQ(LineValue<KQString>(o, 0, 22).Len, 0);
  EXPECT_EQ(LineText(o, 0, 22), "");
  // Distinct lines own distinct values.
  ASSERT_EQ(AddScriptLine(&o, &f, nullptr), 0u);
  EXPECT_NE(LineFunction(o, 1)->Values[2], c->Values[2]);
}

// Three walks and a delete give 0, 1, 1, 2: the first run moves State from 0 to 1, where it stays
// until the line ends.
TEST_F(ScriptLines, PhasesZeroOneOneThenTwo) {
  OBJECT& o = Object();
  ScriptBrain(&o);  // no table: nothing happens
  EXPECT_EQ(o.ScriptTable, nullptr);
  DLRFunction_t f = MakeFunction("Spin", {{"speed", PARAM_WORD2}});
  ASSERT_EQ(AddScriptLine(&o, &f, nullptr), 0u);
  for (int i = 0; i < 3; i++) ScriptBrain(&o);
  EXPECT_EQ(o.ScriptTable->Lines[0].State, 1);
  ASSERT_EQ(DelScriptLine(&o, 0), 0u);
  EXPECT_EQ(Phases("Spin"), (std::vector<int32_t>{0, 1, 1, 2}));
  for (const support::ScriptCall& c : ScriptCalls()) {
    EXPECT_EQ(c.object, &o);
    // This address can still be compared after the delete because the line slots lie in the table,
    // and the table outlives its last line.
    EXPECT_EQ(c.line, &o.ScriptTable->Lines[0]);
  }
  EXPECT_EQ(o.ScriptTable->LineCount, 0);
  // An empty table is walked without any call, so the count stays at the four calls made before.
  ScriptBrain(&o);
  EXPECT_EQ(ScriptCalls().size(), 4u);
}

void SetStateTo7(void** values, ScriptLine_t* line, BASEOBJECT* object, int32_t phase) {
  support::RecordCall(values, line, object, phase);
  if (phase == 0) line->State = 7;
}

// Any State other than 0 or 1 makes a walk call the function with phase 2, but the walk neither
// removes the line nor changes its State. With State set to 7 from outside, two more walks
// therefore give two ending calls.
TEST_F(ScriptLines, OtherStatesRunAsEndingAndStay) {
  OBJECT& o = Object();
  DLRFunction_t f = MakeFunction("Odd", {}, SetStateTo7);
  ASSERT_EQ(AddScriptLine(&o, &f, nullptr), 0u);
  ScriptBrain(&o);  // the function's own write is overwritten by "started"
  o.ScriptTable->Lines[0].State = 7;
  ScriptBrain(&o);
  ScriptBrain(&o);
  EXPECT_EQ(Phases("Odd"), (std::vector<int32_t>{0, 2, 2}));
  EXPECT_EQ(o.ScriptTable->Lines[0].State, 7);
}

TEST_F(ScriptLines, DeleteFromTheMiddleKeepsOrder) {
  OBJECT& o = Object();
  std::vector<DLRFunction_t> fs = {MakeFunction("L0"), MakeFunction("L1"), MakeFunction("L2"), MakeFunction("L3")};
  for (DLRFunction_t& f : fs) ASSERT_EQ(AddScriptLine(&o, &f, nullptr), 0u);
  EXPECT_EQ(DelScriptLine(nullptr, 0), 13u);
  EXPECT_EQ(DelScriptLine(&o, -1), 13u);
  // With four lines the valid indices are 0 to 3, so 4 is the first one past the end. None of the
  // three refused deletes may make an ending call.
  EXPECT_EQ(DelScriptLine(&o, 4), 13u);
  EXPECT_TRUE(ScriptCalls().empty());

  ASSERT_EQ(DelScriptLine(&o, 1), 0u);
  ASSERT_EQ(ScriptCalls().size(), 1u);
  EXPECT_EQ(ScriptCalls()[0].function, "L1");
  EXPECT_EQ(ScriptCalls()[0].phase, 2);
  // State is already 2 when the function receives its ending call, so a function that reads its
  // line sees the same value as its phase argument.
  EXPECT_EQ(ScriptCalls()[0].state, 2);
  ASSERT_EQ(o.ScriptTable->LineCount, 3);
  EXPECT_STREQ(LineFunction(o, 0)->Name.Text, "L0");
  EXPECT_STREQ(LineFunction(o, 1)->Name.Text, "L2");
  EXPECT_STREQ(LineFunction(o, 2)->Name.Text, "L3");
  // Index 3 was valid before the delete; now that the rest have moved down it equals LineCount and
  // is refused.
  EXPECT_EQ(DelScriptLine(&o, 3), 13u);
  EXPECT_EQ(ScriptCalls().size(), 1u);

  // Index 0 is deleted each time, as the remaining lines close up towards the front.
  for (int i = 0; i < 3; i++) ASSERT_EQ(DelScriptLine(&o, 0), 0u);
  ASSERT_NE(o.ScriptTable, nullptr) << "the table stays when empty";
  EXPECT_EQ(o.ScriptTable->LineCount, 0);
  EXPECT_EQ(o.Brain, &ScriptBrain);

  OBJECT& bare = Object();
  EXPECT_EQ(DelScriptLine(&bare, 0), 13u);
}

// Function and parameter names must match exactly, including case and length. The result is 0 even
// when nothing matched, so a caller can't tell from it whether a value was written.
TEST_F(ScriptLines, SetByExactNamesInEveryMatchingLine) {
  OBJECT& o = Object();
  DLRFunction_t spin = MakeFunction("Spin", {{"speed", PARAM_WORD2}, {"label", PARAM_STRING}, {"link", PARAM_NONE15}});
  DLRFunction_t other = MakeFunction("Other", {{"speed", PARAM_WORD2}});
  ASSERT_EQ(AddScriptLine(&o, &spin, nullptr), 0u);
  ASSERT_EQ(AddScriptLine(&o, &other, nullptr), 0u);
  ASSERT_EQ(AddScriptLine(&o, &spin, nullptr), 0u);

  uint32_t speed = 42;
  EXPECT_EQ(SetScriptLine(&o, (char*)"spin", (char*)"speed", &speed), 0u);
  EXPECT_EQ(SetScriptLine(&o, (char*)"Spin", (char*)"Speed", &speed), 0u);
  EXPECT_EQ(SetScriptLine(&o, (char*)"Spi", (char*)"speed", &speed), 0u);
  EXPECT_EQ(LineValue<uint32_t>(o, 0, 0), 0u);

  EXPECT_EQ(SetScriptLine(&o, (char*)"Spin", (char*)"speed", &speed), 0u);
  EXPECT_EQ(LineValue<uint32_t>(o, 0, 0), 42u);
  EXPECT_EQ(LineValue<uint32_t>(o, 1, 0), 0u) << "another function's parameter of the same name";
  EXPECT_EQ(LineValue<uint32_t>(o, 2, 0), 42u);

  char text[] = "hello";
  EXPECT_EQ(SetScriptLine(&o, (char*)"Spin", (char*)"label", text), 0u);
  // Changing the caller's buffer afterwards shows that each line took its own copy of the text.
  text[0] = 'j';
  EXPECT_EQ(LineText(o, 0, 1), "hello");
  EXPECT_EQ(LineText(o, 2, 1), "hello");

  // Parameter "link" has a code without storage, so its slot is the library's, shared beyond this
  // line. The 5 placed there must survive: writing the 9 through that pointer would change the
  // value outside the line.
  uint32_t* library = static_cast<uint32_t*>(LibrarySlot(2));
  *library = 5;
  uint32_t link = 9;
  EXPECT_EQ(SetScriptLine(&o, (char*)"Spin", (char*)"link", &link), 0u);
  EXPECT_EQ(LineFunction(o, 0)->Values[2], LibrarySlot(2));
  EXPECT_EQ(*library, 5u);

  // Setting a value on an object without a table succeeds and must not create one.
  OBJECT& bare = Object();
  EXPECT_EQ(SetScriptLine(&bare, (char*)"Spin", (char*)"speed", &speed), 0u);
  EXPECT_EQ(bare.ScriptTable, nullptr);
}

TEST_F(ScriptLines, SetCopiesByTypeCode) {
  OBJECT& o = Object();
  DLRFunction_t f = MakeFunction("Put", {{"b", PARAM_BYTE0}, {"p", PARAM_PT2D}, {"q", PARAM_PT3D},
                                         {"c", PARAM_COLORF}, {"k", PARAM_COLORB}, {"x", PARAM_BLOCK20}});
  ASSERT_EQ(AddScriptLine(&o, &f, nullptr), 0u);
  uint8_t b = 0xAB;
  PT2D p;
  p.x = -3;
  p.y = 4;
  PT3D q;
  q.x = 1;
  q.y = -2;
  q.z = 3;
  COLORF c;
  c.r = 0.5f;
  c.a = 2.0f;
  COLORB k;
  k.r = 1;
  k.g = 2;
  k.b = 3;
  k.a = 4;
  uint8_t x[24];
  // The bytes run from 1 to 24, all distinct and none zero. As the block starts out zeroed, a copy
  // that is too short or shifted can't compare equal.
  for (int i = 0; i < 24; i++) x[i] = static_cast<uint8_t>(i + 1);
  SetScriptLine(&o, (char*)"Put", (char*)"b", &b);
  SetScriptLine(&o, (char*)"Put", (char*)"p", &p);
  SetScriptLine(&o, (char*)"Put", (char*)"q", &q);
  SetScriptLine(&o, (char*)"Put", (char*)"c", &c);
  SetScriptLine(&o, (char*)"Put", (char*)"k", &k);
  SetScriptLine(&o, (char*)"Put", (char*)"x", x);
  EXPECT_EQ(LineValue<uint8_t>(o, 0, 0), 0xAB);
  // Checking the last field as well as an earlier one, here y after x, catches a copy that stops
  // short of the type's full size.
  EXPECT_EQ(LineValue<PT2D>(o, 0, 1).x, -3);
  EXPECT_EQ(LineValue<PT2D>(o, 0, 1).y, 4);
  EXPECT_EQ(LineValue<PT3D>(o, 0, 2).y, -2);
  EXPECT_EQ(LineValue<PT3D>(o, 0, 2).z, 3);
  EXPECT_EQ(LineValue<COLORF>(o, 0, 3).r, 0.5f);
  EXPECT_EQ(LineValue<COLORF>(o, 0, 3).a, 2.0f);
  EXPECT_EQ(LineValue<COLORB>(o, 0, 4).a, 4);
  EXPECT_EQ(std::memcmp(LineFunction(o, 0)->Values[5], x, 24), 0);
}

// An instruction shares the table with function lines but is marked by LineKind 1, and its Target
// is a copied INSTRUCTION instead of a function record. Code that goes through the lines must test
// LineKind before it treats Target as a function.
TEST_F(ScriptLines, InstructionLinesAreHeldAndPassedOver) {
  OBJECT& o = Object();
  INSTRUCTION ins = {0xDEADBEEF, 7};
  ASSERT_EQ(AddInstruction(&o, &ins), 0u);
  EXPECT_EQ(o.Brain, &ScriptBrain);
  DLRFunction_t f = MakeFunction("Spin", {{"speed", PARAM_WORD2}});
  ASSERT_EQ(AddScriptLine(&o, &f, nullptr), 0u);
  const ScriptLine_t& line = o.ScriptTable->Lines[0];
  EXPECT_EQ(line.LineKind, 1);
  EXPECT_EQ(line.State, 0);
  ASSERT_NE(line.Target, &ins);
  EXPECT_EQ(static_cast<INSTRUCTION*>(line.Target)->Word1, 0xDEADBEEFu);
  EXPECT_EQ(static_cast<INSTRUCTION*>(line.Target)->Word2, 7u);

  // The instruction sits in front of the function line, so the search for "Spin" has to pass over
  // it. Reading names through its Target would interpret the instruction's words as strings.
  uint32_t speed = 3;
  SetScriptLine(&o, (char*)"Spin", (char*)"speed", &speed);
  ScriptBrain(&o);
  EXPECT_EQ(Phases("Spin"), (std::vector<int32_t>{0}));
  EXPECT_EQ(LineValue<uint32_t>(o, 1, 0), 3u);
  // The walk doesn't mark an instruction as started; its State stays 0.
  EXPECT_EQ(o.ScriptTable->Lines[0].State, 0);

  ASSERT_EQ(DelScriptLine(&o, 0), 0u);  // releases the copy, calls nothing
  EXPECT_EQ(ScriptCalls().size(), 1u);
  ASSERT_EQ(o.ScriptTable->LineCount, 1);
  EXPECT_STREQ(LineFunction(o, 0)->Name.Text, "Spin");
}

// Without a callback a line is never started: after two walks its State is still 0, while the line
// behind it runs normally. Deleting it succeeds too, so the ending path must also check for a null
// callback.
TEST_F(ScriptLines, LineWithoutCallbackIsPassedOver) {
  OBJECT& o = Object();
  DLRFunction_t none = MakeFunction("None", {{"v", PARAM_WORD2}}, nullptr);
  DLRFunction_t spin = MakeFunction("Spin");
  ASSERT_EQ(AddScriptLine(&o, &none, nullptr), 0u);
  ASSERT_EQ(AddScriptLine(&o, &spin, nullptr), 0u);
  ScriptBrain(&o);
  ScriptBrain(&o);
  EXPECT_EQ(Phases("Spin"), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(o.ScriptTable->Lines[0].State, 0);
  EXPECT_EQ(DelScriptLine(&o, 0), 0u);
  EXPECT_EQ(o.ScriptTable->LineCount, 1);
}

// Functions that change their own object's lines while the walk runs.
DLRFunction_t* g_spawn;
// Adds one line when it starts. The phase test keeps later runs from adding more, and g_spawn must
// point at a live record before the walk.
void Spawner(void** values, ScriptLine_t* line, BASEOBJECT* object, int32_t phase) {
  support::RecordCall(values, line, object, phase);
  if (phase == 0) AddScriptLine(object, g_spawn, nullptr);
}
// Deletes index 0, which is its own line when it stands first. The delete calls this function
// again with phase 2 before returning, and the phase test stops that inner call from deleting a
// further line. RecordCall comes first so that the log shows phase 0 before phase 2.
void SelfRemover(void** values, ScriptLine_t* line, BASEOBJECT* object, int32_t phase) {
  support::RecordCall(values, line, object, phase);
  if (phase == 0) DelScriptLine(static_cast<OBJECT*>(object), 0);
}

// Adds its replacement during the ending call, so a table holding it does not run empty by ending
// its lines one after another.
void Regrower(void** values, ScriptLine_t* line, BASEOBJECT* object, int32_t phase) {
  support::RecordCall(values, line, object, phase);
  if (phase == 2) AddScriptLine(object, g_spawn, nullptr);
}

// A function that adds a line each time it ends would keep its table from ever emptying: ending
// the table makes at most four tables' worth of ending calls (4 x 16 = 64), then releases what
// is left without calling it (the leak check of the sanitizer build sees that it is released).
TEST_F(ScriptLines, EndingATableThatKeepsRefillingStopsAfter64Endings) {
  OBJECT& o = Object();
  DLRFunction_t regrow = MakeFunction("Regrow", {{"s", PARAM_STRING}}, Regrower);
  g_spawn = &regrow;
  ASSERT_EQ(AddScriptLine(&o, &regrow, nullptr), 0u);
  // The table was never walked, so the log holds no phase 0, just 64 ending calls. Each of them
  // adds a line, and the one added by the last call is released without running. The string
  // parameter gives that leftover something of its own to release.
  EndScriptTable(&o);
  EXPECT_EQ(o.ScriptTable, nullptr);
  EXPECT_EQ(Phases("Regrow"), std::vector<int32_t>(64, 2));
}

// The new line lands at index 1 while index 0 is running. The walk must compare against the
// current LineCount; one that had read the count of 1 at its start would stop before the new line.
TEST_F(ScriptLines, LineAddedDuringTheWalkRunsInIt) {
  OBJECT& o = Object();
  DLRFunction_t spawned = MakeFunction("Spawned");
  DLRFunction_t spawner = MakeFunction("Spawner", {}, Spawner);
  g_spawn = &spawned;
  ASSERT_EQ(AddScriptLine(&o, &spawner, nullptr), 0u);
  ScriptBrain(&o);
  EXPECT_EQ(Phases("Spawned"), (std::vector<int32_t>{0}));
  EXPECT_EQ(o.ScriptTable->LineCount, 2);
}

// When the remover deletes itself, the next line moves from index 1 to index 0. The walk must not
// then write "started" into slot 0, because that slot now belongs to a line that hasn't run, which
// would lose its phase 0 call.
TEST_F(ScriptLines, LineRemovingItselfLeavesTheNextLineNew) {
  OBJECT& o = Object();
  DLRFunction_t remover = MakeFunction("Remover", {{"v", PARAM_STRING}}, SelfRemover);
  DLRFunction_t next = MakeFunction("Next");
  ASSERT_EQ(AddScriptLine(&o, &remover, nullptr), 0u);
  ASSERT_EQ(AddScriptLine(&o, &next, nullptr), 0u);
  ScriptBrain(&o);
  EXPECT_EQ(Phases("Remover"), (std::vector<int32_t>{0, 2}));
  ASSERT_EQ(o.ScriptTable->LineCount, 1);
  EXPECT_EQ(o.ScriptTable->Lines[0].State, 0) << "the moved line has not run yet";
  ScriptBrain(&o);
  EXPECT_EQ(Phases("Next"), (std::vector<int32_t>{0}));
}

// Used from index 1, this deletes the line in front of it, so its own line moves down to index 0
// while its starting call is still in progress.
void FirstRemover(void** values, ScriptLine_t* line, BASEOBJECT* object, int32_t phase) {
  support::RecordCall(values, line, object, phase);
  if (phase == 0) DelScriptLine(static_cast<OBJECT*>(object), 0);
}

TEST_F(ScriptLines, LineMovedDownWhileStartingIsStillStarted) {
  OBJECT& o = Object();
  DLRFunction_t first = MakeFunction("First");
  DLRFunction_t remover = MakeFunction("Remover", {}, FirstRemover);
  ASSERT_EQ(AddScriptLine(&o, &first, nullptr), 0u);
  ASSERT_EQ(AddScriptLine(&o, &remover, nullptr), 0u);
  ScriptBrain(&o);
  ASSERT_EQ(o.ScriptTable->LineCount, 1);
  // The started mark has to follow the line to its new slot. If it were lost, the second walk
  // would start the remover again, and as that is now at index 0 it would delete itself.
  EXPECT_EQ(o.ScriptTable->Lines[0].State, 1);
  ScriptBrain(&o);
  EXPECT_EQ(Phases("First"), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(Phases("Remover"), (std::vector<int32_t>{0, 1}));
}

// Three lines but two ending calls: the instruction is released silently. The functions get phase
// 2 in table order although no walk ever started them.
TEST_F(ScriptLines, EndingTheTableEndsEveryLineInOrder) {
  OBJECT& o = Object();
  std::vector<DLRFunction_t> fs = {MakeFunction("L0", {{"s", PARAM_STRING}}), MakeFunction("L1")};
  for (DLRFunction_t& f : fs) ASSERT_EQ(AddScriptLine(&o, &f, nullptr), 0u);
  INSTRUCTION ins = {1, 2};
  ASSERT_EQ(AddInstruction(&o, &ins), 0u);
  EndScriptTable(&o);
  // Ending the table also clears the object's pointer, unlike deleting the last line, which leaves
  // an empty table in place.
  EXPECT_EQ(o.ScriptTable, nullptr);
  ASSERT_EQ(ScriptCalls().size(), 2u);
  EXPECT_EQ(ScriptCalls()[0].function, "L0");
  EXPECT_EQ(ScriptCalls()[1].function, "L1");
  EXPECT_EQ(ScriptCalls()[1].phase, 2);
}

}  // namespace
