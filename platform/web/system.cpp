// The operating-system services of the WebAssembly build. Fluxpaint needs the clock here and opens
// its files through unix/files.cpp over emscripten's file system; the directory search and the
// library loader serve Stagewire, which the web build leaves out.
#include <platform/system.h>

#include <emscripten.h>

#include <cmath>

uint32_t SysClockOffset = 0;

uint32_t SysMilliseconds() {
  // emscripten_get_now gives performance.now() in a page and a monotonic clock under node, as
  // milliseconds in a double; the count wraps modulo 2^32 like the other platforms'.
  double now = std::floor(emscripten_get_now());
  uint64_t ms = now > 0 ? static_cast<uint64_t>(now) : 0;
  return static_cast<uint32_t>(ms) + SysClockOffset;
}
