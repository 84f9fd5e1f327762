// Names that a caller or a scene gives: only regular files open, nothing waits for a writer, and
// files named inside a scene are found whatever the letter case of their name on disk.
#include <platform/engine.h>
#include <stagewire/scenes.h>
#include <stagewire/script_files.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/child.h"
#include "support/files.h"
#include "support/scene_writer.h"

namespace {

namespace fs = std::filesystem;
using support::Bytes;
using support::SceneTag;

char* S(const char* text) { return const_cast<char*>(text); }

class OpenFiles : public testing::Test {
 protected:
  void SetUp() override {
    World = new WORLD(S("test"));
    DataDir = SpritesDir = PolicesDir = nullptr;
  }
  void TearDown() override {
    ClearScene();
    delete World;
    World = nullptr;
    DataDir = SpritesDir = PolicesDir = nullptr;
  }
  support::TempDir dir_;
  support::ScopedCwd cwd_{dir_.Root()};
};

// A version 1.4 scene with one sprite list and one object record of kind 8.
std::string SceneNaming(const std::string& sprites, const std::string& object) {
  Bytes b;
  b.Str(SceneTag(4)).I32(1).Str("gulls").Str(sprites);
  b.F4(0, 0, 0, 0).F4(0, 0, 0, 0).B4(0, 0, 0, 0).I32(1);
  b.Header(4, 8, 0, "crane", 1, 2, 3).Pt3(0, 90, 0).Str(object).NoScript();
  return b.str();
}

TEST_F(OpenFiles, FilesNamedInASceneAreFoundInAnyLetterCase) {
  fs::create_directories(dir_.Root() / "polices");
  dir_.Write("polices/GULLS.Spr", "");
  dir_.Write("Crane.OBJ", support::ObjectFile({2, 5}));
  std::string polices = dir_.Path("polices"), data = dir_.Root().string();
  PolicesDir = S(polices.c_str());
  DataDir = S(data.c_str());
  dir_.Write("s.scn", SceneNaming("gulls.spr", "crane.obj"));
  ASSERT_EQ(MergeScene(S("s.scn")), 0u);
  ASSERT_NE(World->SpriteLists, nullptr);
  EXPECT_EQ(fs::path(World->SpriteLists->Directory), fs::path(polices));
  ASSERT_NE(World->FirstObject, nullptr);
  EXPECT_EQ(World->FirstObject->PartCount, 2);
}

#ifndef _WIN32
// On Windows the two names are one file.
TEST_F(OpenFiles, TwoCandidatesThatDifferOnlyInCaseAreNotGuessed) {
  dir_.Write("crane.Obj", support::ObjectFile({1}));
  dir_.Write("CRANE.obj", support::ObjectFile({1}));
  dir_.Write("s.scn", SceneNaming("none.spr", "Crane.obj"));
  EXPECT_EQ(MergeScene(S("s.scn")), 13u);  // the object's file does not open
  EXPECT_EQ(World->FirstObject, nullptr);
  dir_.Write("t.scn", SceneNaming("none.spr", "CRANE.obj"));
  EXPECT_EQ(MergeScene(S("t.scn")), 0u);  // the exact name still opens
}

TEST_F(OpenFiles, AFifoIsRefusedWhereverANameIsOpened) {
  ASSERT_TRUE(support::MakeFifo(dir_.Path("pipe")));
  EXPECT_EQ(support::RunInChild([] { return MergeScene(S("pipe")) == 13 ? 0 : 1; }), 0);
  EXPECT_EQ(support::RunInChild([] { return LoadScene(S("pipe")) == 13 ? 0 : 1; }), 0);
  EXPECT_EQ(support::RunInChild([] {
              OBJECT* o = World->AddObject(16, S("o"), S(""), S(""), 1000);
              return o && LoadScriptFile(o, S("pipe")) == 13 && !o->ScriptTable ? 0 : 1;
            }),
            0);
  // A scene whose sprite list and object file are FIFOs: the probe passes the list over, the
  // engine makes neither, and the merge stops at the object.
  dir_.Write("s.scn", SceneNaming("pipe", "pipe"));
  EXPECT_EQ(support::RunInChild([] {
              unsigned long result = MergeScene(S("s.scn"));
              return result == 13 && !World->SpriteLists && !World->FirstObject ? 0 : 1;
            }),
            0);
}
#endif

}  // namespace
