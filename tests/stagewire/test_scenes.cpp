#include <stagewire/plugins.h>
#include <stagewire/scenes.h>
#include <stagewire/script_files.h>
#include <stagewire/script_lines.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/scene_writer.h"

namespace {

namespace fs = std::filesystem;
using support::Bytes;
using support::SceneStart;
using support::SceneTag;

// Only drops the const, without copying, so the pointer is good only while the source text lives.
// In a call such as MergeScene(S(Write(b).c_str())) the temporary string lasts until the full
// expression ends; the directory globals need a named string instead.
char* S(const char* text) { return const_cast<char*>(text); }

// A script function the tests enter in the library table as "Test"/"Probe": an int (code 2)
// and a text (code 22), both stored in script blocks. It counts its calls by phase.
int phases[3];
// The first parameter of the latest call in whichever phase, so after a frame with several lines
// it tells which line ran last.
int lastNumber;
// The range check keeps an unexpected phase from indexing outside the three counters. The tests
// see phase 0 on a line's first frame, 1 on a later one and 2 when it ends. values[0] is read in
// every phase, so it must still point at the int when a line is being ended.
void Probe(void** values, ScriptLine_t*, BASEOBJECT*, int32_t phase) {
  if (phase >= 0 && phase <= 2) phases[phase]++;
  lastNumber = *static_cast<int32_t*>(values[0]);
}

// The table entry points at probe_, a member of this fixture, so no script line and no table entry
// may outlive a test. dir_ is declared before cwd_, so the directory guard is destroyed before the
// directory it refers to.
class SceneTest : public testing::Test {
 protected:
  void SetUp() override {
    ClearGlobals();
    // Relative names in the scenes, such as quay.obj, are looked up from the current directory
    // while the directory globals are null, so the test runs inside its own temporary folder.
    cwd_ = std::make_unique<support::ScopedCwd>(dir_.Root());
    World = new WORLD(S("test"));
    probe_.Name = "Probe";
    probe_.ParamCount = 2;
    probe_.ParamTypes[0] = PARAM_WORD2;
    probe_.ParamTypes[1] = PARAM_STRING;
    probe_.ParamNames[0] = "number";
    probe_.ParamNames[1] = "text";
    probe_.Callback = Probe;
    // One library with one function, entered by hand. The callback is part of the test program, so
    // there is no module to name. Script blocks find it by the pair "Test" and "Probe".
    DLRTable[0].FunctionCount = 1;
    DLRTable[0].Module = nullptr;
    DLRTable[0].Functions = &probe_;
    std::snprintf(DLRTable[0].Name, sizeof DLRTable[0].Name, "Test");
    DLRCount = 1;
    phases[0] = phases[1] = phases[2] = 0;
  }
  void TearDown() override {
    ClearScene();  // every line ends before the table entry goes
    delete World;
    DLRCount = 0;
    cwd_.reset();
    ClearGlobals();
  }
  // Sets World to null without freeing it, so tear-down deletes the world first. The 9 in both
  // ambients is a value that no scene in these tests stores there, so finding it later shows that
  // a merge left the colour alone.
  static void ClearGlobals() {
    World = nullptr;
    DataDir = SpritesDir = PolicesDir = nullptr;
    Ambient = 9.0f;
    AmbientMobile = 9.0f;
  }

  // The default name is reused, so a second merge in the same test overwrites the first scene
  // file. Tests that need two files at once pass a name.
  std::string Write(const Bytes& b, const std::string& name = "s.scn") { return dir_.Write(name, b.str()); }
  unsigned long Merge(const Bytes& b) { return MergeScene(S(Write(b).c_str())); }

  // Lists the world's objects in chain order, which for a merge is the order of the records.
  // Lights, cameras and actors are in this chain too, which is why tests check Type before they
  // cast. The pointers are good only until the world is emptied.
  static std::vector<OBJECT*> Chain() {
    std::vector<OBJECT*> out;
    for (OBJECT* o = World->FirstObject; o; o = o->Next) out.push_back(o);
    return out;
  }

