// What CheckFileType gives when the copies of a name's last characters cannot be allocated. The
// string type allocates with malloc, so this program's malloc is replaced (on glibc, where the
// next definition can be found by name: the C library's, or the address sanitizer's) by one that
// can be told to fail allocations of one size.
#include <stagewire/file_types.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#if defined(__GLIBC__) && defined(__GNUC__) && !defined(__clang__)
#define FP_TEST_FAILING_MALLOC 1
#include <dlfcn.h>

namespace {
// Allocations of exactly failSize bytes to let through before each later one of that size fails;
// failSize 0: none fails.
size_t failSize = 0;
int passBeforeFailure = 0;
void* (*nextMalloc)(size_t) = nullptr;
}  // namespace

// The sanitizer's allocator, when it is linked in; otherwise the next malloc is looked up once.
extern "C" void* __interceptor_malloc(size_t size) __attribute__((weak));

extern "C" void* malloc(size_t size) {
  if (failSize != 0 && size == failSize && passBeforeFailure-- <= 0) return nullptr;
  if (__interceptor_malloc) return __interceptor_malloc(size);
  if (!nextMalloc) nextMalloc = reinterpret_cast<void* (*)(size_t)>(dlsym(RTLD_NEXT, "malloc"));
  return nextMalloc(size);
}
#endif

namespace {

#if FP_TEST_FAILING_MALLOC
// A 100-character name ending ".scn": the name's copy takes 101 bytes, and each copy of its last
// three characters ("scn", then upper-cased "SCN") takes 4. Whichever of those copies fails, the
// code is -1, never a type read from a missing copy; once none fails the name is a scene (5).
TEST(CheckFileType, AnExtensionThatCannotBeCopiedIsNoType) {
  std::string name = std::string(96, 'h') + ".scn";
  ASSERT_EQ(name.size(), 100u);
  int codes[8];
  for (int pass = 0; pass < 8; pass++) {
    failSize = 4;
    passBeforeFailure = pass;
    codes[pass] = CheckFileType(&name[0]);
    const bool failed = passBeforeFailure < 0;
    failSize = 0;
    if (failed) {
      EXPECT_EQ(codes[pass], -1) << "the allocation after " << pass << " of 4 bytes failed";
    } else {
      EXPECT_EQ(codes[pass], 5) << pass << " allocations of 4 bytes, none failed";
    }
  }
  // At least the first copy must have been refused, and some later run must have got through.
  EXPECT_EQ(codes[0], -1);
  EXPECT_EQ(codes[7], 5);
  // The whole name's copy failing gives -1 as well.
  failSize = 101;
  passBeforeFailure = 0;
  EXPECT_EQ(CheckFileType(&name[0]), -1);
  failSize = 0;
}
#endif

}  // namespace
