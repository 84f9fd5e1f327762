// Small file helpers for tests: a private temporary folder per test and files written into it.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#ifdef _WIN32
#include <process.h>
#define FP_TEST_PID _getpid()
#else
#include <unistd.h>
#define FP_TEST_PID getpid()
#endif

namespace support {

// A fresh folder that is removed with everything in it when the object goes. Its name carries
// the process id: suites of other build trees may run at the same time on one machine.
class TempDir {
 public:
  TempDir() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string base = std::string(info ? info->test_suite_name() : "t") + "_" + (info ? info->name() : "x");
    for (char& c : base)
      if (c == '/') c = '_';
    path_ = std::filesystem::temp_directory_path() / ("fp_" + std::to_string(FP_TEST_PID) + "_" + std::to_string(counter()++) + "_" + base);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Path(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Root() const { return path_; }

  // Writes bytes to name inside the folder and returns the full path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string p = Path(name);
    FILE* f = std::fopen(p.c_str(), "wb");
    EXPECT_NE(f, nullptr) << p;
    if (f) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return p;
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path path_;
};

// Makes a folder the current directory for the object's life.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

// A scratch stream that goes with its close. The Windows C library's tmpfile makes its files in
// the root of the current drive under names that processes running at once can share, so there
// each process names its own in the temporary folder, opened to be deleted on close ("D").
inline FILE* ScratchStream() {
#ifdef _WIN32
  static int n = 0;
  std::string name = "fp_stream_";
  name += std::to_string(FP_TEST_PID);
  name += '_';
  name += std::to_string(n++);
  return std::fopen((std::filesystem::temp_directory_path() / name).string().c_str(), "w+bD");
#else
  return std::tmpfile();
#endif
}

// A read-write stream over bytes in memory, positioned at the start; closed with the object.
struct MemoryStream {
  FILE* file;
  explicit MemoryStream(const std::string& bytes) : file(ScratchStream()) {
    EXPECT_NE(file, nullptr);
    if (!file) return;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
  }
  ~MemoryStream() {
    if (file) std::fclose(file);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  long Position() { return std::ftell(file); }
  // Everything not yet read.
  std::string Rest() {
    std::string out;
    int c;
    while ((c = std::fgetc(file)) != EOF) out.push_back(static_cast<char>(c));
    return out;
  }
};

// The whole content of a file, or "" when it does not open.
inline std::string ReadFile(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

}  // namespace support