  support::TempDir dir_;
  std::unique_ptr<support::ScopedCwd> cwd_;
  DLRFunction_t probe_;
};

// A script block of one Probe line.
Bytes& ProbeBlock(Bytes& b, int32_t number, const std::string& text) {
  // The block is a line count, then for each line the library name, the function name and the
  // values. The values carry no type of their own here, so their order must follow the parameter
  // types set on probe_: the int first, then the text.
  return b.I32(1).Str("Test").Str("Probe").I32(number).Str(text);
}

// A 1.4 scene of three objects named kThreeTexts, object i with a Probe line of number i + 1 and
// its name as text.
const char* const kThreeTexts[] = {"one", "two", "three"};
Bytes ThreeProbedObjects() {
  Bytes b = SceneStart(4, 3);
  for (int i = 0; i < 3; i++) {
    b.Header(4, 16, 0, kThreeTexts[i], 0, 0, 0).Pt3(0, 0, 0);
    ProbeBlock(b, i + 1, kThreeTexts[i]);
  }
  return b;
}

// A 1.4 scene with one record of every kind that creates something, each with a Probe line,
// and a kind-3 record last. Needs quay.obj and sailor.act beside it.
Bytes FullScene() {
  // The count of 8 covers the seven records that create something and the closing kind-3 record;
  // it has to change with the list below.
  Bytes b = SceneStart(4, 8);
  b.Header(4, 8, 0x21, "quay", 1, 2, 3, 0.1f, 0.2f, 0.3f, 0.4f).Pt3(10, 20, 30).Str("quay.obj");
  ProbeBlock(b, 1, "quay");
  b.Header(4, 16, 0x2, "crate", 4, 5, 6, 1, 1, 1, 1).Pt3(7, 8, 9);
  ProbeBlock(b, 2, "crate");
  b.Header(4, 257, 0x4, "lamp", 0, 10, 0, 1, 0.5f, 0.25f, 1).F4(0, -1, 0, 99).F32(0.75f).F32(3).F32(15).F32(30);
  ProbeBlock(b, 3, "lamp");
  // 2.9 and -2.9 tell truncation from other conversions: rounding would give 3 and -3, and
  // rounding down would give -3 for the second, while cutting toward zero gives 2 and -2.
  b.Header(4, 512, 0x8, "eye", 5, 6, 7, 0, 0, 0, 1).Pt3(0, 0, -1).F32(2.9f).F32(-2.9f);
  ProbeBlock(b, 4, "eye");
  b.Header(4, 2048, 0x10, "ferry", 8, 9, 10, 1, 1, 1, 1).Pt3(1, 1, 2).I32(2).Pt3f(0, 0, 0).Pt3f(5, 0, 5);
  ProbeBlock(b, 5, "ferry");
  b.Header(4, 4096, 0x20, "sailor", 11, 12, 13, 0.5f, 0.5f, 0.5f, 0.5f).Pt3(3, 2, 1).Str("sailor.act");
  b.I32(2).Str("walk").Str("wave");
  ProbeBlock(b, 6, "sailor");
  b.Header(4, 4097, 0x40, "mast", 0, 0, 0).Pt3(0, 0, 0).Str("quay.obj").NoScript();
  // A bare header with neither body nor script block. Although it makes nothing, the merge must
  // still read it whole: a file cut inside it reports 13 with all six chain objects already made.
  b.Header(4, 3, 0, "ignored", 0, 0, 0);
  return b;
}

// The object file has two parts, with two elements and one. An empty sailor.act is enough, since
// the actor tests need the file to exist and nothing from its contents.
void WriteFiles(const support::TempDir& dir) {
  dir.Write("quay.obj", support::ObjectFile({2, 1}));
  dir.Write("sailor.act", "");
}

TEST_F(SceneTest, EmptyVersion14SceneSetsColoursInAnyLetterCase) {
  for (std::string tag : {"vorl_SCN_01.40", "VORL_SCN_01.40", "vorl_scn_01.40", "VoRl_sCn_01.40"}) {
    SCOPED_TRACE(tag);
    // Cleared before every spelling, so that the check at the end of the pass proves this merge
    // set it and not the previous one.
    World->PrecalculatedLights = false;
    Bytes b = SceneStart(4, 0);
    std::string bytes = b.str();
    // The tag stands at the very start of the file and every spelling has the same length, so the
    // swap moves none of the bytes behind it.
    bytes.replace(0, tag.size(), tag);
    ASSERT_EQ(MergeScene(S(dir_.Write("s.scn", bytes).c_str())), 0u);
    EXPECT_EQ(Ambient.r, 0.25f);
    EXPECT_EQ(Ambient.a, 1.0f);
    EXPECT_EQ(AmbientMobile.g, 0.5f);
    EXPECT_EQ(World->Background.r, 1);
    EXPECT_EQ(World->Background.a, 4);
    EXPECT_TRUE(World->PrecalculatedLights);
    EXPECT_EQ(World->FirstObject, nullptr);
  }
}

TEST_F(SceneTest, UnknownOrOverlongTagsChangeNothing) {
  // Besides an unknown version, the list holds a valid tag cut by one character and a valid tag
  // followed by 60 spaces. The last begins with a correct tag, so a comparison of the prefix alone
  // would wrongly accept it.
  for (std::string tag : {std::string("vorl_SCN_01.50"), std::string("vorl_SCN_01.4"), std::string(),
                          std::string("hello"), std::string(64, 'v'), "vorl_SCN_01.40" + std::string(60, ' ')}) {
    SCOPED_TRACE(tag);
    Bytes b;
    b.Str(tag).I32(0).F4(1, 1, 1, 1).I32(0);
    EXPECT_EQ(Merge(b), 13u);
    EXPECT_EQ(Ambient.r, 9.0f);
    EXPECT_FALSE(World->PrecalculatedLights);
  }
}

TEST_F(SceneTest, OlderScenesZeroTheMobileAmbientAndKeepTheBackground) {
  for (int minor : {0, 1, 2, 3}) {
    SCOPED_TRACE(minor);
    // Both values are set to something a wrong merge would leave or overwrite: the mobile ambient
    // must go from 9 to 0, while the background's 77 must survive because these versions store no
    // background.
    AmbientMobile = 9.0f;
    World->Background.g = 77;
    ASSERT_EQ(Merge(SceneStart(minor, 0)), 0u);
    EXPECT_EQ(Ambient.g, 0.25f);
    EXPECT_EQ(AmbientMobile.r, 0.0f);
    EXPECT_EQ(AmbientMobile.a, 0.0f);
    EXPECT_EQ(World->Background.g, 77);
  }
}

TEST_F(SceneTest, EveryKindEndToEnd) {
  WriteFiles(dir_);
  ASSERT_EQ(Merge(FullScene()), 0u);
  std::vector<OBJECT*> chain = Chain();
  ASSERT_EQ(chain.size(), 6u);  // the path is not in the chain; kind 3 makes nothing

  OBJECT* quay = chain[0];
  EXPECT_STREQ(quay->Name, "quay");
  EXPECT_EQ(quay->Kind, 8);
  EXPECT_EQ(quay->Flags, 0x21);
  EXPECT_EQ(quay->Color.g, 0.2f);
  EXPECT_EQ(quay->Position.z, 3);
  EXPECT_EQ(quay->Triple.y, 20);
  ASSERT_EQ(quay->PartCount, 2);
  EXPECT_EQ(quay->Parts[0].Elements[1].ElementFlags, 0x10);
  EXPECT_EQ(quay->Parts[1].Elements[0].ElementFlags, 0x10);

  OBJECT* crate = chain[1];
  EXPECT_EQ(crate->Kind, 16);
  EXPECT_EQ(crate->Position.x, 4);
  EXPECT_EQ(crate->Triple.z, 9);
  EXPECT_EQ(crate->Flags, 0x2);
  EXPECT_EQ(crate->Color.a, 1);

  ASSERT_EQ(chain[2]->Type, ENGINE_LIGHT);
  LIGHT* lamp = static_cast<LIGHT*>(chain[2]);
  EXPECT_EQ(lamp->Kind, 257);
  EXPECT_EQ(lamp->Flags, 0x4);
  EXPECT_EQ(lamp->Position.y, 10);
  EXPECT_EQ(lamp->Direction.y, -1);
  EXPECT_EQ(lamp->Level, 0.75f);
  EXPECT_EQ(lamp->LightParam, 3);
  EXPECT_EQ(lamp->ConeAngle1, 15);
  EXPECT_EQ(lamp->ConeAngle2, 30);
  EXPECT_EQ(lamp->LightColor.g, 0.5f);  // the header colour goes to SetColor
  EXPECT_EQ(lamp->LightColor.b, 0.25f);
  EXPECT_EQ(lamp->Color.g, 0.0f);  // not to Color

  ASSERT_EQ(chain[3]->Type, ENGINE_CAMERA);
  CAMERA* eye = static_cast<CAMERA*>(chain[3]);
  EXPECT_EQ(World->Camera, eye);
  EXPECT_EQ(eye->Eye.x, 5);
  EXPECT_EQ(eye->Eye.z, 7);
  EXPECT_EQ(eye->Target.z, -1);
  EXPECT_EQ(eye->Value1, 2);
  EXPECT_EQ(eye->Value2, -2);
  EXPECT_EQ(eye->Flags, 0x8);

  ASSERT_EQ(World->PathCount, 1);
  PATH* ferry = World->Paths[0];
  EXPECT_STREQ(ferry->Name, "ferry");
  EXPECT_EQ(ferry->Kind, 1);
  EXPECT_EQ(ferry->Node.Kind, 1);
  EXPECT_EQ(ferry->Triple.z, 2);
  EXPECT_EQ(ferry->Position.x, 8);
  EXPECT_EQ(ferry->Position.z, 10);
  ASSERT_EQ(ferry->NodeCount, 2);
  EXPECT_EQ(ferry->Nodes[1].z, 5);
  EXPECT_EQ(ferry->Flags, 0);  // a path takes no flags (and has no colour)

  ASSERT_EQ(chain[4]->Type, ENGINE_ACTOR);
  ACTOR* sailor = static_cast<ACTOR*>(chain[4]);
  EXPECT_STREQ(sailor->File, "sailor.act");
  EXPECT_EQ(sailor->Flags, 0x20);
  EXPECT_EQ(sailor->Color.b, 0.5f);
  EXPECT_EQ(sailor->Triple.x, 3);
  EXPECT_EQ(sailor->Position.y, 12);
  ASSERT_NE(sailor->Animations, nullptr);
  EXPECT_STREQ(sailor->Animations->Animation->Name, "walk");
  ASSERT_NE(sailor->Animations->Next, nullptr);
  EXPECT_STREQ(sailor->Animations->Next->Animation->Name, "wave");
  EXPECT_EQ(sailor->Animations->Next->Next, nullptr);

  EXPECT_EQ(chain[5]->Kind, 4097);
  EXPECT_EQ(chain[5]->ScriptTable, nullptr);  // its block had no lines
  EXPECT_TRUE(World->PrecalculatedLights);

  // Every created thing got its Probe line in Brain2; a frame runs each once, with its number.
  std::vector<BASEOBJECT*> scripted(chain.begin(), chain.begin() + 5);
  scripted.push_back(ferry);
  for (BASEOBJECT* o : scripted) {
    ASSERT_NE(o->ScriptTable, nullptr) << o->Name;
    EXPECT_EQ(o->ScriptTable->LineCount, 1) << o->Name;
    EXPECT_EQ(o->Brain2, &ScriptBrain) << o->Name;
  }
  World->RunFrame();
  World->RunFrame();
  // Six things hold one line each: five in the chain and the path. The first frame calls each with
  // phase 0 and the second with phase 1, so both counters reach 6; the mast has no line and adds
  // nothing.
  EXPECT_EQ(phases[0], 6);
  EXPECT_EQ(phases[1], 6);
  EXPECT_EQ(lastNumber, 5);  // the path runs after the chain
  // Clearing ends every line, the path's too.
  EXPECT_EQ(ClearScene(), 0u);
  EXPECT_EQ(phases[2], 6);
  EXPECT_EQ(World->FirstObject, nullptr);
  EXPECT_EQ(World->PathCount, 0);
}

// "<name> <operation>" for every engine call that creates or places something.
std::vector<std::string> engineCalls;
// Reads the object's name, so it can serve only engine calls that pass an object. The list grows
// until a test clears it, which each test does before it sets the hook.
void RecordEngineCall(BASEOBJECT* object, const char* operation) {
  engineCalls.push_back(std::string(object->Name) + " " + operation);
}

TEST_F(SceneTest, EachKindCallsTheEngineInItsOrder) {
  WriteFiles(dir_);
  engineCalls.clear();
  EngineCallHook = RecordEngineCall;
  unsigned long result = Merge(FullScene());
  // The hook is global, and a failed ASSERT leaves the test at once, so it is taken off before the
  // result is asserted. Otherwise a failure here would leave it listening in later tests.
  EngineCallHook = nullptr;
  ASSERT_EQ(result, 0u);
  // Kinds 8, 4096 and 4097 set the triple before the position, while kind 16 does the reverse. The
  // camera shows only its Add because its eye, target and two values are all arguments of the
  // creating call. The kind-3 record leaves no entry.
  const std::vector<std::string> expected = {
      "quay Add", "quay SetTriple", "quay SetPosition",                                  // 8
      "crate Add", "crate SetPosition", "crate SetTriple",                               // 16
      "lamp Add", "lamp SetPosition", "lamp SetDirection", "lamp SetConeAngle", "lamp SetColor",
      "eye Add",                                                                         // 512
      "ferry Add", "ferry Load", "ferry SetTriple", "ferry SetPositionXYZ",              // 2048
      "sailor Add", "sailor SetTriple", "sailor SetPosition", "sailor AddAnimationToList",
      "sailor AddAnimationToList",                                                       // 4096
      "mast Add", "mast SetTriple", "mast SetPosition",                                  // 4097
  };
  EXPECT_EQ(engineCalls, expected);
}

TEST_F(SceneTest, Version10RecordsHaveNoFlagsOrColourAndLightsReadTheirColourLast) {
  Bytes b = SceneStart(0, 2);
  b.Header(0, 16, 0, "crate", 1, 2, 3).Pt3(4, 5, 6).NoScript();
  b.Header(0, 256, 0, "lamp", 0, 0, 0).F4(1, 0, 0, 0).F32(0.5f).F32(1).F32(2).F32(3).F4(0.1f, 0.2f, 0.3f, 0.4f);
  b.NoScript();
  ASSERT_EQ(Merge(b), 0u);
  std::vector<OBJECT*> chain = Chain();
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0]->Flags, 0);
  EXPECT_EQ(chain[0]->Color.r, COLORF().r);
  EXPECT_EQ(chain[0]->Triple.y, 5);
  LIGHT* lamp = static_cast<LIGHT*>(chain[1]);
  EXPECT_EQ(lamp->ConeAngle2, 3);
  EXPECT_EQ(lamp->Level, 0.5f);
  EXPECT_EQ(lamp->LightColor.r, 0.1f);
  EXPECT_EQ(lamp->LightColor.a, 0.4f);
}

