// What the script code reports when memory runs out: each of its allocations is made to fail in
// turn, and every call that meets a failure must refuse with 13 and leave the object as it was.
#include <stagewire/scenes.h>
#include <stagewire/script_files.h>
#include <stagewire/script_lines.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "support/files.h"
#include "support/script_records.h"

namespace {

// Allocations to let through before one fails; -1: none fails.
int passBeforeFailure = -1;

bool FailThisOne() {
  if (passBeforeFailure < 0) return false;
  return passBeforeFailure-- == 0;
}

// Blocks from the non-throwing forms not yet deleted, while a test counts them. The list is a
// fixed array so that keeping it allocates nothing.
bool countingBlocks = false;
void* liveBlocks[64];
int liveBlockCount = 0;

void* Counted(void* p) {
  if (p && countingBlocks && liveBlockCount < 64) liveBlocks[liveBlockCount++] = p;
  return p;
}

void Uncount(void* p) {
  for (int i = 0; i < liveBlockCount; i++)
    if (liveBlocks[i] == p) {
      liveBlocks[i] = liveBlocks[--liveBlockCount];
      return;
    }
}

}  // namespace

// Counting needs to see deletes, so the plain forms are replaced as well, on malloc and free.
// Kept out of line: inlined, the compiler would take a delete of what it made for a mismatch.
#if defined(__GNUC__)
#define OUT_OF_LINE __attribute__((noinline))
#else
#define OUT_OF_LINE
#endif

OUT_OF_LINE void* operator new(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

OUT_OF_LINE void operator delete(void* p) noexcept {
  Uncount(p);
  std::free(p);
}

OUT_OF_LINE void operator delete(void* p, std::size_t) noexcept {
  Uncount(p);
  std::free(p);
}

// The library allocates with the non-throwing forms; the test program's own replace them.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (FailThisOne()) return nullptr;
  try {
    return Counted(::operator new(size));
  } catch (...) {
    return nullptr;
  }
}

// A line's block comes from the aligned forms: the same failures and counting, on blocks cut
// from malloc with the start kept just before the aligned pointer.
OUT_OF_LINE void* operator new(std::size_t size, std::align_val_t align) {
  const std::size_t a = static_cast<std::size_t>(align);
  char* raw = static_cast<char*>(std::malloc(size + a + sizeof(void*)));
  if (!raw) throw std::bad_alloc();
  std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*) + a - 1) / a * a;
  void** p = reinterpret_cast<void**>(at);
  p[-1] = raw;
  return p;
}

OUT_OF_LINE void operator delete(void* p, std::align_val_t) noexcept {
  if (!p) return;
  Uncount(p);
  std::free(static_cast<void**>(p)[-1]);
}

OUT_OF_LINE void operator delete(void* p, std::size_t, std::align_val_t align) noexcept {
  ::operator delete(p, align);
}

void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  if (FailThisOne()) return nullptr;
  try {
    return Counted(::operator new(size, align));
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (FailThisOne()) return nullptr;
  try {
    return Counted(::operator new[](size));
  } catch (...) {
    return nullptr;
  }
}

namespace {

using support::MakeFunction;

class OutOfMemory : public support::ScriptTest {
 protected:
  void TearDown() override {
    passBeforeFailure = -1;
    countingBlocks = false;
    support::ScriptTest::TearDown();
  }
};

// Allocation k (k = 0, 1, ...) of AddScriptLine fails until the call needs fewer than k + 1:
// the table, then the line's one block for the record copy, its strings and its values.
TEST_F(OutOfMemory, AddScriptLineRefusesAndLeavesTheObjectAsItWas) {
  DLRFunction_t f = MakeFunction("Many", {{"a", PARAM_WORD2}, {"b", PARAM_NONE15}, {"c", PARAM_BLOCK20},
                                          {"d", PARAM_STRING}, {"e", PARAM_COLORB}});
  int failures = 0;
  for (int k = 0; k < 20; k++) {
    SCOPED_TRACE(k);
    OBJECT& o = Object();
    passBeforeFailure = k;
    unsigned long result = AddScriptLine(&o, &f, (char*)"Lib");
    bool failed = passBeforeFailure < 0;
    passBeforeFailure = -1;
    if (!failed) {
      EXPECT_EQ(result, 0u);
      EXPECT_EQ(o.ScriptTable->LineCount, 1);
      break;
    }
    failures++;
    EXPECT_EQ(result, 13u);
    if (k == 0) {
      EXPECT_EQ(o.ScriptTable, nullptr) << "no table";
      EXPECT_EQ(o.Brain, nullptr);
    } else {
      ASSERT_NE(o.ScriptTable, nullptr);
      EXPECT_EQ(o.ScriptTable->LineCount, 0);
    }
  }
  EXPECT_EQ(failures, 2) << "the table and the line's block";

  // With a table that holds a line, a failure keeps that line and adds none.
  OBJECT& o = Object();
  ASSERT_EQ(AddScriptLine(&o, &f, (char*)"Lib"), 0u);
  passBeforeFailure = 0;
  EXPECT_EQ(AddScriptLine(&o, &f, (char*)"Lib"), 13u);
  passBeforeFailure = 0;
  INSTRUCTION ins{1, 2};
  EXPECT_EQ(AddInstruction(&o, &ins), 13u);
  passBeforeFailure = -1;
  EXPECT_EQ(o.ScriptTable->LineCount, 1);
  ScriptBrain(&o);
  EXPECT_EQ(support::ScriptCalls().size(), 1u);
}

TEST_F(OutOfMemory, AddInstructionAndLoadScriptRefuseWith13) {
  OBJECT& o = Object();
  INSTRUCTION ins{1, 2};
  passBeforeFailure = 0;
  EXPECT_EQ(AddInstruction(&o, &ins), 13u);
  EXPECT_EQ(o.ScriptTable, nullptr);

  support::Bytes b;
  b.I32(1).Str("Lib").Str("Nothing");
  support::MemoryStream s(b.data);
  passBeforeFailure = 0;
  EXPECT_EQ(LoadScript(&o, s.file, 10.0f), 13u);
  EXPECT_EQ(o.ScriptTable, nullptr);
  EXPECT_EQ(o.Brain2, nullptr);
}

TEST_F(OutOfMemory, ClearSceneWithoutMemoryForTheWorldLeavesItNull) {
  WORLD* saved = World;
  World = nullptr;
  passBeforeFailure = 0;
  EXPECT_EQ(ClearScene(), 0u);
  passBeforeFailure = -1;
  EXPECT_EQ(World, nullptr);
  World = saved;
}

}  // namespace

