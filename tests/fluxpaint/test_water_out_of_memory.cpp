// A water texture whose height fields cannot be allocated does not load. The largest texture
// (256 x 32768, 8 MiB per field) is loaded in a child process whose address space leaves room for
// both fields, for one, or for none.
#include <fluxpaint/animated_texture.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/pcx_writer.h"

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define FP_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FP_TEST_ASAN 1
#endif
#endif

namespace {

#if defined(__linux__) && defined(__GLIBC__) && !defined(FP_TEST_ASAN)

// Limits the address space to what the process maps now plus `room` bytes. Large blocks are
// then mapped afresh, so memory that the heap kept from earlier frees does not stand in for room.
bool LimitAddressSpace(size_t room) {
  if (mallopt(M_MMAP_THRESHOLD, 64 * 1024) != 1) return false;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return false;
  unsigned long pages = 0;
  bool read = std::fscanf(f, "%lu", &pages) == 1;
  std::fclose(f);
  if (!read) return false;
  rlimit limit;
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + room;
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

TEST(WaterOutOfMemory, NoRoomForAHeightFieldRefusesTheTexture) {
  // Each child starts the program afresh: a forked child would inherit the heap that earlier tests
  // left, whose free blocks then stand in for the room being limited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  InitAnimatedTextures(565);
  support::TempDir dir;
  support::ScopedCwd cwd(dir.Root());
  std::vector<uint8_t> rgb(128 * 128 * 3, 90);
  const std::string picture = support::MakePcxRgb(128, 128, rgb);
  // Slope mode: the picture is a small 128 x 128 table whatever the size. Its name "000" becomes
  // "PCX". The label before the height names a picture too, and the words after the height read
  // as a list of sources as well: a loader that went on after the failure, from wherever it
  // stopped, would still find a complete texture.
  dir.Write("PCX", picture);
  dir.Write("slope.PCX", picture);
  const std::string path = dir.Write(
      "big.txt",
      "[ATEXTURE FILE] WATER Speed 40 Mode 0 Width 256 slope.PCX 32768 ScrollX 0 ScrollY 0 Picture 000 "
      "PointShape 0 PointFrequency 0 PointAmplitude 0 PointCount 0 FigureSize 0 FigureFrequency 0 "
      "FigureAmplitude 0 FigureCount 0 DropShape 1 DropCount 0 DropHeight 0\n");
  // With room for both fields the child loads it; with room for one 8 MiB field and the small
  // allocations around it, or for none, it does not.
  const struct {
    size_t room;
    int result;
  } cases[] = {{24u << 20, 1}, {12u << 20, 0}, {4u << 20, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    // The child runs the test afresh up to here, with a folder of its own; _exit skips the
    // destructors, so the child removes that folder itself.
    auto leave = [&dir](int status) {
      std::error_code ec;
      std::filesystem::remove_all(dir.Root(), ec);
      _exit(status);
    };
    EXPECT_EXIT(
        {
          if (!LimitAddressSpace(c.room)) leave(3);
          int loaded;
          {
            AnimatedTexture t;
            loaded = t.Load(path.c_str(), 16, 565);
          }
          leave(loaded);
        },
        testing::ExitedWithCode(c.result), "");
  }
}

// The same for a palette texture, whose two planes (8 MiB each at 256 x 32768) come in one block
// after every small allocation: with room for the block it loads, without it it does not.
TEST(PalOutOfMemory, NoRoomForThePlanesRefusesTheTexture) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  InitAnimatedTextures(565);
  support::TempDir dir;
  std::string text = "[ATEXTURE FILE] PAL Speed 80 Width 256 Height 32768 DriftX 0 DriftY 0 Decay 1 Palette RGB555";
  for (int i = 0; i < 256; i++) text += " 0";
  text += " RectRate 100 RectIntensity 1 RectCount 0 LineRate 100 LineIntensity 1 LineCount 0 WalkJitter 0 "
          "WalkIntensity 1 WalkCount 0 ParticleGroups 0 ParticleIntensity 1 ParticleStartX 0 ParticleStartY 0 "
          "ParticleAccelX 0 ParticleAccelY 0\n";
  const std::string path = dir.Write("big.txt", text);
  const struct {
    size_t room;
    int result;
  } cases[] = {{24u << 20, 1}, {8u << 20, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    EXPECT_EXIT(
        {
          if (!LimitAddressSpace(c.room)) _exit(3);
          AnimatedTexture t;
          _exit(t.Load(path.c_str(), 16, 565));
        },
        testing::ExitedWithCode(c.result), "");
  }
}

#endif

}  // namespace