TEST_F(SceneTest, PathsBefore13AndUnknownKindsAreTheirHeaderAlone) {
  for (int32_t kind : {2048, 3, 0, -1, 1024}) {
    SCOPED_TRACE(kind);
    World->FreeAll();
    Bytes b = SceneStart(2, 2);
    // The record after this one is the real check. If the merge took even one byte as a body or a
    // script block here, it would read the next header from the wrong place and "next" would not
    // come out as written.
    b.Header(2, kind, 7, "skipped", 1, 2, 3, 1, 1, 1, 1);  // no body, no script block
    b.Header(2, 16, 0, "next", 0, 0, 0, 0, 0, 0, 0).Pt3(1, 2, 3).NoScript();
    ASSERT_EQ(Merge(b), 0u);
    EXPECT_EQ(World->PathCount, 0);
    ASSERT_NE(World->FirstObject, nullptr);
    EXPECT_STREQ(World->FirstObject->Name, "next");
    EXPECT_EQ(World->FirstObject->Next, nullptr);
  }
}

TEST_F(SceneTest, TheLastCameraIsTheWorldsAndCameraValuesTruncateForAnyFloat) {
  const float inf = std::numeric_limits<float>::infinity();
  // Each float is stored in a camera record and must come out as the integer beside it: fractions
  // are cut, values beyond int32 stop at its limits and NaN becomes 0. 2147483520 is 2^31 - 128,
  // the largest float below 2^31, so it must pass unchanged instead of being held at the limit.
  struct {
    float in;
    int32_t out;
  } values[] = {{2.9f, 2},        {-2.9f, -2},     {0.99f, 0},         {-0.0f, 0},
                {1e20f, INT_MAX}, {-1e20f, INT_MIN}, {inf, INT_MAX},   {-inf, INT_MIN},
                {std::numeric_limits<float>::quiet_NaN(), 0}, {2147483520.0f, 2147483520}};
  const int n = static_cast<int>(sizeof values / sizeof values[0]);
  Bytes b = SceneStart(4, n);
  for (int i = 0; i < n; i++)
    b.Header(4, 512, 0, "cam" + std::to_string(i), 0, 0, 0).Pt3(0, 0, 0).F32(values[i].in).F32(-values[i].in).NoScript();
  ASSERT_EQ(Merge(b), 0u);
  std::vector<OBJECT*> chain = Chain();
  ASSERT_EQ(chain.size(), static_cast<size_t>(n));
  EXPECT_EQ(World->Camera, chain.back());
  for (int i = 0; i < n; i++) {
    CAMERA* c = static_cast<CAMERA*>(chain[i]);
    EXPECT_EQ(c->Value1, values[i].out) << values[i].in;
    // The two limits are swapped by hand because they are not mirror images: negating INT_MIN
    // overflows, and -INT_MAX is one above INT_MIN. So 1e20 expects INT_MAX in Value1 and INT_MIN
    // in Value2, while 2.9 simply expects 2 and -2.
    int32_t negated = values[i].out == INT_MAX ? INT_MIN : values[i].out == INT_MIN ? INT_MAX : -values[i].out;
    EXPECT_EQ(c->Value2, negated) << -values[i].in;
  }
}

