#include <platform/engine.h>
#include <platform/system.h>
#include <stagewire/plugins.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

std::string Fixture(const char* file) { return std::string(FP_BINARY_DIR "/test_plugins/") + file; }

// Every test runs in a fresh current directory with an empty library table. The test plug-ins
// append a letter to loads.txt there when they are loaded: P Probe, N NoEntry, E Empty, L ripple.
class Plugins : public ::testing::Test {
 protected:
  void SetUp() override { FreeAllDLR(); }
  void TearDown() override { FreeAllDLR(); }

  // Copies a built test plug-in into the current directory under the given name.
  void Place(const char* fixture, const std::string& as) {
    fs::copy_file(Fixture(fixture), dir_.Path(as), fs::copy_options::overwrite_existing);
  }
  std::string Loads() const { return support::ReadFile(dir_.Path("loads.txt")); }

  support::TempDir dir_;
  support::ScopedCwd cwd_{dir_.Root()};
};

TEST_F(Plugins, NothingToLoadInADirectoryWithoutMatches) {
  EXPECT_EQ(LoadDLRs(), 0u);
  dir_.Write("notes.txt", "x");
  dir_.Write("a.DLRX", "x");
  dir_.Write("DLR", "x");
  EXPECT_EQ(LoadDLRs(), 0u);
  EXPECT_EQ(DLRCount, 0u);
  EXPECT_EQ(Loads(), "");
}

TEST_F(Plugins, LoadDLRsStopsAtTheFirstLibraryThatFails) {
  for (const char* name : {"A.DLR", "B.DLR", "C.DLR"}) Place("Probe.DLR", name);
  // The search yields files in directory order; make whichever comes second the broken one.
  std::vector<std::string> order;
  const char* name = nullptr;
  SysFind* find = SysFindFirst("*.DLR", &name);
  ASSERT_NE(find, nullptr);
  do order.push_back(name);
  while (SysFindNext(find, &name));
  SysFindClose(find);
  ASSERT_EQ(order.size(), 3u);
  Place("NoEntry.DLR", order[1]);

  EXPECT_EQ(LoadDLRs(), 13u);
  ASSERT_EQ(DLRCount, 1u);
  EXPECT_EQ(std::string(DLRTable[0].Name), order[0].substr(0, 1));
  EXPECT_EQ(DLRTable[0].FunctionCount, 2);
  EXPECT_EQ(Loads(), "PN");  // the third file was never loaded
}

TEST_F(Plugins, SearchIgnoresTheCaseOfTheExtension) {
  Place("ripple.dlr", "ripple.dlr");
  Place("Probe.DLR", "Other.dLr");
  EXPECT_EQ(LoadDLRs(), 0u);
  ASSERT_EQ(DLRCount, 2u);
  std::set<std::string> names = {DLRTable[0].Name, DLRTable[1].Name};
  EXPECT_EQ(names, (std::set<std::string>{"ripple", "Other"}));
  int ripple = std::string(DLRTable[0].Name) == "ripple" ? 0 : 1;
  ASSERT_EQ(DLRTable[ripple].FunctionCount, 1);
  EXPECT_STREQ(DLRTable[ripple].Functions[0].Name.Text, "Ripple");
}

