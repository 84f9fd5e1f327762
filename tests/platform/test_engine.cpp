#include <platform/engine.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#ifndef _WIN32
#include "support/child.h"
#endif
#include "support/files.h"
#include "support/scene_writer.h"

namespace {

using support::Bytes;
using support::ObjectFile;
using support::ScopedCwd;
using support::TempDir;

char* S(const char* text) { return const_cast<char*>(text); }

TEST(Engine, ChainHoldsObjectsInCreationOrderAndFreeAllEmptiesIt) {
  TempDir dir;
  dir.Write("actor.act", "");
  ScopedCwd cwd(dir.Root());
  WORLD world(S("w"));
  OBJECT* o = world.AddObject(16, S("box"), S(""), S(""), 1000);
  LIGHT* l = world.AddLight(257, S("lamp"));
  VECTOR eye;
  eye.x = 1;
  PT3D target;
  target.z = -4;
  CAMERA* c = world.AddCamera(S("cam"), &eye, &target, 2, -2);
  ACTOR* a = world.AddActor(S("sailor"), S("actor.act"), 1000);
  long p = world.AddPath(1, Node_t(1), S("route"));
  ASSERT_TRUE(o && l && c && a);
  ASSERT_EQ(p, 0);
  ASSERT_EQ(world.PathCount, 1);

  EXPECT_EQ(world.FirstObject, o);
  EXPECT_EQ(o->Next, l);
  EXPECT_EQ(l->Next, c);
  EXPECT_EQ(c->Next, a);
  EXPECT_EQ(a->Next, nullptr);  // the path is not in the chain
  EXPECT_EQ(o->Type, ENGINE_OBJECT);
  EXPECT_EQ(l->Type, ENGINE_LIGHT);
  EXPECT_EQ(l->Kind, 257);
  EXPECT_EQ(c->Type, ENGINE_CAMERA);
  EXPECT_EQ(a->Type, ENGINE_ACTOR);
  EXPECT_EQ(world.Paths[0]->Type, ENGINE_PATH);
  EXPECT_STREQ(world.Paths[0]->Name, "route");
  EXPECT_EQ(world.Paths[0]->Node.Kind, 1);
  EXPECT_EQ(c->Eye.x, 1);
  EXPECT_EQ(c->Target.z, -4);
  EXPECT_EQ(c->Value1, 2);
  EXPECT_EQ(c->Value2, -2);
  EXPECT_STREQ(a->File, "actor.act");

  world.Camera = c;
  world.FreeAll();
  EXPECT_EQ(world.FirstObject, nullptr);
  EXPECT_EQ(world.Camera, nullptr);
  EXPECT_EQ(world.PathCount, 0);
  // Still usable: the chain starts afresh.
  OBJECT* again = world.AddObject(16, S("again"), S(""), S(""), 1000);
  EXPECT_EQ(world.FirstObject, again);
  EXPECT_EQ(world.AddPath(1, Node_t(1), S("p")), 0);
}

TEST(Engine, ObjectFilesGiveTheirPartsOrNoObject) {
  TempDir dir;
  ScopedCwd cwd(dir.Root());
  struct Case {
    const char* what;
    std::string bytes;
    bool loads;
  } cases[] = {
      {"two parts", ObjectFile({3, 0}), true},
      {"no parts", ObjectFile({}), true},
      {"empty file", "", false},
      {"count cut short", std::string("\x02\x00\x00", 3), false},
      {"fewer parts than counted", Bytes().I32(2).I32(5).str(), false},
      {"negative part count", Bytes().I32(-1).str(), false},
      {"negative element count", Bytes().I32(1).I32(-3).str(), false},
      {"part count beyond the file", Bytes().I32(0x7FFFFFFF).I32(1).str(), false},
      {"too many elements", Bytes().I32(2).I32(1 << 20).I32(1).str(), false},
  };
  WORLD world(S("w"));
  for (const Case& c : cases) {
    dir.Write("o.obj", c.bytes);
    OBJECT* o = world.AddObject(8, S("o"), S("o.obj"), S(""), 1000);
    EXPECT_EQ(o != nullptr, c.loads) << c.what;
  }
  OBJECT* o = nullptr;
  dir.Write("o.obj", ObjectFile({3, 0}));
  for (long kind : {8L, 4097L}) {
    o = world.AddObject(kind, S("o"), S("o.obj"), S(""), 1000);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->PartCount, 2);
    EXPECT_EQ(o->Parts[0].ElementCount, 3);
    EXPECT_EQ(o->Parts[1].ElementCount, 0);
    EXPECT_EQ(o->Parts[0].Elements[2].ElementFlags, 0);
  }
  // Every byte of a count counts: 0x00010203 elements is 66,051.
  dir.Write("o.obj", ObjectFile({0x00010203, 1, 2, 3, 4}));
  o = world.AddObject(8, S("o"), S("o.obj"), S(""), 1000);
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->PartCount, 5);
  EXPECT_EQ(o->Parts[0].ElementCount, 66051);
  EXPECT_EQ(o->Parts[4].ElementCount, 4);
  EXPECT_EQ(o->Parts[0].Elements[66050].ElementFlags, 0);
  EXPECT_EQ(world.AddObject(8, S("o"), S("missing.obj"), S(""), 1000), nullptr);
  // Other kinds read no file.
  o = world.AddObject(16, S("o"), S("missing.obj"), S(""), 1000);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->PartCount, 0);
}