TEST_F(SceneTest, TwoMergesGiveTheUnion) {
  Bytes first = SceneStart(4, 1);
  first.Header(4, 16, 0, "a", 0, 0, 0).Pt3(0, 0, 0).NoScript();
  ASSERT_EQ(Merge(first), 0u);
  // Every colour differs from the first scene's, so the checks show both rules at once: objects of
  // a later merge are added behind the earlier ones, while the ambients and the background take
  // the latest scene's values.
  Bytes second;
  second.Str(SceneTag(4)).I32(0).F4(0.75f, 0, 0, 0).F4(0.125f, 0, 0, 0).B4(9, 9, 9, 9).I32(1);
  second.Header(4, 16, 0, "b", 0, 0, 0).Pt3(0, 0, 0).NoScript();
  ASSERT_EQ(Merge(second), 0u);
  std::vector<OBJECT*> chain = Chain();
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_STREQ(chain[0]->Name, "a");
  EXPECT_STREQ(chain[1]->Name, "b");
  EXPECT_EQ(Ambient.r, 0.75f);
  EXPECT_EQ(AmbientMobile.r, 0.125f);
  EXPECT_EQ(World->Background.r, 9);
}

TEST_F(SceneTest, SpriteListsOpenInPolicesDirThenSpritesDir) {
  fs::create_directories(dir_.Root() / "polices");
  fs::create_directories(dir_.Root() / "sprites");
  fs::create_directories(dir_.Root() / "data");
  dir_.Write("polices/font.spr", "");
  dir_.Write("sprites/font.spr", "");
  dir_.Write("sprites/boats.spr", "");
  std::string polices = (dir_.Root() / "polices").string(), sprites = (dir_.Root() / "sprites").string(),
              data = (dir_.Root() / "data").string();
  PolicesDir = S(polices.c_str());
  SpritesDir = S(sprites.c_str());
  DataDir = S(data.c_str());
  // font.spr lies in both folders, so the directory recorded for it shows that PolicesDir is tried
  // first. boats.spr lies only in the sprites folder and shows the fallback. none.spr is in
  // neither, and the merge still returns 0 with two lists instead of three.
  Bytes b;
  b.Str(SceneTag(4)).I32(3).Str("font").Str("font.spr").Str("boats").Str("boats.spr").Str("none").Str("none.spr");
  b.F4(0, 0, 0, 0).F4(0, 0, 0, 0).B4(0, 0, 0, 0).I32(0);
  ASSERT_EQ(Merge(b), 0u);
  SPRITELIST* font = World->SpriteLists;
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(fs::path(font->Directory), fs::path(polices));
  ASSERT_NE(font->Next, nullptr);
  EXPECT_STREQ(font->Next->Name, "boats");
  EXPECT_EQ(fs::path(font->Next->Directory), fs::path(sprites));
  EXPECT_EQ(font->Next->Next, nullptr);  // none.spr is nowhere, so the engine made no list
  EXPECT_EQ(fs::current_path(), fs::path(data));
}