TEST_F(Plugins, LoadDLRHandsOverTheLibrarysRecords) {
  Place("Probe.DLR", "Probe.DLR");
  DLRFunction_t* functions = nullptr;
  long count = -1;
  ASSERT_EQ(LoadDLR("Probe.DLR", &functions, &count), 0u);
  ASSERT_EQ(count, 2);
  ASSERT_EQ(DLRCount, 1u);
  EXPECT_EQ(DLRTable[0].Functions, functions);
  EXPECT_EQ(DLRTable[0].FunctionCount, 2);
  EXPECT_NE(DLRTable[0].Module, nullptr);
  EXPECT_STREQ(DLRTable[0].Name, "Probe");

  const DLRFunction_t& add = functions[0];
  EXPECT_EQ(add.Info1, 0x1234);
  EXPECT_EQ(add.Info2, 0x5678);
  EXPECT_STREQ(add.Name.Text, "Add");
  EXPECT_EQ(add.Name.Len, 3);
  ASSERT_EQ(add.ParamCount, 2);
  EXPECT_STREQ(add.ParamNames[1].Text, "Total");
  EXPECT_EQ(add.ParamTypes[0], PARAM_WORD2);
  EXPECT_STREQ(add.ExtraText.Text, "adds Step to Total");
  int32_t step = 5, total = 10;
  void* values[2] = {&step, &total};
  ASSERT_NE(add.Callback, nullptr);
  add.Callback(values, nullptr, nullptr, 1);
  EXPECT_EQ(total, 15);

  // Records lie back to back: the second is one record further on.
  EXPECT_STREQ(functions[1].Name.Text, "Second");
  ScriptLine_t line{};
  functions[1].Callback(functions[1].Values, &line, nullptr, 2);
  EXPECT_EQ(line.UserData, 102u);
}

TEST_F(Plugins, EntryNameIsThePathLessItsLastFourCharacters) {
  fs::create_directory(dir_.Path("sub"));
  Place("Probe.DLR", "sub/Probe.DLR");
  Place("Probe.DLR", "abc");
  Place("Probe.DLR", "abcd");
  const std::string longest(31, 'n');
  Place("Probe.DLR", longest + ".DLR");
  struct Case {
    std::string path, name;
  } cases[] = {{"sub/Probe.DLR", "sub/Probe"}, {"abc", "abc"}, {"abcd", ""}, {longest + ".DLR", longest}};
  uint32_t entered = 0;
  for (const Case& c : cases) {
    DLRFunction_t* functions;
    long count;
    ASSERT_EQ(LoadDLR(c.path.c_str(), &functions, &count), 0u) << c.path;
    ASSERT_EQ(DLRCount, ++entered);
    EXPECT_EQ(std::string(DLRTable[DLRCount - 1].Name), c.name);
  }
}

TEST_F(Plugins, FullPathIsEnteredLessItsExtension) {
  // A full path short enough for the entry's name: a folder of our own at the file system root
  // of the temporary directory.
  std::mt19937 random(std::random_device{}());
  fs::path shortDir = fs::temp_directory_path() / ("fp" + std::to_string(random() % 100000));
  std::string path = (shortDir / "P.DLR").string();
  if (path.size() > 35) GTEST_SKIP() << "temporary directory too deep for a 31-character name";
  fs::create_directory(shortDir);
  fs::copy_file(Fixture("Probe.DLR"), path, fs::copy_options::overwrite_existing);
  DLRFunction_t* functions;
  long count;
  EXPECT_EQ(LoadDLR(path.c_str(), &functions, &count), 0u);
  ASSERT_EQ(DLRCount, 1u);
  EXPECT_EQ(std::string(DLRTable[0].Name), path.substr(0, path.size() - 4));
  FreeAllDLR();
  fs::remove_all(shortDir);
}

TEST_F(Plugins, RefusesWithoutLoading) {
  Place("Probe.DLR", std::string(32, 'n') + ".DLR");  // its name would need 32 characters
  Place("NoEntry.DLR", "NoEntry.DLR");
  dir_.Write("Junk.DLR", "not a library");
  DLRFunction_t* functions = nullptr;
  long count = 0;
  EXPECT_EQ(LoadDLR((std::string(32, 'n') + ".DLR").c_str(), &functions, &count), 13u);
  EXPECT_EQ(LoadDLR("Missing.DLR", &functions, &count), 13u);
  EXPECT_EQ(LoadDLR("Junk.DLR", &functions, &count), 13u);
  EXPECT_EQ(LoadDLR("", &functions, &count), 13u);
  EXPECT_EQ(LoadDLR(nullptr, &functions, &count), 13u);
  // Not from the system's library path: this name is found there, but not here.
  EXPECT_EQ(LoadDLR("libc.so.6", &functions, &count), 13u);
  EXPECT_EQ(Loads(), "");
  EXPECT_EQ(LoadDLR("NoEntry.DLR", &functions, &count), 15u);
  EXPECT_EQ(Loads(), "N");  // loaded, but not entered
  EXPECT_EQ(DLRCount, 0u);
}

