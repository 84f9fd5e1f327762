// Every test of a program runs under an alarm: a loop that never ends fails its test within
// kWatchdogSeconds, with a line naming the test, instead of hanging the suite until ctest gives up
// on it. The slowest test takes a few seconds in the sanitizer build.
#pragma once
#include <gtest/gtest.h>

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace support {

constexpr unsigned kWatchdogSeconds = 30;

class Watchdog : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo& info) override {
    // Composed now: the handler may only write what is already there.
    std::snprintf(Message(), kMessageSize, "\nwatchdog: %s.%s ran past %u s; a loop that does not end?\n",
                  info.test_suite_name(), info.name(), kWatchdogSeconds);
    std::signal(SIGALRM, OnAlarm);
    alarm(kWatchdogSeconds);
  }
  void OnTestEnd(const testing::TestInfo&) override { alarm(0); }

 private:
  static constexpr size_t kMessageSize = 512;
  static char* Message() {
    static char message[kMessageSize];
    return message;
  }
  static void OnAlarm(int) {
    const char* m = Message();
    ssize_t ignored = write(2, m, std::strlen(m));
    (void)ignored;
    _exit(1);
  }
};

// Installs the watchdog once for the program; each suite calls it from one file.
inline bool InstallWatchdog() {
  static bool installed = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
    return true;
  }();
  return installed;
}

}  // namespace support
#define FP_TEST_WATCHDOG 1
#endif