TEST_F(SceneTest, NullDirectoriesLeaveTheCurrentDirectory) {
  dir_.Write("boats.spr", "");
  Bytes b;
  b.Str(SceneTag(4)).I32(1).Str("boats").Str("boats.spr").F4(0, 0, 0, 0).F4(0, 0, 0, 0).B4(0, 0, 0, 0).I32(0);
  ASSERT_EQ(Merge(b), 0u);
  ASSERT_NE(World->SpriteLists, nullptr);
  EXPECT_EQ(fs::path(World->SpriteLists->Directory), dir_.Root());
  EXPECT_EQ(fs::current_path(), dir_.Root());
}

TEST_F(SceneTest, ARelativeSceneNameStillNamesTheSceneAfterTheDirectoryChanges) {
  fs::create_directories(dir_.Root() / "data");
  std::string data = (dir_.Root() / "data").string();
  DataDir = S(data.c_str());
  // The path record is what matters here: after the path has read its own data, the merge opens
  // the scene a second time, when the current directory is already DataDir. Version 1.3 is the
  // first whose path records have a body. The node's 5 and the object "after" show that both reads
  // reached the right file.
  Bytes b = SceneStart(3, 2);
  b.Header(3, 2048, 0, "route", 1, 2, 3, 0, 0, 0, 0).Pt3(0, 0, 0).I32(1).Pt3f(4, 5, 6).NoScript();
  b.Header(3, 16, 0, "after", 0, 0, 0, 0, 0, 0, 0).Pt3(0, 0, 0).NoScript();
  Write(b, "rel.scn");
  // A decoy of the same name in DataDir: reopening there would read the wrong file.
  dir_.Write("data/rel.scn", SceneStart(3, 0).str());
  ASSERT_EQ(MergeScene(S("rel.scn")), 0u);
  ASSERT_EQ(World->PathCount, 1);
  ASSERT_EQ(World->Paths[0]->NodeCount, 1);
  EXPECT_EQ(World->Paths[0]->Nodes[0].y, 5);
  ASSERT_NE(World->FirstObject, nullptr);
  EXPECT_STREQ(World->FirstObject->Name, "after");
  EXPECT_EQ(fs::current_path(), fs::path(data));
}

TEST_F(SceneTest, AFileCutAnywhereStopsWith13KeepingWhatWasMade) {
  WriteFiles(dir_);
  const std::string full = FullScene().str();
  size_t most = 0;
  for (size_t len = 0; len < full.size(); len++) {
    // Each shorter file may leave objects with Probe lines in the world, so everything is cleared
    // before the next length; otherwise the counts of several cuts would add up.
    ClearScene();
    ASSERT_EQ(MergeScene(S(dir_.Write("cut.scn", full.substr(0, len)).c_str())), 13u) << len;
    EXPECT_FALSE(World->PrecalculatedLights) << len;
    // Keeps the largest number of objects that any cut left behind. Without it, a merge that
    // returned 13 and threw everything away would pass the loop.
    most = std::max(most, Chain().size());
  }
  EXPECT_EQ(most, 6u);  // cut inside the last record, the ones before stay
}

TEST_F(SceneTest, StringsLongerThanTheirFieldStopTheMerge) {
  struct Case {
    const char* what;
    Bytes scene;
    unsigned long result;
  };
  auto object = [](const std::string& name) {
    Bytes b = SceneStart(4, 1);
    b.Header(4, 16, 0, name, 0, 0, 0).Pt3(0, 0, 0).NoScript();
    return b;
  };
  auto sprites = [](const std::string& name) {
    Bytes b;
    b.Str(SceneTag(4)).I32(1).Str(name).Str("x.spr").F4(0, 0, 0, 0).F4(0, 0, 0, 0).B4(0, 0, 0, 0).I32(0);
    return b;
  };
  // Each pair sits on both sides of a field's limit, where the closing zero needs a place too: 127
  // characters fill a 128-byte name and 63 fill a 64-byte sprite-list name. x.spr is never
  // written, yet the 63-character case returns 0, since a sprite list without its file does not
  // stop a merge.
  Case cases[] = {{"127-character name", object(std::string(127, 'n')), 0},
                  {"128-character name", object(std::string(128, 'n')), 13},
                  {"63-character sprite-list name", sprites(std::string(63, 's')), 0},
                  {"64-character sprite-list name", sprites(std::string(64, 's')), 13}};
  for (Case& c : cases) {
    World->FreeAll();
    EXPECT_EQ(Merge(c.scene), c.result) << c.what;
  }
}

// A sprite list's file name has a field of 63 characters and the zero. One of 64 stops the merge
// with 13 before anything of the entry happens: no list, and no change of directory on its way
// to the folders the list is looked for in.
TEST_F(SceneTest, ASpriteListFileNameLongerThanItsFieldStopsBeforeAnyDirectoryChange) {
  fs::create_directories(dir_.Root() / "polices");
  const std::string polices = (dir_.Root() / "polices").string();
  PolicesDir = S(polices.c_str());
  for (size_t length : {63u, 64u}) {
    SCOPED_TRACE(length);
    // Four characters go to ".spr", so the whole name is 63 or 64 long. The file is written in
    // both passes, so the failure at 64 comes from the length and not from a missing file.
    const std::string file = std::string(length - 4, 'f') + ".spr";
    dir_.Write("polices/" + file, "");
    World->FreeAll();
    // Puts the starting directory back for each pass, whatever the merge before it left, so that
    // the check in the 64-character case compares with a known place.
    fs::current_path(dir_.Root());
    Bytes b;
    b.Str(SceneTag(4)).I32(1).Str("font").Str(file).F4(0, 0, 0, 0).F4(0, 0, 0, 0).B4(0, 0, 0, 0).I32(0);
    const std::string scene = Write(b);
    if (length == 63) {
      EXPECT_EQ(MergeScene(S(scene.c_str())), 0u);
      ASSERT_NE(World->SpriteLists, nullptr);
      EXPECT_EQ(fs::path(World->SpriteLists->Directory), fs::path(polices));
    } else {
      EXPECT_EQ(MergeScene(S(scene.c_str())), 13u);
      EXPECT_EQ(World->SpriteLists, nullptr);
      EXPECT_EQ(fs::current_path(), dir_.Root());
    }
  }
}