// Without somewhere to put the array or the count there is nothing to hand over: the library is
// not even loaded, and the output that was given is cleared.
TEST_F(Plugins, LoadDLRWithoutAnOutputRefusesWithoutLoading) {
  Place("Probe.DLR", "Probe.DLR");
  DLRFunction_t* functions = reinterpret_cast<DLRFunction_t*>(&functions);
  long count = 7;
  EXPECT_EQ(LoadDLR("Probe.DLR", nullptr, &count), 13u);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(LoadDLR("Probe.DLR", &functions, nullptr), 13u);
  EXPECT_EQ(functions, nullptr);
  EXPECT_EQ(LoadDLR("Probe.DLR", nullptr, nullptr), 13u);
  EXPECT_EQ(DLRCount, 0u);
  EXPECT_EQ(Loads(), "");
}

// A library without the entry point is neither entered nor released: FreeAllDLR leaves it
// loaded, so loading it again finds it loaded and its start-up code does not run a second time.
TEST_F(Plugins, ALibraryWithoutTheEntryPointStaysLoadedThroughFreeAllDLR) {
  Place("NoEntry.DLR", "NoEntry.DLR");
  DLRFunction_t* functions = nullptr;
  long count = 0;
  EXPECT_EQ(LoadDLR("NoEntry.DLR", &functions, &count), 15u);
  EXPECT_EQ(FreeAllDLR(), 0u);
  EXPECT_EQ(LoadDLR("NoEntry.DLR", &functions, &count), 15u);
  EXPECT_EQ(Loads(), "N");
  EXPECT_EQ(DLRCount, 0u);
}

TEST_F(Plugins, ALibraryWithNoFunctionsIsEntered) {
  Place("Empty.DLR", "Empty.DLR");
  DLRFunction_t* functions;
  long count = -1;
  EXPECT_EQ(LoadDLR("Empty.DLR", &functions, &count), 0u);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(DLRCount, 1u);
  EXPECT_EQ(DLRTable[0].FunctionCount, 0);
  EXPECT_STREQ(DLRTable[0].Name, "Empty");
}

// As many functions as a library may hand over: the library is entered with all of them.
TEST_F(Plugins, ALibraryAtTheFunctionLimitIsEntered) {
  static_assert(DLR_MAX_FUNCTIONS == 4096, "AtLimit.DLR hands over 4096 records");
  Place("AtLimit.DLR", "AtLimit.DLR");
  DLRFunction_t* functions = nullptr;
  long count = 0;
  EXPECT_EQ(LoadDLR("AtLimit.DLR", &functions, &count), 0u);
  EXPECT_EQ(count, DLR_MAX_FUNCTIONS);
  ASSERT_EQ(DLRCount, 1u);
  EXPECT_EQ(DLRTable[0].FunctionCount, DLR_MAX_FUNCTIONS);
  EXPECT_EQ(DLRTable[0].Functions, functions);
  EXPECT_NE(functions, nullptr);
}

