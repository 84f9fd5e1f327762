// The plug-in table under a sequence of operations read from the input: loading one of the test
// plug-ins (good ones and ones that break the record contract) under a name from the input,
// loading files that are not libraries or not files at all (junk bytes, a FIFO, a folder),
// loading a whole folder and freeing the table. After every step the table must hold only
// what a plug-in can back: a count from 0 to DLR_MAX_FUNCTIONS and an array for a positive one,
// and a refused load must leave null and 0 in the caller's variables.
#include <stagewire/plugins.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "folders.h"

namespace fs = std::filesystem;

namespace {

std::string g_start, g_dir, g_work;
// The names the current input made in the work folder, removed when it is done.
std::vector<std::string> g_made;

const char* const kFixtures[] = {"Probe.DLR", "NoEntry.DLR", "Empty.DLR", "ripple.dlr",
                                 "Silent.DLR", "Negative.DLR", "NullList.DLR", "Huge.DLR"};

// A plain file name picked by the input, then the given ending. The loader keeps every name a
// library was opened under for as long as the library stays, and each open compares the new name
// with all of them, so names are drawn from a fixed list: letter case, marks, and lengths around
// the 31 characters a table entry keeps.
std::string NameFrom(const uint8_t* data, size_t* at, size_t size, const char* ending) {
  static const std::string kNames[] = {
      "p", "a", "Z", "0", "ab", "a.b", "a-b", "a_b", "..a", "a..", "-", "x.y.z",
      "probe", "PROBE", "Probe", "ripple", "RIPPLE", "abcdefghij",
      std::string(30, 'a'), std::string(31, 'b'), std::string(32, 'c'), std::string(33, 'd'),
      std::string(31, 'b') + "X", std::string(39, 'e')};
  size_t pick = *at < size ? data[(*at)++] : 0;
  return kNames[pick % (sizeof kNames / sizeof kNames[0])] + ending;
}

// Removes what `name` is in the work folder (the current one), and notes that it will be made.
void Replace(const std::string& name) {
  std::error_code ec;
  fs::remove(name, ec);
  g_made.push_back(name);
}

void CheckTable() {
  if (DLRCount > DLR_TABLE_SIZE) std::abort();
  for (uint32_t i = 0; i < DLRCount; i++) {
    const DLRLibrary_t& e = DLRTable[i];
    if (e.FunctionCount < 0 || e.FunctionCount > DLR_MAX_FUNCTIONS || (e.FunctionCount > 0 && !e.Functions))
      std::abort();
    for (int32_t k = 0; k < e.FunctionCount; k++) (void)e.Functions[k].ParamCount;  // every record readable
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_start = fs::current_path().string();
  // Each fixture is opened once here and never unloaded: libFuzzer keeps reading the coverage
  // counters of every instrumented library it has seen, so one must not be unmapped under it.
  // Loading it again under any of its hard-linked names finds this same library. The folder is
  // on a memory file system where the machine has one that lets code be mapped from it.
  for (bool inMemory : {true, false}) {
    g_dir = fuzz::OwnFolder("fuzz_plugins", inMemory);
    bool loaded = true;
    for (const char* f : kFixtures) {
      std::string path = g_dir + "/" + f;
      fs::copy_file(std::string(FP_BINARY_DIR "/test_plugins/") + f, path, fs::copy_options::overwrite_existing);
      if (!dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
        if (f != kFixtures[0] || !inMemory) std::abort();
        loaded = false;
        break;
      }
    }
    if (loaded) break;
  }
  // The folder each input works in, made once: an input removes what it made.
  g_work = g_dir + "/work";
  fs::create_directories(g_work);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each input starts in an empty folder.
  std::error_code ec;
  if (chdir(g_work.c_str()) != 0) std::abort();
  size_t at = 0;
  for (int steps = 0; at < size && steps < 32; steps++) {
    uint8_t op = data[at++];
    std::string name;
    switch (op % 6) {
      case 0:
      case 1: {
        const char* fixture = kFixtures[(op >> 3) % 8];
        name = NameFrom(data, &at, size, (op & 4) ? ".DLR" : ".dlr");
        // A hard link, so every name of a fixture is the one file the loader already knows:
        // libraries without the entry point stay loaded, and copies would pile up.
        Replace(name);
        fs::create_hard_link(g_dir + "/" + fixture, name, ec);
        break;
      }
      case 2: {
        name = NameFrom(data, &at, size, ".DLR");
        size_t length = at < size ? data[at++] : 0;
        if (length > size - at) length = size - at;
        Replace(name);
        if (FILE* f = std::fopen(name.c_str(), "wb")) {
          std::fwrite(data + at, 1, length, f);
          std::fclose(f);
        }
        at += length;
        break;
      }
      case 3:
        name = NameFrom(data, &at, size, ".DLR");
        Replace(name);
        if (op & 8)
          mkfifo(name.c_str(), 0600);
        else
          fs::create_directory(name, ec);
        break;
      case 4: {
        unsigned long r = LoadDLRs();
        if (r != 0 && r != 13) std::abort();
        CheckTable();
        continue;
      }
      default:
        FreeAllDLR();
        continue;
    }
    DLRFunction_t* functions = reinterpret_cast<DLRFunction_t*>(&name);
    long count = -5;
    uint32_t before = DLRCount;
    unsigned long r = LoadDLR(name.c_str(), &functions, &count);
    if (r != 0 && r != 13 && r != 14 && r != 15) std::abort();
    if (r != 0 && (functions || count || DLRCount != before)) std::abort();
    if (r == 0 && (DLRCount != before + 1 || DLRTable[before].Functions != functions ||
                   DLRTable[before].FunctionCount != count))
      std::abort();
    CheckTable();
  }
  FreeAllDLR();
  for (const std::string& name : g_made) fs::remove(name, ec);
  g_made.clear();
  if (!fs::is_empty(g_work, ec) || ec) std::abort();  // a name made but not noted
  if (chdir(g_start.c_str()) != 0) std::abort();
  return 0;
}
