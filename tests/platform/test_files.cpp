#include <platform/engine.h>
#include <platform/system.h>
#include <platform/utility.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>

#if defined(__linux__)
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include "support/child.h"
#include "support/files.h"
#include "support/pcx_writer.h"
#include "support/scene_writer.h"

namespace {

using support::ScopedCwd;
using support::TempDir;

char* S(const char* text) { return const_cast<char*>(text); }

// The first byte of a file opened by SysOpenFile, or -1 when it does not open.
int FirstByte(const std::string& path, int flags) {
  FILE* f = SysOpenFile(path.c_str(), flags);
  if (!f) return -1;
  int c = std::fgetc(f);
  std::fclose(f);
  return c;
}

#ifndef _WIN32
// On Windows names that differ only in case are one file, so this holds where they are two.
TEST(Files, LetterCaseIsIgnoredOnlyWhenAskedAndOnlyForOneCandidate) {
  TempDir dir;
  dir.Write("Pebbles.pcx", "p");
  dir.Write("twin.obj", "a");
  dir.Write("TWIN.obj", "b");
  std::filesystem::create_directories(dir.Root() / "Folder.pcx");
  struct Case {
    const char* name;
    int flags;
    int want;
  } cases[] = {
      {"Pebbles.pcx", SYS_OPEN_EXACT, 'p'},
      {"pebbles.PCX", SYS_OPEN_EXACT, -1},
      {"pebbles.PCX", SYS_OPEN_ANY_CASE, 'p'},
      {"PEBBLES.PCX", SYS_OPEN_ANY_CASE, 'p'},
      {"pebble.PCX", SYS_OPEN_ANY_CASE, -1},
      // Two names that differ only in case: the exact one opens, any other spelling is refused.
      {"twin.obj", SYS_OPEN_ANY_CASE, 'a'},
      {"TWIN.obj", SYS_OPEN_ANY_CASE, 'b'},
      {"Twin.obj", SYS_OPEN_ANY_CASE, -1},
      // A folder is not a file, whatever its name's case.
      {"folder.PCX", SYS_OPEN_ANY_CASE, -1},
      {"Folder.pcx", SYS_OPEN_ANY_CASE, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(FirstByte(dir.Path(c.name), c.flags), c.want) << c.name << " " << c.flags;
  // A bare name is looked up in the current folder.
  ScopedCwd cwd(dir.Root());
  EXPECT_EQ(FirstByte("PEBBLES.pcx", SYS_OPEN_ANY_CASE), 'p');
}
#endif

// Every part of the name is matched the same way: a part that exists as written is taken as it
// is, one that does not must match exactly one entry of its folder in another case.
#ifndef _WIN32
TEST(Files, FolderPartsAreMatchedInAnyCaseToo) {
  TempDir dir;
  for (const char* folder : {"pics/deep", "Twins", "TWINS", "maps"})
    std::filesystem::create_directories(dir.Root() / folder);
  dir.Write("pics/water.pcx", "w");
  dir.Write("pics/deep/Stone.pcx", "s");
  dir.Write("Twins/a.pcx", "A");
  dir.Write("TWINS/a.pcx", "B");
  dir.Write("TWINS/b.pcx", "b");
  dir.Write("maps/x.pcx", "m");
  dir.Write("MAPS", "not a folder");
  struct Case {
    const char* name;
    int flags;
    int want;
  } cases[] = {
      {"pics/water.pcx", SYS_OPEN_EXACT, 'w'},
      {"Pics/water.pcx", SYS_OPEN_EXACT, -1},
      {"Pics/water.pcx", SYS_OPEN_ANY_CASE, 'w'},
      {"PICS/WATER.PCX", SYS_OPEN_ANY_CASE, 'w'},
      {"PICS/DEEP/stone.PCX", SYS_OPEN_ANY_CASE, 's'},
      {"pics/./DEEP/../water.PCX", SYS_OPEN_ANY_CASE, 'w'},
      {"pics//Water.pcx", SYS_OPEN_ANY_CASE, 'w'},
      {"pix/water.pcx", SYS_OPEN_ANY_CASE, -1},
      // Folders that differ only in case: the exact one is taken, another spelling is refused
      // even where only one of them holds the file.
      {"Twins/a.pcx", SYS_OPEN_ANY_CASE, 'A'},
      {"TWINS/A.pcx", SYS_OPEN_ANY_CASE, 'B'},
      {"twins/a.pcx", SYS_OPEN_ANY_CASE, -1},
      {"twins/b.pcx", SYS_OPEN_ANY_CASE, -1},
      // A part that exists as written is never swapped for another spelling: MAPS is a file.
      {"MAPS/x.pcx", SYS_OPEN_ANY_CASE, -1},
      {"Maps/x.pcx", SYS_OPEN_ANY_CASE, -1},  // maps and MAPS both match
  };
  for (const Case& c : cases) EXPECT_EQ(FirstByte(dir.Path(c.name), c.flags), c.want) << c.name << " " << c.flags;
  // Relative names are resolved from the current folder, absolute ones from the root.
  ScopedCwd cwd(dir.Root());
  EXPECT_EQ(FirstByte("PICS/Water.pcx", SYS_OPEN_ANY_CASE), 'w');
  EXPECT_EQ(FirstByte("./Pics/deep/STONE.pcx", SYS_OPEN_ANY_CASE), 's');
  // The first folder under the root in capitals (/TMP/...), where the root holds no other
  // spelling of it.
  const std::string root = dir.Root().string();
  ASSERT_EQ(root[0], '/');
  const std::string first = root.substr(1, root.find('/', 1) - 1);
  std::string upper = first;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  int spellings = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/")) {
    std::string name = entry.path().filename().string();
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    spellings += name == upper;
  }
  if (upper != first && spellings == 1) {
    EXPECT_EQ(FirstByte("/" + upper + root.substr(1 + first.size()) + "/pics/water.pcx", SYS_OPEN_ANY_CASE), 'w');
  }
}
#endif

TEST(Files, PicturesAndObjectFilesNamedInAnotherCaseLoad) {
  TempDir dir;
  // A 2 x 1 picture of one red and one blue pixel, saved under a lower-case name.
  dir.Write("pebbles.pcx", support::MakePcxRgb(2, 1, {255, 0, 0, 0, 0, 255}));
  dir.Write("crane.OBJ", support::ObjectFile({3, 4}));
  ScopedCwd cwd(dir.Root());

  unsigned char* pixels = nullptr;
  ImageKQ image(KQString("pebbles.PCX"), KQ_DEPTH_565, &pixels);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(image.Width, 2);
  const uint16_t* px = reinterpret_cast<const uint16_t*>(pixels);
  EXPECT_EQ(px[0], 0xF800);  // 5-6-5 red
  EXPECT_EQ(px[1], 0x001F);  // blue
  ::operator delete(pixels);

  WORLD world(S("w"));
  OBJECT* o = world.AddObject(8, S("crane"), S("Crane.obj"), S(""), 1000);
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->PartCount, 2);
  EXPECT_EQ(o->Parts[1].ElementCount, 4);
  EXPECT_NE(world.AddActor(S("a"), S("CRANE.obj"), 1000), nullptr);
}

#ifndef _WIN32
// Each name must be refused at once: a FIFO without a writer, two devices and a folder. Run in a
// child so that a blocking open fails the test instead of hanging it.
TEST(Files, OnlyRegularFilesOpenAndNothingWaits) {
  TempDir dir;
  const std::string fifo = dir.Path("pipe.pcx");
  ASSERT_TRUE(support::MakeFifo(fifo));
  for (const std::string& name : {fifo, std::string("/dev/zero"), std::string("/dev/null"), dir.Root().string()}) {
    for (int flags : {SYS_OPEN_EXACT, SYS_OPEN_ANY_CASE})
      EXPECT_EQ(support::RunInChild([&] { return SysOpenFile(name.c_str(), flags) ? 1 : 0; }), 0) << name;
    EXPECT_FALSE(SysIsRegularFile(name.c_str())) << name;
  }
  // Named in another case, the FIFO is still found and still refused.
  EXPECT_EQ(support::RunInChild([&] { return SysOpenFile(dir.Path("PIPE.PCX").c_str(), SYS_OPEN_ANY_CASE) ? 1 : 0; }), 0);
  // Through the picture decoder and the engine's object and actor files as well.
  ScopedCwd cwd(dir.Root());
  EXPECT_EQ(support::RunInChild([] {
              unsigned char* pixels = nullptr;
              ImageKQ image(KQString("pipe.pcx"), KQ_DEPTH_565, &pixels);
              WORLD world(S("w"));
              bool made = world.AddObject(8, S("o"), S("pipe.pcx"), S(""), 1000) ||
                          world.AddActor(S("a"), S("pipe.pcx"), 1000);
              return pixels || made ? 1 : 0;
            }),
            0);
  // A regular file still opens and reads, blocking as usual.
  dir.Write("plain", "x");
  EXPECT_EQ(FirstByte(dir.Path("plain"), SYS_OPEN_EXACT), 'x');
  EXPECT_TRUE(SysIsRegularFile(dir.Path("plain").c_str()));
}

#if defined(__linux__)
// A name that is not a regular file is refused before it is opened at all: opening a device can
// act on its own (a serial line raises its control lines, a tape rewinds), so the kind is asked
// of the name first. The kernel reports every open of a watched file, and none may come.
TEST(Files, ANameThatIsNotARegularFileIsNeverOpened) {
  TempDir dir;
  const std::string fifo = dir.Path("pipe.obj");
  ASSERT_TRUE(support::MakeFifo(fifo));
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
  for (int flags : {SYS_OPEN_EXACT, SYS_OPEN_ANY_CASE}) EXPECT_EQ(SysOpenFile(fifo.c_str(), flags), nullptr);
  EXPECT_EQ(SysOpenFile(dir.Path("PIPE.OBJ").c_str(), SYS_OPEN_ANY_CASE), nullptr);
  {
    ScopedCwd cwd(dir.Root());
    WORLD world(S("w"));
    EXPECT_FALSE(world.AddObject(8, S("o"), S("pipe.obj"), S(""), 1000));
  }
  // A relative name that was a regular file in another folder is asked again in this one.
  TempDir other;
  other.Write("pipe.obj", "r");
  {
    ScopedCwd cwd(other.Root());
    EXPECT_EQ(FirstByte("pipe.obj", SYS_OPEN_EXACT), 'r');
  }
  {
    ScopedCwd cwd(dir.Root());
    EXPECT_EQ(SysOpenFile("pipe.obj", SYS_OPEN_EXACT), nullptr);
  }
  alignas(inotify_event) char events[4096];
  EXPECT_LT(read(watch, events, sizeof events), 0) << "the FIFO was opened";
  close(watch);
}

// An absolute name that opened as a regular file is opened again without asking its kind by name
// (a merge reopens its scene for every path); what it names now is still checked on the descriptor.
TEST(Files, ARegularFileReplacedByAFifoIsRefusedWithoutWaiting) {
  TempDir dir;
  const std::string name = std::filesystem::absolute(dir.Path("scene.scn")).string();
  dir.Write("scene.scn", "s");
  EXPECT_EQ(FirstByte(name, SYS_OPEN_EXACT), 's');
  ASSERT_TRUE(support::MakeFifo(dir.Path("fifo")));
  std::filesystem::rename(dir.Path("fifo"), name);
  EXPECT_EQ(support::RunInChild([&] { return SysOpenFile(name.c_str(), SYS_OPEN_EXACT) ? 1 : 0; }), 0);
  dir.Write("scene.scn.new", "t");
  std::filesystem::rename(dir.Path("scene.scn.new"), name);
  EXPECT_EQ(FirstByte(name, SYS_OPEN_EXACT), 't');
}
#endif
#else
TEST(Files, DeviceNamesAndPipesAreRefused) {
  for (const char* name : {"NUL", "con", "COM1", "lpt2.txt", "sub\\nul.pcx", "C:\\aux", "CONOUT$", "\\\\.\\pipe\\fp_none",
                           "\\\\.\\C:", "."}) {
    EXPECT_EQ(SysOpenFile(name, SYS_OPEN_ANY_CASE), nullptr) << name;
    EXPECT_FALSE(SysIsRegularFile(name)) << name;
  }
  TempDir dir;
  dir.Write("console.txt", "c");  // a reserved name only as a whole stem
  EXPECT_EQ(FirstByte(dir.Path("console.txt"), SYS_OPEN_EXACT), 'c');
}
#endif

}  // namespace