// A library that loads first, then one per broken contract. The caller's variables start as
// garbage; whatever the plug-in does, they end as the entered library's or null and 0.
TEST_F(Plugins, WhatGetFunctionListHandsOverIsChecked) {
  Place("Probe.DLR", "Probe.DLR");
  DLRFunction_t* functions = nullptr;
  long count = 0;
  ASSERT_EQ(LoadDLR("Probe.DLR", &functions, &count), 0u);
  struct Case {
    const char* fixture;
    unsigned long result;
  } cases[] = {
      {"Silent.DLR", 0},     // writes nothing: a library without functions
      {"Negative.DLR", 0},   // -1: names no records, entered with none
      {"NullList.DLR", 0},   // null with 3: nothing backs them, entered with none
      {"Huge.DLR", 13},      // 100000, above DLR_MAX_FUNCTIONS
      {"PastLimit.DLR", 13}, // 4097, one above
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    Place(c.fixture, c.fixture);
    uint32_t before = DLRCount;
    functions = reinterpret_cast<DLRFunction_t*>(&count);
    count = 7;
    EXPECT_EQ(LoadDLR(c.fixture, &functions, &count), c.result);
    EXPECT_EQ(functions, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(DLRCount, before + (c.result == 0 ? 1u : 0u));
    if (c.result == 0) {
      EXPECT_EQ(DLRTable[before].Functions, nullptr);
      EXPECT_EQ(DLRTable[before].FunctionCount, 0);
      EXPECT_NE(DLRTable[before].Module, nullptr);  // kept loaded until FreeAllDLR
    }
  }
  // Refused before anything loads, the outputs are cleared all the same.
  functions = reinterpret_cast<DLRFunction_t*>(&count);
  count = 7;
  EXPECT_EQ(LoadDLR("Missing.DLR", &functions, &count), 13u);
  EXPECT_EQ(functions, nullptr);
  EXPECT_EQ(count, 0);
  // The first library is untouched, and the refused ones left nothing behind.
  EXPECT_STREQ(DLRTable[0].Name, "Probe");
  EXPECT_EQ(DLRTable[0].FunctionCount, 2);
  EXPECT_STREQ(DLRTable[1].Name, "Silent");
  EXPECT_STREQ(DLRTable[2].Name, "Negative");
  EXPECT_STREQ(DLRTable[3].Name, "NullList");
  EXPECT_EQ(DLRCount, 4u);
  EXPECT_EQ(DLRTable[4].Module, nullptr);
}

// A count of 0 beside a real array is an ordinary empty library: the array is handed over and
// entered as the plug-in gave it.
TEST_F(Plugins, AZeroCountKeepsTheLibrarysArray) {
  Place("ZeroCount.DLR", "ZeroCount.DLR");
  DLRFunction_t* functions = nullptr;
  long count = 7;
  ASSERT_EQ(LoadDLR("ZeroCount.DLR", &functions, &count), 0u);
  EXPECT_EQ(count, 0);
  ASSERT_NE(functions, nullptr);
  EXPECT_STREQ(functions[0].Name.Text, "Add");
  ASSERT_EQ(DLRCount, 1u);
  EXPECT_EQ(DLRTable[0].Functions, functions);
  EXPECT_EQ(DLRTable[0].FunctionCount, 0);
}

// A plug-in whose count names no usable records is entered empty, so the search goes on: every
// library in the folder is loaded and entered, in the search's order, and FreeAllDLR releases
// them all.
TEST_F(Plugins, LoadDLRsGoesOnPastALibraryWithABrokenCount) {
  for (const char* name : {"A.DLR", "B.DLR", "C.DLR"}) Place("Probe.DLR", name);
  std::vector<std::string> order;
  const char* name = nullptr;
  SysFind* find = SysFindFirst("*.DLR", &name);
  ASSERT_NE(find, nullptr);
  do order.push_back(name);
  while (SysFindNext(find, &name));
  SysFindClose(find);
  ASSERT_EQ(order.size(), 3u);
  Place("Negative.DLR", order[0]);
  Place("NullList.DLR", order[1]);

  EXPECT_EQ(LoadDLRs(), 0u);
  ASSERT_EQ(DLRCount, 3u);
  const int32_t counts[3] = {0, 0, 2};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(order[i]);
    EXPECT_EQ(std::string(DLRTable[i].Name), order[i].substr(0, 1));
    EXPECT_EQ(DLRTable[i].FunctionCount, counts[i]);
    EXPECT_EQ(DLRTable[i].Functions == nullptr, counts[i] == 0);
    EXPECT_NE(DLRTable[i].Module, nullptr);
  }
  EXPECT_EQ(Loads(), "HHP");
  EXPECT_EQ(FreeAllDLR(), 0u);
  EXPECT_EQ(DLRCount, 0u);
  for (int i = 0; i < 3; i++) EXPECT_EQ(DLRTable[i].Module, nullptr);
}