// A 1.4 light record cut inside its direction (0, 4, 8 or 12 of its 16 bytes there): the light
// is made and placed, the direction is never set, and the merge stops with 13.
TEST_F(SceneTest, ALightCutInsideItsDirectionIsPlacedButNotTurned) {
  // With 12 bytes kept, x, y and z are all there and only the unused fourth float is missing. The
  // merge must still refuse the direction, because it needs the full 16 bytes before it turns the
  // light.
  Bytes direction;
  direction.F4(0, -1, 0, 99);
  for (size_t kept : {0u, 4u, 8u, 12u}) {
    SCOPED_TRACE(kept);
    World->FreeAll();
    Bytes b = SceneStart(4, 1);
    b.Header(4, 257, 0x4, "lamp", 0, 10, 0, 1, 0.5f, 0.25f, 1).Raw(direction.str().substr(0, kept));
    engineCalls.clear();
    EngineCallHook = RecordEngineCall;
    unsigned long result = Merge(b);
    EngineCallHook = nullptr;
    EXPECT_EQ(result, 13u);
    EXPECT_EQ(engineCalls, (std::vector<std::string>{"lamp Add", "lamp SetPosition"}));
  }
}

TEST_F(SceneTest, AnObjectOrActorWithoutItsFileStopsTheMerge) {
  WriteFiles(dir_);
  for (bool actor : {false, true}) {
    SCOPED_TRACE(actor);
    World->FreeAll();
    // Reset on each pass, so the 0.25 found after the failure proves that this merge had already
    // taken the scene's ambient: the start of the scene is applied before its records are read.
    Ambient = 9.0f;
    Bytes b = SceneStart(4, 3);
    b.Header(4, 16, 0, "before", 0, 0, 0).Pt3(0, 0, 0).NoScript();
    if (actor)
      b.Header(4, 4098, 0, "nobody", 0, 0, 0).Pt3(0, 0, 0).Str("missing.act").I32(0).NoScript();
    else
      b.Header(4, 8, 0, "nothing", 0, 0, 0).Pt3(0, 0, 0).Str("missing.obj").NoScript();
    b.Header(4, 16, 0, "after", 0, 0, 0).Pt3(0, 0, 0).NoScript();
    EXPECT_EQ(Merge(b), 13u);
    std::vector<OBJECT*> chain = Chain();
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_STREQ(chain[0]->Name, "before");
    EXPECT_EQ(Ambient.r, 0.25f);
    EXPECT_FALSE(World->PrecalculatedLights);
  }
}

TEST_F(SceneTest, ScriptBlocksBindLinesWithTheirValues) {
  Bytes b = SceneStart(4, 2);
  b.Header(4, 16, 0, "zero", 0, 0, 0).Pt3(0, 0, 0).NoScript();
  b.Header(4, 16, 0, "probed", 0, 0, 0).Pt3(0, 0, 0);
  ProbeBlock(b, 42, "hello");
  ASSERT_EQ(Merge(b), 0u);
  std::vector<OBJECT*> chain = Chain();
  ASSERT_EQ(chain.size(), 2u);
  // A script block with no lines leaves both pointers null; it does not create an empty table.
  EXPECT_EQ(chain[0]->ScriptTable, nullptr);
  EXPECT_EQ(chain[0]->Brain2, nullptr);
  ASSERT_NE(chain[1]->ScriptTable, nullptr);
  ASSERT_EQ(chain[1]->ScriptTable->LineCount, 1);
  DLRFunction_t* f = static_cast<DLRFunction_t*>(chain[1]->ScriptTable->Lines[0].Target);
  EXPECT_EQ(*static_cast<int32_t*>(f->Values[0]), 42);
  EXPECT_STREQ(static_cast<KQString*>(f->Values[1])->Text, "hello");
}

// A merge's lines share chunks, cut in the order the lines are made; their room is taken again
// only once every one of them is released. A line ended alone leaves the others' values as they
// were read, a later merge beside them gets room of its own, and after a clear the next merge
// starts again where the first one did. Lines made outside a merge have blocks of their own.
TEST_F(SceneTest, AMergesLinesShareRoomThatComesBackOnlyWhenEveryLineIsGone) {
  const std::string scene = Write(ThreeProbedObjects());
  auto record = [](OBJECT* o) { return static_cast<ScriptFunction_t*>(o->ScriptTable->Lines[0].Target); };

  ASSERT_EQ(MergeScene(S(scene.c_str())), 0u);
  std::vector<OBJECT*> first = Chain();
  ASSERT_EQ(first.size(), 3u);
  ScriptFunction_t* start = record(first[0]);
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(first[i]->ScriptTable->LineCount, 1);
    EXPECT_TRUE(record(first[i])->Pooled);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(record(first[i])) % alignof(std::max_align_t), 0u);
    if (i) {
      EXPECT_LT(reinterpret_cast<uintptr_t>(record(first[i - 1])), reinterpret_cast<uintptr_t>(record(first[i])));
    }
  }
  OBJECT* own = World->AddObject(16, S("own"), S(""), S(""), 1000);
  ASSERT_EQ(AddScriptLine(own, &probe_, S("Test")), 0u);
  EXPECT_FALSE(record(own)->Pooled);

  ASSERT_EQ(DelScriptLine(first[0], 0), 0u);
  EXPECT_EQ(phases[2], 1);
  ASSERT_EQ(MergeScene(S(scene.c_str())), 0u);
  std::vector<OBJECT*> both = Chain();
  ASSERT_EQ(both.size(), 7u);
  for (int i = 4; i < 7; i++) {
    EXPECT_NE(record(both[i]), record(first[1]));
    EXPECT_NE(record(both[i]), record(first[2]));
  }
  for (int i = 1; i < 3; i++) {
    SCOPED_TRACE(i);
    const DLRFunction_t& f = record(first[i])->Function;
    EXPECT_EQ(*static_cast<int32_t*>(f.Values[0]), i + 1);
    EXPECT_STREQ(static_cast<KQString*>(f.Values[1])->Text, kThreeTexts[i]);
    EXPECT_STREQ(f.Name.Text, "Probe");
  }

  ClearScene();
  EXPECT_EQ(phases[2], 1 + 2 + 1 + 3);
  ASSERT_EQ(MergeScene(S(scene.c_str())), 0u);
  ASSERT_NE(World->FirstObject, nullptr);
  EXPECT_EQ(record(World->FirstObject), start);
  EXPECT_EQ(*static_cast<int32_t*>(record(World->FirstObject)->Function.Values[0]), 1);
}