TEST(Engine, ActorsAndSpriteListsNeedTheirFileToOpen) {
  TempDir dir;
  std::filesystem::create_directories(dir.Root() / "sub");
  dir.Write("sub/boats.spr", "");
  dir.Write("sailor.act", "");
  ScopedCwd cwd(dir.Root());
  WORLD world(S("w"));
  EXPECT_EQ(world.AddActor(S("a"), S("none.act"), 1000), nullptr);
  EXPECT_EQ(world.FirstObject, nullptr);
  EXPECT_NE(world.AddActor(S("a"), S("sailor.act"), 1000), nullptr);

  EXPECT_EQ(world.AddSpriteList(1, S("boats"), S("boats.spr")), nullptr);
  std::filesystem::current_path(dir.Root() / "sub");
  SPRITELIST* first = world.AddSpriteList(1, S("boats"), S("boats.spr"));
  SPRITELIST* second = world.AddSpriteList(1, S("more"), S("boats.spr"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(world.SpriteLists, first);
  EXPECT_EQ(first->Next, second);
  EXPECT_EQ(std::filesystem::path(first->Directory), std::filesystem::current_path());
  EXPECT_STREQ(first->Name, "boats");
  EXPECT_STREQ(first->File, "boats.spr");
}

TEST(Engine, ActorAnimationsKeepTheirOrder) {
  TempDir dir;
  dir.Write("a.act", "");
  ScopedCwd cwd(dir.Root());
  WORLD world(S("w"));
  ACTOR* a = world.AddActor(S("a"), S("a.act"), 1000);
  ASSERT_NE(a, nullptr);
  for (const char* n : {"walk", "wave", "sit"}) ASSERT_NE(a->AddAnimationToList(&a->Animations, S(n)), nullptr);
  std::string names;
  for (ANIMATIONLIST* l = a->Animations; l; l = l->Next) names += std::string(l->Animation->Name) + ",";
  EXPECT_EQ(names, "walk,wave,sit,");
}

TEST(Engine, PathLoadReadsNodesAtTheOffset) {
  TempDir dir;
  std::string good = Bytes().Raw("head").I32(2).Pt3f(1, 2, 3).Pt3f(4, 5, 6).Raw("tail").str();
  std::string file = dir.Write("p.bin", good);
  WORLD world(S("w"));
  long index = world.AddPath(1, Node_t(1), S("p"));
  PATH* path = world.Paths[index];
  long long offset = 4;
  ASSERT_TRUE(path->Load(S(file.c_str()), &offset));
  EXPECT_EQ(offset, 4 + 4 + 24);
  ASSERT_EQ(path->NodeCount, 2);
  EXPECT_EQ(path->Nodes[1].y, 5);

  struct Case {
    const char* what;
    std::string bytes;
    long long offset;
  } bad[] = {
      {"offset past the end", good, 1000},
      {"negative offset", good, -1},
      {"count cut short", "ab", 0},
      {"nodes cut short", Bytes().I32(2).Pt3f(1, 2, 3).F32(4).str(), 0},
      {"count beyond the file", Bytes().I32(0x7FFFFFFF).str(), 0},
      {"negative count", Bytes().I32(-2).str(), 0},
  };
  for (const Case& c : bad) {
    dir.Write("p.bin", c.bytes);
    long long at = c.offset;
    EXPECT_FALSE(path->Load(S(file.c_str()), &at)) << c.what;
    EXPECT_EQ(at, c.offset) << c.what;
    EXPECT_EQ(path->NodeCount, 2) << c.what;  // the nodes loaded before stay
  }
  long long at = 0;
  EXPECT_FALSE(path->Load(S(dir.Path("missing").c_str()), &at));

  // Paths either side of the 64 nodes read with their count in one piece, and a long one, at an
  // offset: each loads whole, and counted with one node missing loads nothing.
  for (int count : {64, 65, 1500}) {
    Bytes many;
    many.Raw("xyz").I32(count);
    for (int i = 0; i < count; i++) many.Pt3f(float(i), float(-i), 0.5f);
    dir.Write("p.bin", many.str());
    at = 3;
    ASSERT_TRUE(path->Load(S(file.c_str()), &at)) << count;
    EXPECT_EQ(at, 3 + 4 + count * 12);
    ASSERT_EQ(path->NodeCount, count);
    EXPECT_EQ(path->Nodes[count - 1].x, count - 1);
    EXPECT_EQ(path->Nodes[count - 1].y, 1 - count);
    EXPECT_EQ(path->Nodes[0].z, 0.5f);
    dir.Write("p.bin", many.str().substr(0, 3 + 4 + (count - 1) * 12));
    at = 3;
    EXPECT_FALSE(path->Load(S(file.c_str()), &at)) << count;
    EXPECT_EQ(at, 3);
    EXPECT_EQ(path->NodeCount, count);
  }
}

TEST(Engine, LightsAndObjectsKeepWhatTheyAreGiven) {
  WORLD world(S("w"));
  LIGHT* l = world.AddLight(256, S("lamp"));
  l->SetDirection(0, -1, 0.5f);
  l->SetConeAngle(10, 20);
  l->SetColor(0.75f, 1, 0.5f, 0.25f, 1);
  PT3DF p;
  p.x = 7;
  p.z = -1;
  l->SetPosition(p);
  l->SetTriple(1, 2, 3);
  EXPECT_EQ(l->Direction.y, -1);
  EXPECT_EQ(l->Direction.z, 0.5f);
  EXPECT_EQ(l->ConeAngle2, 20);
  EXPECT_EQ(l->Level, 0.75f);
  EXPECT_EQ(l->LightColor.b, 0.25f);
  EXPECT_EQ(l->Position.x, 7);
  EXPECT_EQ(l->Position.z, -1);
  EXPECT_EQ(l->Triple.y, 2);
  COLORB bg;
  bg.g = 9;
  world.SetBackgroundColor(bg);
  world.SwitchOnPrecalculatedLights();
  EXPECT_EQ(world.Background.g, 9);
  EXPECT_TRUE(world.PrecalculatedLights);
}

int calls1, calls2;
void Count1(BASEOBJECT*) { calls1++; }
void Count2(BASEOBJECT*) { calls2++; }

TEST(Engine, RunFrameCallsEachDistinctBrainOncePerFrame) {
  WORLD world(S("w"));
  struct Case {
    BrainFunc brain, brain2;
    int want1, want2;
  } cases[] = {
      {nullptr, nullptr, 0, 0},
      {Count1, nullptr, 1, 0},
      {nullptr, Count2, 0, 1},
      {Count1, Count2, 1, 1},
      {Count1, Count1, 1, 0},  // the same script is not run twice
  };
  for (const Case& c : cases) {
    world.FreeAll();
    OBJECT* o = world.AddObject(16, S("o"), S(""), S(""), 1000);
    long index = world.AddPath(1, Node_t(1), S("p"));
    PATH* p = world.Paths[index];
    o->Brain = p->Brain = c.brain;
    o->Brain2 = p->Brain2 = c.brain2;
    calls1 = calls2 = 0;
    uint32_t before = world.FrameCount;
    world.RunFrame();
    world.RunFrame();
    EXPECT_EQ(calls1, 2 * 2 * c.want1);  // two frames, the object and the path
    EXPECT_EQ(calls2, 2 * 2 * c.want2);
    EXPECT_EQ(world.FrameCount, before + 2);
  }
}

// A world may keep what it read of an object or actor file while the file stays as it was. Every
// change made after a load must show at the next one: a rewrite in place of the same size, a file
// removed, replaced by a FIFO or made unreadable, the same name in another folder. The files are
// let age first (a file changed within a clock step of the file system is never kept, so without
// the wait nothing would be kept and nothing shown).
TEST(Engine, AFileChangedAfterALoadIsReadAfresh) {
  TempDir dir;
  std::filesystem::create_directories(dir.Root() / "other");
  dir.Write("o.obj", ObjectFile({3, 4}));
  dir.Write("other/o.obj", ObjectFile({7}));
  dir.Write("a.act", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  ScopedCwd cwd(dir.Root());
  WORLD world(S("w"));
  auto counts = [&](const char* file) {
    OBJECT* o = world.AddObject(8, S("o"), S(file), S(""), 1000);
    std::string text = o ? "" : "none";
    for (int32_t i = 0; o && i < o->PartCount; i++) text += std::to_string(o->Parts[i].ElementCount) + ",";
    return text;
  };
  // Written, read and written again within one step of the file system's clock: the two
  // writes may leave the same stamp, so the first read must not have been kept.
  dir.Write("fresh.obj", ObjectFile({1, 2}));
  EXPECT_EQ(counts("fresh.obj"), "1,2,");
  dir.Write("fresh.obj", ObjectFile({8, 9}));
  EXPECT_EQ(counts("fresh.obj"), "8,9,");
  for (int round = 0; round < 2; round++) EXPECT_EQ(counts("o.obj"), "3,4,") << round;
  EXPECT_EQ(counts("other/o.obj"), "7,");
  EXPECT_EQ(counts("other/O.OBJ"), "7,");  // the same file, by the lookup that ignores case
  dir.Write("o.obj", ObjectFile({5, 6}));   // same size, same file number
  EXPECT_EQ(counts("o.obj"), "5,6,");
  std::filesystem::current_path(dir.Root() / "other");
  EXPECT_EQ(counts("o.obj"), "7,");
  std::filesystem::current_path(dir.Root());
  EXPECT_EQ(counts("o.obj"), "5,6,");

  for (int round = 0; round < 2; round++) EXPECT_NE(world.AddActor(S("a"), S("a.act"), 1000), nullptr) << round;
  std::filesystem::remove(dir.Path("a.act"));
  EXPECT_EQ(world.AddActor(S("a"), S("a.act"), 1000), nullptr);
  std::filesystem::remove(dir.Path("o.obj"));
  EXPECT_EQ(counts("o.obj"), "none");
#ifndef _WIN32
  ASSERT_TRUE(support::MakeFifo(dir.Path("o.obj")));
  EXPECT_EQ(support::RunInChild([&] { return counts("o.obj") == "none" ? 0 : 1; }), 0);
  dir.Write("b.act", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  ASSERT_NE(world.AddActor(S("b"), S("b.act"), 1000), nullptr);
  std::filesystem::permissions(dir.Path("b.act"), std::filesystem::perms::none);
  if (std::FILE* f = std::fopen(dir.Path("b.act").c_str(), "rb")) {
    std::fclose(f);  // run with rights that read anything: nothing to show
  } else {
    EXPECT_EQ(world.AddActor(S("b"), S("b.act"), 1000), nullptr);
  }
#endif
  // A cleared world reads its files again.
  world.FreeAll();
  EXPECT_EQ(counts("other/o.obj"), "7,");
}

}  // namespace