#ifndef _WIN32
TEST_F(Plugins, AFifoNamedLikeAPluginIsRefusedWithoutWaiting) {
  ASSERT_TRUE(support::MakeFifo(dir_.Path("Pipe.DLR")));
  EXPECT_EQ(support::RunInChild([] {
              DLRFunction_t* functions = nullptr;
              long count = 0;
              return LoadDLR("Pipe.DLR", &functions, &count) == 13 && LoadDLRs() == 13 && DLRCount == 0 ? 0 : 1;
            }),
            0);
}
#endif

// A plug-in cut short, as a build that is still writing it leaves it, or whose header does not
// fit this machine, is refused with 13 before the loader maps it: the loader would fault on the
// first page past the end of the file. Each case runs in a child where there are children, so
// a fault fails the test rather than ending the suite.
TEST_F(Plugins, ACutOrForeignLibraryIsRefusedBeforeTheLoaderSeesIt) {
  const std::string whole = support::ReadFile(FP_BINARY_DIR "/examples/plugins/Say.DLR");
  ASSERT_GT(whole.size(), 1024u);
  std::vector<std::pair<std::string, std::string>> cases;
  for (size_t size : {size_t(0), size_t(4), size_t(63), size_t(64), size_t(1000), size_t(4096), size_t(8000),
                      size_t(12288), whole.size() / 2, whole.size() - 1})
    if (size < whole.size()) cases.push_back({"cut to " + std::to_string(size) + " bytes", whole.substr(0, size)});
#ifndef _WIN32
  // ELF header bytes: EI_CLASS at 4, EI_DATA at 5, e_type at 16, e_machine at 18.
  for (auto [at, value] : {std::pair<size_t, char>{4, 3 - whole[4]}, {5, 2}, {16, 2}, {18, 0x7f}}) {
#else
  // PE bytes: the machine word of the COFF header (just after "PE\0\0", found at offset 60).
  const size_t pe = static_cast<unsigned char>(whole[60]) | static_cast<unsigned char>(whole[61]) << 8;
  for (auto [at, value] : {std::pair<size_t, char>{0, 'X'}, {pe + 4, 0x7f}}) {
#endif
    std::string changed = whole;
    changed[at] = value;
    cases.push_back({"byte " + std::to_string(at) + " changed", changed});
  }
  // Freed again whatever the result, so that one wrong load cannot hold the file (Windows keeps
  // a loaded library's file from being rewritten) and spoil the cases after it.
  auto refused = [] {
    DLRFunction_t* functions = nullptr;
    long count = 0;
    int result = LoadDLR("Cut.DLR", &functions, &count) == 13 && DLRCount == 0 ? 0 : 1;
    FreeAllDLR();
    return result;
  };
  for (const auto& [what, bytes] : cases) {
    dir_.Write("Cut.DLR", bytes);
#ifndef _WIN32
    EXPECT_EQ(support::RunInChild(refused), 0) << what;
#else
    EXPECT_EQ(refused(), 0) << what;
#endif
  }
  // The whole file still loads.
  dir_.Write("Cut.DLR", whole);
  DLRFunction_t* functions = nullptr;
  long count = 0;
  EXPECT_EQ(LoadDLR("Cut.DLR", &functions, &count), 0u);
}

TEST_F(Plugins, FullTableRefusesWithoutLoading) {
  Place("Probe.DLR", "Probe.DLR");
  Place("Empty.DLR", "Empty.DLR");
  DLRFunction_t* functions;
  long count;
  for (int i = 0; i < DLR_TABLE_SIZE; i++) ASSERT_EQ(LoadDLR("Probe.DLR", &functions, &count), 0u) << i;
  EXPECT_EQ(DLRCount, 200u);
  EXPECT_EQ(LoadDLR("Empty.DLR", &functions, &count), 14u);
  EXPECT_EQ(LoadDLRs(), 13u);  // the first file it meets is refused with 14
  EXPECT_EQ(DLRCount, 200u);
  EXPECT_EQ(Loads(), "P");     // the same file loaded 200 times, Empty never

  // Every one of the 200 loads is released: Probe loads afresh afterwards.
  EXPECT_EQ(FreeAllDLR(), 0u);
  EXPECT_EQ(DLRCount, 0u);
  EXPECT_EQ(LoadDLR("Probe.DLR", &functions, &count), 0u);
  EXPECT_EQ(Loads(), "PP");
}

TEST_F(Plugins, FreeAllDLREmptiesTheTableAndLeavesNothingCallable) {
  EXPECT_EQ(FreeAllDLR(), 0u);  // on an empty table
  EXPECT_EQ(DLRCount, 0u);

  Place("Probe.DLR", "Probe.DLR");
  EXPECT_EQ(LoadDLRs(), 0u);
  ASSERT_EQ(DLRCount, 1u);
  EXPECT_EQ(FreeAllDLR(), 0u);
  EXPECT_EQ(DLRCount, 0u);
  EXPECT_EQ(DLRTable[0].Functions, nullptr);
  EXPECT_EQ(DLRTable[0].Module, nullptr);
  EXPECT_EQ(DLRTable[0].FunctionCount, 0);

  // A later load starts again from the first entry.
  Place("Empty.DLR", "Empty.DLR");
  fs::remove(dir_.Path("Probe.DLR"));
  EXPECT_EQ(LoadDLRs(), 0u);
  ASSERT_EQ(DLRCount, 1u);
  EXPECT_STREQ(DLRTable[0].Name, "Empty");
}

TEST_F(Plugins, LoadDLRs2ChangesNothing) {
  Place("Probe.DLR", "Probe.DLR");
  ASSERT_EQ(LoadDLRs(), 0u);
  DLRLibrary_t before = DLRTable[0];
  EXPECT_EQ(LoadDLRs2(), 0u);
  EXPECT_EQ(DLRCount, 1u);
  EXPECT_EQ(std::memcmp(&before, &DLRTable[0], sizeof before), 0);
  EXPECT_EQ(Loads(), "P");
}

// ---- The example plug-ins ----

class ExamplePlugins : public Plugins {
 protected:
  void SetUp() override {
    Plugins::SetUp();
    for (const char* name : {"Motion.DLR", "Blink.DLR", "Say.DLR"})
      fs::copy_file(std::string(FP_BINARY_DIR "/examples/plugins/") + name, dir_.Path(name));
    ASSERT_EQ(LoadDLRs(), 0u);
    ASSERT_EQ(DLRCount, 3u);
  }
  // The named function of the named library, or null.
  static const DLRFunction_t* Find(const char* library, const char* function) {
    for (uint32_t i = 0; i < DLRCount; i++) {
      if (std::strcmp(DLRTable[i].Name, library) != 0) continue;
      for (int32_t j = 0; j < DLRTable[i].FunctionCount; j++)
        if (DLRTable[i].Functions[j].Name.Text && std::strcmp(DLRTable[i].Functions[j].Name.Text, function) == 0)
          return &DLRTable[i].Functions[j];
    }
    return nullptr;
  }
  // Runs f on object with the given values: phase 0 once, then phase 1 for the further calls.
  static void Run(const DLRFunction_t* f, void** values, ScriptLine_t* line, BASEOBJECT* object, int calls) {
    for (int i = 0; i < calls; i++) f->Callback(values, line, object, i == 0 ? 0 : 1);
  }
};

TEST_F(ExamplePlugins, ParametersCoverEveryStoredTypeCode) {
  std::set<int32_t> codes;
  for (uint32_t i = 0; i < DLRCount; i++)
    for (int32_t j = 0; j < DLRTable[i].FunctionCount; j++) {
      const DLRFunction_t& f = DLRTable[i].Functions[j];
      EXPECT_NE(f.Callback, nullptr) << f.Name.Text;
      for (int k = 0; k < f.ParamCount; k++) codes.insert(f.ParamTypes[k]);
    }
  EXPECT_EQ(codes, (std::set<int32_t>{2, 6, 7, 8, 9, 10, 11, 12, 13, 14, 20, 22}));
  for (const char* name : {"Spin", "Bob", "Orbit"}) EXPECT_NE(Find("Motion", name), nullptr) << name;
}

TEST_F(ExamplePlugins, SpinTurnsTheTripleEveryNthCall) {
  const DLRFunction_t* spin = Find("Motion", "Spin");
  ASSERT_NE(spin, nullptr);
  OBJECT object;
  object.SetTriple(INT32_MAX, 0, 0);
  PT3D step;
  step.x = 1, step.y = -2, step.z = 3;
  int32_t every = 2;
  void* values[2] = {&step, &every};
  ScriptLine_t line{};
  Run(spin, values, &line, &object, 3);  // calls 0 and 2 step
  spin->Callback(values, &line, &object, 2);
  EXPECT_EQ(object.Triple.x, INT32_MIN + 1);  // wraps instead of overflowing
  EXPECT_EQ(object.Triple.y, -4);
  EXPECT_EQ(object.Triple.z, 6);
}

TEST_F(ExamplePlugins, BobGoesAlongThePathAndBack) {
  const DLRFunction_t* bob = Find("Motion", "Bob");
  ASSERT_NE(bob, nullptr);
  OBJECT object;
  float path[6] = {0, 1, 0, 16, 1, 0};
  float period = 8;
  VECTOR wave;
  wave.y = 1, wave.w = 2;
  void* values[3] = {path, &period, &wave};
  ScriptLine_t line{};
  float expectX[] = {0, 4, 8, 12, 16, 12, 8, 4, 0};
  for (int i = 0; i < 9; i++) {
    bob->Callback(values, &line, &object, i == 0 ? 0 : 1);
    EXPECT_NEAR(object.Position.x, expectX[i], 1e-4) << i;
  }
  Run(bob, values, &line, &object, 2);  // a fresh start: phase 0, then one step on
  EXPECT_NEAR(object.Position.y, 3.0f, 1e-4);  // an eighth of the way: the top of a bob
  period = std::nanf("");
  Run(bob, values, &line, &object, 2);
  EXPECT_NEAR(object.Position.x, 0.0f, 1e-6);
}

TEST_F(ExamplePlugins, OrbitCirclesTheCenter) {
  const DLRFunction_t* orbit = Find("Motion", "Orbit");
  ASSERT_NE(orbit, nullptr);
  OBJECT object;
  PT3DF center;
  center.x = 1, center.y = 2, center.z = 3;
  PT2DF radius;
  radius.x = 4, radius.y = 5;
  float period = 4;
  void* values[3] = {&center, &radius, &period};
  ScriptLine_t line{};
  Run(orbit, values, &line, &object, 1);
  EXPECT_NEAR(object.Position.x, 5.0f, 1e-4);
  EXPECT_NEAR(object.Position.z, 3.0f, 1e-4);
  Run(orbit, values, &line, &object, 2);
  EXPECT_NEAR(object.Position.x, 1.0f, 1e-4);
  EXPECT_NEAR(object.Position.y, 2.0f, 1e-6);
  EXPECT_NEAR(object.Position.z, 8.0f, 1e-4);
}

TEST_F(ExamplePlugins, BlinkAlternatesTheObjectsColour) {
  const DLRFunction_t* blink = Find("Blink", "Blink");
  ASSERT_NE(blink, nullptr);
  OBJECT object;
  COLORF on;
  on.r = 1, on.a = 1;
  COLORB off;
  off.g = 255, off.a = 51;
  PT2D frames;
  frames.x = 2, frames.y = 1;
  uint8_t enabled = 1;
  void* values[4] = {&on, &off, &frames, &enabled};
  ScriptLine_t line{};
  float red[] = {1, 1, 0, 1, 1, 0};
  for (int i = 0; i < 6; i++) {
    blink->Callback(values, &line, &object, i == 0 ? 0 : 1);
    EXPECT_EQ(object.Color.r, red[i]) << i;
    EXPECT_EQ(object.Color.g, 1 - red[i]) << i;
  }
  EXPECT_NEAR(object.Color.a, 0.2f, 1e-6);
  enabled = 0;
  blink->Callback(values, &line, &object, 1);
  EXPECT_EQ(object.Color.r, 0.0f);  // left as it was

  BASEOBJECT plain;  // not an OBJECT, so it has no colour: left alone
  enabled = 1;
  blink->Callback(values, &line, &plain, 0);
}

TEST_F(ExamplePlugins, SayPrintsOnceAtTheStartAndOnceAtTheEnd) {
  const DLRFunction_t* say = Find("Say", "Say");
  ASSERT_NE(say, nullptr);
  OBJECT object;
  std::strcpy(object.Name, "Lamp");
  KQString text("hello");
  void* values[1] = {&text};
  ScriptLine_t line{};
  testing::internal::CaptureStdout();
  Run(say, values, &line, &object, 3);
  say->Callback(values, &line, &object, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Lamp: hello\nLamp: done\n");
}

void Nothing(void**, ScriptLine_t*, BASEOBJECT*, int32_t) {}

TEST(DLRFunction, AssignmentCopiesStringsByValueAndTheRestBitForBit) {
  DLRFunction_t a;
  std::memset(a.ParamTypes, 0, sizeof a.ParamTypes);
  a.Info1 = 7;
  a.Info2 = 9;
  a.Name = "Spin";
  a.ParamNames[0] = "Rate";
  a.ParamNames[31] = "Last";
  a.ExtraText = "extra";
  int value = 3;
  for (int i = 0; i < 32; i++) {
    a.Values[i] = (i == 0) ? &value : nullptr;
    a.ParamTypes[i] = i;
    a.ParamExtra1[i] = i + 1;
    a.ParamExtra2[i] = i + 2;
    a.ParamExtra3[i] = i + 3;
  }
  a.ParamCount = 32;
  a.Callback = Nothing;

  DLRFunction_t b;
  b.Name = "old";
  b = a;
  EXPECT_STREQ(b.Name.Text, "Spin");
  EXPECT_NE(b.Name.Text, a.Name.Text);  // its own copy of the text
  EXPECT_STREQ(b.ParamNames[31].Text, "Last");
  EXPECT_EQ(b.ParamNames[5].Text, nullptr);
  EXPECT_STREQ(b.ExtraText.Text, "extra");
  EXPECT_EQ(b.Info1, 7);
  EXPECT_EQ(b.Info2, 9);
  EXPECT_EQ(b.ParamCount, 32);
  EXPECT_EQ(b.Callback, a.Callback);
  EXPECT_EQ(std::memcmp(b.Values, a.Values, sizeof a.Values), 0);
  EXPECT_EQ(std::memcmp(b.ParamTypes, a.ParamTypes, sizeof a.ParamTypes), 0);
  EXPECT_EQ(std::memcmp(b.ParamExtra3, a.ParamExtra3, sizeof a.ParamExtra3), 0);
  a.Name = "Changed";
  EXPECT_STREQ(b.Name.Text, "Spin");
}

}  // namespace
