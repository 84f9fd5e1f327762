// The engine calls a merge makes, with every argument, in order, for each record kind and version.
#include <platform/directory.h>
#include <platform/engine.h>
#include <stagewire/scenes.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/scene_writer.h"

namespace {

using support::Bytes;
using support::SceneTag;

char* S(const char* text) { return const_cast<char*>(text); }

// "name.Call(args)" for calls on a thing, "Call(args)" for the world's own.
std::vector<std::string> heard;
void Hear(BASEOBJECT* object, const char* call) {
  heard.push_back(object ? std::string(object->Name) + "." + call : std::string(call));
}

// Elements of a new object start with bits other than 0x10 set, so the merge has to keep them.
void PresetElementFlags(BASEOBJECT* object, const char* operation) {
  if (std::string(operation) != "Add" || object->Type != ENGINE_OBJECT) return;
  OBJECT* o = static_cast<OBJECT*>(object);
  for (int32_t p = 0; p < o->PartCount; p++)
    for (int32_t e = 0; e < o->Parts[p].ElementCount; e++) o->Parts[p].Elements[e].ElementFlags = 0x21;
}

class SceneCalls : public testing::Test {
 protected:
  void SetUp() override {
    cwd_ = std::make_unique<support::ScopedCwd>(dir_.Root());
    World = new WORLD(S("test"));
    DataDir = SpritesDir = PolicesDir = nullptr;
    dir_.Write("quay.obj", support::ObjectFile({2, 1}));
    dir_.Write("sailor.act", "");
    dir_.Write("font.spr", "");
    heard.clear();
  }
  void TearDown() override {
    EngineCallArgsHook = nullptr;
    EngineCallHook = nullptr;
    ClearScene();
    delete World;
    World = nullptr;
    cwd_.reset();
  }
  // Merges the scene with both hooks listening; the calls heard are in `heard`.
  unsigned long Merge(const Bytes& b) {
    path_ = dir_.Write("s.scn", b.str());
    heard.clear();
    EngineCallArgsHook = Hear;
    EngineCallHook = PresetElementFlags;
    unsigned long result = MergeScene(S(path_.c_str()));
    EngineCallArgsHook = nullptr;
    EngineCallHook = nullptr;
    return result;
  }

