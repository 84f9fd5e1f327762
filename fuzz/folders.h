// Where the fuzz targets keep the files their inputs become, for code that opens files by name:
// a folder of this process's own on a memory file system when the machine has one mounted at
// /dev/shm (creating, writing and removing a file there costs no disk and no journal), in the
// temporary folder otherwise or when asked. And a stream over bytes in memory for code that reads
// from a FILE*.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace fuzz {

// Makes the folder `<prefix>_<pid>` and has it removed, with all it holds, when the process exits.
inline std::string OwnFolder(const char* prefix, bool inMemory = true) {
  namespace fs = std::filesystem;
  static std::vector<std::string> made;
  std::error_code ec;
  fs::path base = "/dev/shm";
  if (!inMemory || !fs::is_directory(base, ec) || access(base.c_str(), W_OK) != 0) base = fs::temp_directory_path();
  std::string folder = (base / (std::string(prefix) + "_" + std::to_string(getpid()))).string();
  fs::create_directories(folder, ec);
  if (ec) std::abort();
  if (made.empty())
    std::atexit([] {
      for (const std::string& f : made) {
        std::error_code ignored;
        fs::remove_all(f, ignored);
      }
    });
  made.push_back(folder);
  return folder;
}

// A read-only stream over the bytes, empty ones included; aborts when none can be made.
inline FILE* StreamOver(const void* data, size_t size) {
  static char nothing;
  FILE* file = fmemopen(size ? const_cast<void*>(data) : &nothing, size, "rb");
  if (!file) std::abort();
  return file;
}

}  // namespace fuzz