namespace {

// Lines that remove themselves, or end their object's table, while a walk calls them.
void DeleteOwnLine(void** values, ScriptLine_t* line, BASEOBJECT* object, int32_t phase) {
  support::RecordCall(values, line, object, phase);
  if (phase == 0) DelScriptLine(static_cast<OBJECT*>(object), static_cast<long>(line - object->ScriptTable->Lines));
}

void EndOwnTable(void** values, ScriptLine_t* line, BASEOBJECT* object, int32_t phase) {
  support::RecordCall(values, line, object, phase);
  if (phase == 0) EndScriptTable(object);
}

// What a walk only retires, because the function that released it is still running, is freed
// when the walk returns: nothing of it stays allocated until some later call.
TEST_F(OutOfMemory, WhatAWalkRetiresIsFreedWhenItReturns) {
  DLRFunction_t self = MakeFunction("Self", {{"a", PARAM_WORD2}}, DeleteOwnLine);
  DLRFunction_t stay = MakeFunction("Stay", {{"a", PARAM_WORD2}});
  DLRFunction_t end = MakeFunction("End", {}, EndOwnTable);

  OBJECT& o = Object();
  liveBlockCount = 0;
  countingBlocks = true;
  ASSERT_EQ(AddScriptLine(&o, &self, nullptr), 0u);
  ASSERT_EQ(AddScriptLine(&o, &stay, nullptr), 0u);
  ASSERT_EQ(liveBlockCount, 3) << "the table and one block per line";
  ScriptBrain(&o);
  EXPECT_EQ(Phases("Self"), (std::vector<int32_t>{0, 2}));
  ASSERT_NE(o.ScriptTable, nullptr);
  EXPECT_EQ(o.ScriptTable->LineCount, 1);
  EXPECT_EQ(liveBlockCount, 2) << "the removed line's block is freed as the walk returns";

  // A line that ends its table: the table and both lines' blocks go.
  ASSERT_EQ(AddScriptLine(&o, &end, nullptr), 0u);
  EXPECT_EQ(liveBlockCount, 3);
  ScriptBrain(&o);
  EXPECT_EQ(o.ScriptTable, nullptr);
  EXPECT_EQ(liveBlockCount, 0);
  countingBlocks = false;
}


bool IsLive(const void* p) {
  for (int i = 0; i < liveBlockCount; i++)
    if (liveBlocks[i] == p) return true;
  return false;
}

// Removes its own line, then the line after it, whose ending call is a walk of its own, and
// notes whether its own record is still allocated after both.
bool ownRecordLive;
void RemoveSelfThenNext(void** values, ScriptLine_t* line, BASEOBJECT* object, int32_t phase) {
  support::RecordCall(values, line, object, phase);
  if (phase != 0) return;
  void* own = line->Target;
  OBJECT* o = static_cast<OBJECT*>(object);
  DelScriptLine(o, static_cast<long>(line - o->ScriptTable->Lines));
  DelScriptLine(o, 0);  // the next line, moved into the removed one's place
  ownRecordLive = IsLive(own);
}

// A walk that ends inside a running function (here the ending call of another line) frees
// nothing: the running function's own record, released meanwhile, stays until the outermost
// walk returns, which then frees both records.
TEST_F(OutOfMemory, ANestedWalkFreesNothingUnderARunningFunction) {
  DLRFunction_t self = MakeFunction("Self", {{"a", PARAM_WORD2}}, RemoveSelfThenNext);
  DLRFunction_t next = MakeFunction("Next");
  OBJECT& o = Object();
  liveBlockCount = 0;
  countingBlocks = true;
  ASSERT_EQ(AddScriptLine(&o, &self, nullptr), 0u);
  ASSERT_EQ(AddScriptLine(&o, &next, nullptr), 0u);
  ASSERT_EQ(liveBlockCount, 3) << "the table and one block per line";
  ownRecordLive = false;
  ScriptBrain(&o);
  EXPECT_TRUE(ownRecordLive);
  EXPECT_EQ(Phases("Self"), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(Phases("Next"), (std::vector<int32_t>{2}));
  EXPECT_EQ(o.ScriptTable->LineCount, 0);
  EXPECT_EQ(liveBlockCount, 1) << "only the table is left";
  countingBlocks = false;
}
}  // namespace

namespace {

// Fails the next allocation after the engine hears its creating call for the thing named "it":
// the allocation of that thing itself, so the engine gives no thing.
void FailTheThingNamedIt(BASEOBJECT* object, const char* call) {
  if (!object && std::strncmp(call, "Add", 3) == 0 && std::strstr(call, "\"it\"")) passBeforeFailure = 0;
}

// A thing the engine cannot make stops the merge with 13 at that record, for every kind, as a
// missing object file does: what was made before stays, no light is switched on and the world's
// camera is not replaced. Each scene ends with the failing record, so a merge that went on past
// it would report success.
TEST(SceneWithoutMemory, AThingTheEngineCannotMakeStopsTheMerge) {
  support::TempDir dir;
  support::ScopedCwd cwd(dir.Root());
  dir.Write("quay.obj", support::Bytes().I32(1).I32(1).data);  // one part of one element
  dir.Write("sailor.act", "");
  struct OwnWorld {
    OwnWorld() { World = new WORLD(const_cast<char*>("test")); }
    ~OwnWorld() {
      ClearScene();
      delete World;
      World = nullptr;
    }
  } world;
  DataDir = SpritesDir = PolicesDir = nullptr;
  // script_records.h's Bytes writes the fields; a 1.4 scene without sprite lists, and each
  // record's header of kind, flags 0, name, position 1 2 3 and colour 0.
  auto header = [](support::Bytes& b, int32_t kind, const char* name) {
    b.I32(kind).I32(0).Str(name).F32(1).F32(2).F32(3);
    for (int i = 0; i < 4; i++) b.F32(0);
  };
  for (int32_t kind : {8, 4097, 16, 256, 257, 258, 261, 512, 2048, 4096, 4098}) {
    SCOPED_TRACE(kind);
    ClearScene();
    support::Bytes b;
    b.Str("vorl_SCN_01.40").I32(0);
    for (int i = 0; i < 8; i++) b.F32(0.5f);
    b.I32(0x04030201).I32(2);  // background 1 2 3 4, two records
    header(b, 16, "before");
    b.I32(0).I32(0).I32(0).I32(0);  // triple, empty script block
    header(b, kind, "it");
    if (kind == 8 || kind == 4097) b.I32(1).I32(2).I32(3).Str("quay.obj");
    if (kind == 16 || kind == 2048) b.I32(1).I32(2).I32(3);
    if (kind >= 256 && kind <= 261) b.F32(0).F32(-1).F32(0).F32(0).F32(1).F32(2).F32(3).F32(4);
    if (kind == 512) b.I32(0).I32(0).I32(1).F32(2).F32(3);
    if (kind == 2048) b.I32(0);  // a path without nodes
    if (kind == 4096 || kind == 4098) b.I32(1).I32(2).I32(3).Str("sailor.act").I32(0);
    b.I32(0);  // its empty script block
    std::string path = dir.Write("s.scn", b.data);
    ASSERT_EQ(MergeScene(const_cast<char*>(path.c_str())), 0u) << "the scene itself is whole";
    ClearScene();

    EngineCallArgsHook = FailTheThingNamedIt;
    unsigned long result = MergeScene(const_cast<char*>(path.c_str()));
    EngineCallArgsHook = nullptr;
    bool failed = passBeforeFailure < 0;
    passBeforeFailure = -1;
    if (!failed) GTEST_SKIP() << "the engine library's allocations do not reach this program's operator new";
    EXPECT_EQ(result, 13u);
    EXPECT_FALSE(World->PrecalculatedLights);
    EXPECT_EQ(World->Camera, nullptr);
    ASSERT_NE(World->FirstObject, nullptr);
    EXPECT_STREQ(World->FirstObject->Name, "before");
    EXPECT_EQ(World->FirstObject->Next, nullptr) << "nothing was made of the failing record";
    EXPECT_EQ(World->PathCount, 0);
  }
}

}  // namespace
