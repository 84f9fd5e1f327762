// The suite's tests run under the watchdog (see support/watchdog.h).
#include "support/watchdog.h"

#ifdef FP_TEST_WATCHDOG
namespace {

const bool installed = support::InstallWatchdog();

// A test stuck in a loop ends the program with the watchdog's line instead of hanging. The
// forked child arms a one-second alarm of its own in place of the watchdog's 30.
TEST(Watchdog, ALoopThatDoesNotEndFailsItsTestWithALine) {
  ASSERT_TRUE(installed);
  GTEST_FLAG_SET(death_test_style, "fast");  // a forked child keeps the handler
  EXPECT_EXIT(
      {
        alarm(1);
        for (;;) pause();
      },
      testing::ExitedWithCode(1), "watchdog: Watchdog.ALoopThatDoesNotEndFailsItsTestWithALine ran past 30 s");
}

}  // namespace
#endif