// Each object's table is cut from the same chunks just before its first line, so a clear reads
// them from one run of memory, and counts with the lines: the chunks start again from the first
// block only once every table and line of the merge is gone. A table released alone (a script
// block read into an object replaces its table) and a table made outside a merge, which has a
// block of its own, change neither.
TEST_F(SceneTest, AMergesTablesLieJustBeforeTheirLinesAndComeBackWithThem) {
  const std::string scene = Write(ThreeProbedObjects());
  auto at = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
  auto record = [](OBJECT* o) { return o->ScriptTable->Lines[0].Target; };

  ASSERT_EQ(MergeScene(S(scene.c_str())), 0u);
  std::vector<OBJECT*> first = Chain();
  ASSERT_EQ(first.size(), 3u);
  const ScriptTable_t* start = first[0]->ScriptTable;
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    ASSERT_NE(first[i]->ScriptTable, nullptr);
    ASSERT_EQ(first[i]->ScriptTable->LineCount, 1);
    EXPECT_EQ(at(first[i]->ScriptTable) % alignof(std::max_align_t), 0u);
    // Nothing but the table's own bytes (and its rounding to the boundary) lies between.
    EXPECT_GE(at(record(first[i])), at(first[i]->ScriptTable) + sizeof(ScriptTable_t));
    EXPECT_LE(at(record(first[i])), at(first[i]->ScriptTable) + sizeof(ScriptTable_t) + 2 * alignof(std::max_align_t));
    if (i) {
      EXPECT_LT(at(record(first[i - 1])), at(first[i]->ScriptTable));
    }
  }

  // A block read into the second object ends its line and replaces its table, outside a merge.
  Bytes block;
  ProbeBlock(block, 7, "seven");
  const std::string blockFile = dir_.Write("line.blk", block.str());
  FILE* f = std::fopen(blockFile.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(LoadScript(first[1], f, 1.4f), 0u);
  std::fclose(f);
  ASSERT_NE(first[1]->ScriptTable, nullptr);
  ASSERT_EQ(first[1]->ScriptTable->LineCount, 1);
  EXPECT_EQ(*static_cast<int32_t*>(static_cast<DLRFunction_t*>(record(first[1]))->Values[0]), 7);
  OBJECT* own = World->AddObject(16, S("own"), S(""), S(""), 1000);
  ASSERT_EQ(AddScriptLine(own, &probe_, S("Test")), 0u);
  ScriptBrain(own);
  EXPECT_EQ(phases[0], 1);
  // The others' tables and lines are untouched.
  for (int i : {0, 2}) {
    SCOPED_TRACE(i);
    ASSERT_EQ(first[i]->ScriptTable->LineCount, 1);
    const DLRFunction_t* line = static_cast<DLRFunction_t*>(record(first[i]));
    EXPECT_EQ(*static_cast<int32_t*>(line->Values[0]), i + 1);
    EXPECT_STREQ(static_cast<KQString*>(line->Values[1])->Text, kThreeTexts[i]);
  }

  // Every table and line the first merge made is released now, and the next merge starts again
  // at the first block.
  ClearScene();
  ASSERT_EQ(MergeScene(S(scene.c_str())), 0u);
  ASSERT_NE(World->FirstObject, nullptr);
  EXPECT_EQ(World->FirstObject->ScriptTable, start);
  EXPECT_EQ(World->FirstObject->ScriptTable->LineCount, 1);
}

TEST_F(SceneTest, MergeNeedsAWorldAndAFile) {
  std::string scene = Write(SceneStart(4, 0));
  std::string missing = dir_.Path("missing.scn");
  ASSERT_EQ(MergeScene(S(missing.c_str())), 13u);
  EXPECT_EQ(Ambient.r, 9.0f);
  EXPECT_EQ(MergeScene(nullptr), 13u);

  // The world is set aside and put back at the end so that tear-down can still delete it. In
  // between, the merge must fail without creating a world, unlike ClearScene, which makes one.
  WORLD* world = World;
  World = nullptr;
  EXPECT_EQ(MergeScene(S(scene.c_str())), 13u);
  EXPECT_EQ(Ambient.r, 9.0f);
  EXPECT_EQ(World, nullptr);
  World = world;
}

TEST_F(SceneTest, LoadSceneClearsFirstAndReturnsWhatTheMergeReturned) {
  ASSERT_EQ(Merge([] {
              Bytes b = SceneStart(4, 1);
              b.Header(4, 16, 0, "old", 0, 0, 0).Pt3(0, 0, 0).NoScript();
              return b;
            }()),
            0u);
  ASSERT_NE(World->FirstObject, nullptr);
  // The clearing comes before the file is opened and is not undone: a load that fails with 13
  // still leaves the world empty.
  EXPECT_EQ(LoadScene(S(dir_.Path("missing.scn").c_str())), 13u);
  EXPECT_EQ(World->FirstObject, nullptr);

  Bytes b = SceneStart(4, 1);
  b.Header(4, 16, 0, "new", 0, 0, 0).Pt3(0, 0, 0).NoScript();
  EXPECT_EQ(LoadScene(S(Write(b).c_str())), 0u);
  ASSERT_NE(World->FirstObject, nullptr);
  EXPECT_STREQ(World->FirstObject->Name, "new");
  EXPECT_EQ(SaveScene(S(dir_.Path("out.scn").c_str())), 13u);
  EXPECT_FALSE(fs::exists(dir_.Path("out.scn")));
}

TEST_F(SceneTest, ClearSceneCreatesTheWorldOrEndsEveryLineAndEmptiesIt) {
  delete World;
  World = nullptr;
  EXPECT_EQ(ClearScene(), 0u);
  ASSERT_NE(World, nullptr);
  EXPECT_STREQ(World->Name, "The World");

  OBJECT* o = World->AddObject(16, S("o"), S(""), S(""), 1000);
  long index = World->AddPath(1, Node_t(1), S("p"));
  PATH* p = World->Paths[index];
  for (BASEOBJECT* thing : {static_cast<BASEOBJECT*>(o), static_cast<BASEOBJECT*>(p)})
    for (int i = 0; i < 2; i++) ASSERT_EQ(AddScriptLine(thing, &probe_, S("Test")), 0u);
  // Two things with two lines each give four calls with phase 0, and the clear below must then
  // give four with phase 2, the path's lines included.
  World->RunFrame();
  EXPECT_EQ(phases[0], 4);
  EXPECT_EQ(ClearScene(), 0u);
  EXPECT_EQ(phases[2], 4);
  EXPECT_EQ(World->FirstObject, nullptr);
  EXPECT_EQ(World->PathCount, 0);
  EXPECT_STREQ(World->Name, "The World");
}