  support::TempDir dir_;
  std::unique_ptr<support::ScopedCwd> cwd_;
  std::string path_;
};

// A scene start with one sprite list "font" (font.spr), ambient 0.25 and, for 1.4, the mobile
// ambient 0.5 and the background 1 2 3 4.
Bytes Start(int minor, int32_t records) {
  Bytes b;
  b.Str(SceneTag(minor)).I32(1).Str("font").Str("font.spr").F4(0.25f, 0.25f, 0.25f, 1);
  if (minor == 4) b.F4(0.5f, 0.5f, 0.5f, 0.5f).B4(1, 2, 3, 4);
  return b.I32(records);
}

TEST_F(SceneCalls, Version14EveryKindWithItsArguments) {
  Bytes b = Start(4, 11);
  b.Header(4, 8, 0x21, "quay", 1, 2, 3, 0.5f, 0.5f, 0.5f, 0.5f).Pt3(10, 20, 30).Str("quay.obj").NoScript();
  b.Header(4, 4097, 0, "mast", -1, -2, -3).Pt3(-4, -5, -6).Str("quay.obj").NoScript();
  b.Header(4, 16, 0x2, "crate", 4, 5, 6).Pt3(7, 8, 9).NoScript();
  // Direction 0 -1 0 (its fourth float 99 unused), level 0.75, LightParam 3, cones 15 and 30; the
  // header colour is the light's.
  for (int32_t kind : {256, 257, 258, 261})
    b.Header(4, kind, 0x4, "lamp" + std::to_string(kind), 0, 10, 0, 1, 0.5f, 0.25f, 0.125f)
        .F4(0, -1, 0, 99).F32(0.75f).F32(3).F32(15).F32(30).NoScript();
  b.Header(4, 512, 0x8, "eye", 5, 6, 7).Pt3(0, 0, -1).F32(2.9f).F32(-2.9f).NoScript();
  b.Header(4, 2048, 0x10, "ferry", 8, 9, 10).Pt3(1, 1, 2);
  const long long pathData = static_cast<long long>(b.size());  // the path's own data starts here
  b.I32(1).Pt3f(0, 0, 0).NoScript();
  b.Header(4, 4096, 0x20, "sailor", 11, 12, 13).Pt3(3, 2, 1).Str("sailor.act").I32(2).Str("walk").Str("wave");
  b.NoScript();
  b.Header(4, 4098, 0, "crew", 0, 0, 0).Pt3(0, 0, 0).Str("sailor.act").I32(0).NoScript();
  ASSERT_EQ(Merge(b), 0u);

  char* absolute = SysAbsolutePath(path_.c_str());  // the name the merge resolved and reopens
  ASSERT_NE(absolute, nullptr);
  const std::string scene = absolute;
  std::free(absolute);
  const std::vector<std::string> expected = {
      "AddSpriteList(1, \"font\", \"font.spr\")",
      "SetBackgroundColor({1, 2, 3, 4})",
      // 8 and 4097: triple, then the flags of every element, then position.
      "AddObject(8, \"quay\", \"quay.obj\", \"\", 1000)", "quay.SetTriple(10, 20, 30)", "quay.SetPosition(1, 2, 3)",
      "AddObject(4097, \"mast\", \"quay.obj\", \"\", 1000)", "mast.SetTriple(-4, -5, -6)",
      "mast.SetPosition(-1, -2, -3)",
      // 16: no file; position before triple.
      "AddObject(16, \"crate\", \"\", \"\", 1000)", "crate.SetPosition(4, 5, 6)", "crate.SetTriple(7, 8, 9)",
      "AddLight(256, \"lamp256\")", "lamp256.SetPosition(0, 10, 0)", "lamp256.SetDirection(0, -1, 0)",
      "lamp256.SetConeAngle(15, 30)", "lamp256.SetColor(0.75, 1, 0.5, 0.25, 0.125)",
      "AddLight(257, \"lamp257\")", "lamp257.SetPosition(0, 10, 0)", "lamp257.SetDirection(0, -1, 0)",
      "lamp257.SetConeAngle(15, 30)", "lamp257.SetColor(0.75, 1, 0.5, 0.25, 0.125)",
      "AddLight(258, \"lamp258\")", "lamp258.SetPosition(0, 10, 0)", "lamp258.SetDirection(0, -1, 0)",
      "lamp258.SetConeAngle(15, 30)", "lamp258.SetColor(0.75, 1, 0.5, 0.25, 0.125)",
      "AddLight(261, \"lamp261\")", "lamp261.SetPosition(0, 10, 0)", "lamp261.SetDirection(0, -1, 0)",
      "lamp261.SetConeAngle(15, 30)", "lamp261.SetColor(0.75, 1, 0.5, 0.25, 0.125)",
      // The eye is the position with the default w of 0; 2.9 and -2.9 cut toward zero.
      "AddCamera(\"eye\", {5, 6, 7, 0}, {0, 0, -1}, 2, -2)",
      // The path reads its data from the scene itself, at the offset behind its triple.
      "AddPath(1, 1, \"ferry\")", "ferry.Load(\"" + scene + "\", " + std::to_string(pathData) + ")",
      "ferry.SetTriple(1, 1, 2)", "ferry.SetPositionXYZ(8, 9, 10)",
      "AddActor(\"sailor\", \"sailor.act\", 1000)", "sailor.SetTriple(3, 2, 1)", "sailor.SetPosition(11, 12, 13)",
      "sailor.AddAnimationToList(&Animations, \"walk\")", "sailor.AddAnimationToList(&Animations, \"wave\")",
      "AddActor(\"crew\", \"sailor.act\", 1000)", "crew.SetTriple(0, 0, 0)", "crew.SetPosition(0, 0, 0)",
      "SwitchOnPrecalculatedLights()",
  };
  EXPECT_EQ(heard, expected);

  // Bit 0x10 is added to every element's flags; the bits already set stay.
  for (OBJECT* o = World->FirstObject; o; o = o->Next) {
    if (o->Kind != 8 && o->Kind != 4097) continue;
    ASSERT_EQ(o->PartCount, 2) << o->Name;
    EXPECT_EQ(o->Parts[0].Elements[0].ElementFlags, 0x31) << o->Name;
    EXPECT_EQ(o->Parts[0].Elements[1].ElementFlags, 0x31) << o->Name;
    EXPECT_EQ(o->Parts[1].Elements[0].ElementFlags, 0x31) << o->Name;
  }
  ASSERT_NE(World->SpriteLists, nullptr);
  EXPECT_EQ(World->SpriteLists->Kind, 1);
}

// 1.0 records carry neither flags nor colour, and a light reads its colour after its cones; up to
// 1.3 there is no background colour. A path record makes a path from 1.3 on; before, it is its
// header alone.
TEST_F(SceneCalls, OlderVersionsCallLess) {
  // The same calls from 1.0 to 1.3, but for the path that 1.3 adds.
  const std::vector<std::string> before = {
      "AddSpriteList(1, \"font\", \"font.spr\")", "AddObject(16, \"crate\", \"\", \"\", 1000)",
      "crate.SetPosition(4, 5, 6)", "crate.SetTriple(7, 8, 9)", "AddLight(256, \"lamp\")", "lamp.SetPosition(0, 1, 0)",
      "lamp.SetDirection(1, 0, 0)", "lamp.SetConeAngle(2, 3)", "lamp.SetColor(0.5, 0.25, 0.125, 1, 2)"};
  const std::vector<std::string> path = {"AddPath(1, 1, \"route\")", "route.Load", "route.SetTriple(4, 5, 6)",
                                         "route.SetPositionXYZ(1, 2, 3)"};
  const std::vector<std::string> after = {"AddObject(16, \"after\", \"\", \"\", 1000)", "after.SetPosition(0, 0, 0)",
                                          "after.SetTriple(0, 0, 0)", "SwitchOnPrecalculatedLights()"};
  for (int m : {0, 1, 2, 3}) {
    SCOPED_TRACE(m);
    std::vector<std::string> expected = before;
    if (m >= 3) expected.insert(expected.end(), path.begin(), path.end());
    expected.insert(expected.end(), after.begin(), after.end());
    ClearScene();
    Bytes b = Start(m, 4);
    b.Header(m, 16, 0x5, "crate", 4, 5, 6, 0.25f, 0.125f, 1, 2).Pt3(7, 8, 9).NoScript();
    b.Header(m, 256, 0, "lamp", 0, 1, 0, 0.25f, 0.125f, 1, 2).F4(1, 0, 0, 0).F32(0.5f).F32(9).F32(2).F32(3);
    if (m == 0) b.F4(0.25f, 0.125f, 1, 2);
    b.NoScript();
    b.Header(m, 2048, 0, "route", 1, 2, 3, 0, 0, 0, 0);
    if (m >= 3) b.Pt3(4, 5, 6).I32(0).NoScript();
    b.Header(m, 16, 0, "after", 0, 0, 0, 0, 0, 0, 0).Pt3(0, 0, 0).NoScript();
    ASSERT_EQ(Merge(b), 0u);
    // The path's offset is pinned in the 1.4 case; here only that it is read.
    for (std::string& call : heard)
      if (call.rfind("route.Load(", 0) == 0) call = "route.Load";
    EXPECT_EQ(heard, expected);
    // From 1.1 on the header's flags and colour are the object's; 1.0 gives 0 and the default.
    ASSERT_NE(World->FirstObject, nullptr);
    EXPECT_EQ(World->FirstObject->Flags, m == 0 ? 0 : 0x5);
    EXPECT_EQ(World->FirstObject->Color.r, m == 0 ? COLORF().r : 0.25f);
  }
}

// A merge that stops makes no further call; what it made stays.
TEST_F(SceneCalls, AMissingObjectFileStopsBeforeAnyOtherCall) {
  Bytes b = Start(4, 2);
  b.Header(4, 8, 0, "gone", 0, 0, 0).Pt3(1, 2, 3).Str("missing.obj").NoScript();
  b.Header(4, 16, 0, "never", 0, 0, 0).Pt3(0, 0, 0).NoScript();
  EXPECT_EQ(Merge(b), 13u);
  const std::vector<std::string> expected = {"AddSpriteList(1, \"font\", \"font.spr\")",
                                             "SetBackgroundColor({1, 2, 3, 4})",
                                             "AddObject(8, \"gone\", \"missing.obj\", \"\", 1000)"};
  EXPECT_EQ(heard, expected);
}

// A scene whose only record is cut anywhere reports 13 and switches no lights on, for every kind;
// a background colour cut short is not set.
TEST_F(SceneCalls, ASceneCutInsideItsOnlyRecordStopsWith13) {
  auto one = [](int32_t kind) {
    Bytes b = Start(4, 1);
    b.Header(4, kind, 0, "thing", 1, 2, 3, 1, 1, 1, 1);
    switch (kind) {
      case 8: b.Pt3(1, 2, 3).Str("quay.obj"); break;
      case 16: b.Pt3(1, 2, 3); break;
      case 257: b.F4(0, 1, 0, 0).F32(1).F32(2).F32(3).F32(4); break;
      case 512: b.Pt3(1, 2, 3).F32(2).F32(3); break;
      // No nodes: a path's Load that finds its data short is not a failure of the merge, which
      // reads on from the same place.
      case 2048: b.Pt3(1, 2, 3).I32(0); break;
      case 4096: b.Pt3(1, 2, 3).Str("sailor.act").I32(1).Str("walk"); break;
    }
    return b.I32(1).Str("Nowhere").Str("Nothing").str();
  };
  const size_t backgroundEnd = Start(4, 1).size() - 4;
  for (int32_t kind : {8, 16, 257, 512, 2048, 4096}) {
    SCOPED_TRACE(kind);
    const std::string full = one(kind);
    ClearScene();
    ASSERT_EQ(MergeScene(S(dir_.Write("s.scn", full).c_str())), 0u);
    for (size_t len = backgroundEnd - 3; len < full.size(); len++) {
      ClearScene();
      World->Background.r = World->Background.g = World->Background.b = World->Background.a = 9;
      ASSERT_EQ(MergeScene(S(dir_.Write("s.scn", full.substr(0, len)).c_str())), 13u) << len;
      EXPECT_FALSE(World->PrecalculatedLights) << len;
      EXPECT_EQ(World->Background.g, len < backgroundEnd ? 9 : 2) << len;
    }
  }
}

// 1.0 records carry neither flags nor colour in the header and a light's colour ends its body: a
// 1.0 scene cut anywhere inside its only record, that colour included, stops with 13.
TEST_F(SceneCalls, AVersion10SceneCutInsideItsOnlyRecordStopsWith13) {
  for (int32_t kind : {16, 257, 512}) {
    SCOPED_TRACE(kind);
    Bytes b = Start(0, 1);
    const size_t recordStart = b.size();
    b.Header(0, kind, 0, "thing", 1, 2, 3);
    if (kind == 16) b.Pt3(1, 2, 3);
    if (kind == 257) b.F4(0, 1, 0, 0).F32(1).F32(2).F32(3).F32(4).F4(0.5f, 0.5f, 0.5f, 1);
    if (kind == 512) b.Pt3(1, 2, 3).F32(2).F32(3);
    const std::string full = b.NoScript().str();
    ClearScene();
    ASSERT_EQ(MergeScene(S(dir_.Write("s.scn", full).c_str())), 0u);
    for (size_t len = recordStart; len < full.size(); len++) {
      ClearScene();
      ASSERT_EQ(MergeScene(S(dir_.Write("s.scn", full.substr(0, len)).c_str())), 13u) << len;
      EXPECT_FALSE(World->PrecalculatedLights) << len;
    }
  }
}

// A path's data is read by the path itself, after which the scene is opened again; a scene that
// is gone by then stops the merge with 13, before the path is placed.
std::string sceneToRemove;
void RemoveTheSceneAsAPathLoads(BASEOBJECT*, const char* operation) {
  if (std::string(operation) == "Load") std::remove(sceneToRemove.c_str());
}

TEST_F(SceneCalls, ASceneThatCannotBeReopenedAfterAPathStopsWith13) {
  Bytes b = Start(4, 1);
  b.Header(4, 2048, 0, "route", 1, 2, 3).Pt3(4, 5, 6).I32(0).NoScript();
  sceneToRemove = dir_.Write("s.scn", b.str());
  EngineCallHook = RemoveTheSceneAsAPathLoads;
  EXPECT_EQ(MergeScene(S(sceneToRemove.c_str())), 13u);
  EngineCallHook = nullptr;
  EXPECT_FALSE(World->PrecalculatedLights);
  ASSERT_EQ(World->PathCount, 1);
  EXPECT_EQ(World->Paths[0]->Triple.x, 0) << "not placed";
}

// Camera values truncate toward zero and saturate from 2^31 on, the first float beyond int32.
TEST_F(SceneCalls, CameraValuesSaturateFromTwoToThe31) {
  Bytes b = Start(4, 1);
  b.Header(4, 512, 0, "eye", 0, 0, 0).Pt3(0, 0, 0).F32(2147483648.0f).F32(-2147483648.0f).NoScript();
  ASSERT_EQ(Merge(b), 0u);
  ASSERT_NE(World->Camera, nullptr);
  EXPECT_EQ(World->Camera->Value1, 2147483647);
  EXPECT_EQ(World->Camera->Value2, -2147483647 - 1);
}

}  // namespace
