// LoadScript over arbitrary bytes, with the example plug-ins loaded and one more library whose
// function has a parameter of every type code. The first byte picks the version. Whatever binds
// is run, saved, read back and saved again: both saves must agree, in memory and through
// SaveScriptFile and LoadScriptFile.
#include <stagewire/plugins.h>
#include <stagewire/script_files.h>
#include <stagewire/script_lines.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "folders.h"

using fuzz::StreamOver;

static DLRFunction_t g_functions[2];
static std::string g_file;  // a script file of this process's own

static void Quiet(void**, ScriptLine_t*, BASEOBJECT*, int32_t) {}

static std::string Saved(OBJECT* object, float version) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* file = open_memstream(&buffer, &size);
  if (!file) std::abort();
  SaveScript(object, file, version);
  std::fclose(file);
  std::string out(buffer, size);
  std::free(buffer);
  return out;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_file = fuzz::OwnFolder("fuzz_script") + "/lines.sct";
  // Say prints for every line it runs; libFuzzer reports on stderr.
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  std::error_code ec;
  std::filesystem::path here = std::filesystem::current_path(ec);
  std::filesystem::current_path(std::filesystem::path(FP_BINARY_DIR) / "examples" / "plugins", ec);
  if (!ec) LoadDLRs();
  std::filesystem::current_path(here, ec);

  // "Every": one parameter of each code 0..22, then one unknown code; "Pair": two 4-byte words.
  DLRFunction_t& every = g_functions[0];
  every.Name = "Every";
  for (int i = 0; i <= 23; i++) {
    every.ParamNames[i] = "p";
    every.ParamTypes[i] = i == 23 ? 77 : i;
  }
  every.ParamCount = 24;
  every.Callback = Quiet;
  DLRFunction_t& pair = g_functions[1];
  pair.Name = "Pair";
  pair.ParamTypes[0] = PARAM_WORD2;
  pair.ParamTypes[1] = PARAM_WORD6;
  pair.ParamCount = 2;
  pair.Callback = Quiet;
  DLRLibrary_t& lib = DLRTable[DLRCount++];
  lib.FunctionCount = 2;
  lib.Module = nullptr;
  lib.Functions = g_functions;
  std::strcpy(lib.Name, "Fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const float versions[] = {1.0f, 1.1f, 1.2f, 10.0f};
  float version = versions[data[0] & 3];
  FILE* file = StreamOver(data + 1, size - 1);

  OBJECT object;
  LoadScript(&object, file, version);
  std::fclose(file);
  for (int i = 0; i < 3; i++) ScriptBrain(&object);

  if (object.ScriptTable) {
    std::string first = Saved(&object, version);
    FILE* again = StreamOver(first.data(), first.size());
    OBJECT copy;
    bool lines = LoadScript(&copy, again, version) == 0;
    std::fclose(again);
    // A block of no lines does not load; any other must give the same block back.
    if (lines != (first != std::string(4, '\0'))) std::abort();
    if (lines && Saved(&copy, version) != first) std::abort();
    EndScriptTable(&copy);

    // The same through files, as script files are stored (version 10.0).
    std::string stored = Saved(&object, 10.0f);
    if (SaveScriptFile(&object, g_file.data()) != 0) std::abort();
    OBJECT fromFile;
    if (LoadScriptFile(&fromFile, g_file.data()) != 0) std::abort();
    if ((fromFile.ScriptTable != nullptr) != (stored != std::string(4, '\0'))) std::abort();
    if (fromFile.ScriptTable && Saved(&fromFile, 10.0f) != stored) std::abort();
    EndScriptTable(&fromFile);
  }
  EndScriptTable(&object);
  return 0;
}