// A clear asks for the next object's texts before it ends each object, reading that object's
// lines as they stand then. Here the first object's end removes the second object's line and
// assigns new texts to the third's strings, and the second merged object had its own strings
// assigned before the clear: every line still ends exactly once, each string's text at its end
// is the one last assigned, and nothing is released twice or left over (the sanitizer builds
// check the last two).
std::vector<std::string> endedNames;
void EndsItsNeighbours(void**, ScriptLine_t* line, BASEOBJECT* object, int32_t phase) {
  if (phase != 2) return;
  phases[2]++;
  DLRFunction_t* own = static_cast<DLRFunction_t*>(line->Target);
  endedNames.push_back(own->Name.Text ? own->Name.Text : "");
  OBJECT* next = static_cast<OBJECT*>(object)->Next;
  if (!next || endedNames.size() != 1) return;
  DelScriptLine(next, 0);
  OBJECT* third = next->Next;
  DLRFunction_t* f = static_cast<DLRFunction_t*>(third->ScriptTable->Lines[0].Target);
  f->Name = "renamed by the first";
  f->ParamNames[0] = "a name the record never had";
}

TEST_F(SceneTest, ClearSceneEndsEveryLineOnceWhileEndsChangeTheObjectsAhead) {
  probe_.Callback = EndsItsNeighbours;
  endedNames.clear();
  ASSERT_EQ(Merge(ThreeProbedObjects()), 0u);
  std::vector<OBJECT*> things = Chain();
  ASSERT_EQ(things.size(), 3u);
  DLRFunction_t* second = static_cast<DLRFunction_t*>(things[1]->ScriptTable->Lines[0].Target);
  second->Name = "second";
  second->ParamNames[1] = static_cast<const char*>(nullptr);
  second->ExtraText = "extra";

  EXPECT_EQ(ClearScene(), 0u);
  // The first ends, then (from its end) the second; the third ends last, under its new name.
  EXPECT_EQ(phases[2], 3);
  EXPECT_EQ(endedNames, (std::vector<std::string>{"Probe", "second", "renamed by the first"}));
  EXPECT_EQ(World->FirstObject, nullptr);
}

// Instruction lines hold a two-word record, not a function's: the look-ahead of a clear passes
// them over, and they are released with the rest (the sanitizer build sees any read past their
// eight bytes). Here every object but the first starts with an instruction line.
TEST_F(SceneTest, ClearScenePassesOverInstructionLinesOfTheObjectsAhead) {
  ASSERT_EQ(Merge(ThreeProbedObjects()), 0u);
  std::vector<OBJECT*> things = Chain();
  ASSERT_EQ(things.size(), 3u);
  OBJECT* own = World->AddObject(16, S("own"), S(""), S(""), 1000);
  INSTRUCTION instruction{7, 9};
  ASSERT_EQ(AddInstruction(own, &instruction), 0u);
  ASSERT_EQ(AddScriptLine(own, &probe_, S("Test")), 0u);
  for (int i = 1; i < 3; i++) {
    // In front of the merged line: moved up one, it keeps its record.
    ScriptTable_t* table = things[i]->ScriptTable;
    ASSERT_EQ(AddInstruction(things[i], &instruction), 0u);
    std::swap(table->Lines[0], table->Lines[1]);
    ASSERT_EQ(table->Lines[0].LineKind, 1);
  }

  EXPECT_EQ(ClearScene(), 0u);
  EXPECT_EQ(phases[2], 4);  // the four function lines; instruction lines have no function
  EXPECT_EQ(World->FirstObject, nullptr);
}

}  // namespace

namespace {

// The bundled example scenes load with the example plug-ins, and their scripts run.
TEST(ExampleScenes, LoadAndRunWithTheExamplePlugins) {
  fs::path plugins = FP_BINARY_DIR "/examples/plugins", scenes = FP_BINARY_DIR "/examples/scenes";
  std::string dir = scenes.string();
  // All three globals point into this one string, so it is declared outside the inner block and
  // the pointers are set back to null before the test returns.
  DataDir = SpritesDir = PolicesDir = S(dir.c_str());
  {
    // LoadDLRs takes no path, so the guard makes the plug-in folder the current directory for the
    // load.
    support::ScopedCwd cwd(plugins);
    ASSERT_EQ(LoadDLRs(), 0u);
    ASSERT_EQ(DLRCount, 3u);
    std::string harbour = (scenes / "harbour.scn").string();
    // There is no world at this point in the test; LoadScene clears first, and clearing creates
    // one. That is why the test deletes World itself at the end.
    ASSERT_EQ(LoadScene(S(harbour.c_str())), 0u);
    size_t things = 0;
    OBJECT* crane = nullptr;
    for (OBJECT* o = World->FirstObject; o; o = o->Next, things++)
      if (std::string(o->Name) == "Crane") crane = o;
    EXPECT_EQ(things, 7u);
    EXPECT_EQ(World->PathCount, 1);
    ASSERT_NE(crane, nullptr);
    ASSERT_NE(crane->ScriptTable, nullptr);
    for (int i = 0; i < 6; i++) World->RunFrame();
    // Six frames hold three turns of 15, so the crane goes from 90 to 135.
    EXPECT_EQ(crane->Triple.y, 90 + 3 * 15);  // Spin adds 15 every second frame

    std::string hall = (scenes / "hall.scn").string();
    ASSERT_EQ(LoadScene(S(hall.c_str())), 0u);
    EXPECT_EQ(World->PathCount, 0);  // a 1.2 path record makes nothing
    EXPECT_EQ(AmbientMobile.r, 0.0f);
    // The scene must be cleared before the plug-ins are freed: ending a line calls its function,
    // whose code lies in a plug-in library.
    ClearScene();
    FreeAllDLR();
  }
  delete World;
  World = nullptr;
  DataDir = SpritesDir = PolicesDir = nullptr;
}

}  // namespace
