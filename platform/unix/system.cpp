#include <platform/system.h>

#include <ctime>

uint32_t SysClockOffset = 0;

uint32_t SysMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms) + SysClockOffset;
}

SysFind* SysFindFirst(const char*, const char**) { return nullptr; }
bool SysFindNext(SysFind*, const char**) { return false; }
void SysFindClose(SysFind*) {}
void* SysLoadLibrary(const char*) { return nullptr; }
void* SysGetSymbol(void*, const char*) { return nullptr; }
void SysFreeLibrary(void*) {}
