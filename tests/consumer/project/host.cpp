// Loads the plug-ins of the current directory and lists the functions of Hello.DLR.
#include <fluxpaint/animated_texture.h>
#include <stagewire/plugins.h>

#include <cstdio>

int main() {
  InitAnimatedTextures(565);
  std::printf("LoadDLRs: %lu\n", LoadDLRs());

  // LoadDLRs keeps the records to itself; loading the file once more hands them out.
  DLRFunction_t* functions = nullptr;
  long count = 0;
  if (unsigned long r = LoadDLR("Hello.DLR", &functions, &count)) {
    std::fprintf(stderr, "host: Hello.DLR: LoadDLR failed with %lu\n", r);
    return 1;
  }
  std::printf("Hello: %ld functions\n", count);
  for (long i = 0; i < count; i++) {
    const DLRFunction_t& f = functions[i];
    std::printf("  %s(", f.Name.Text);
    for (int j = 0; j < f.ParamCount; j++)
      std::printf("%s%s:%d", j ? ", " : "", f.ParamNames[j].Text, static_cast<int>(f.ParamTypes[j]));
    std::printf(")\n");
  }

  KQString who("consumer");
  void* values[1] = {&who};
  functions[0].Callback(values, nullptr, nullptr, 0);
  FreeAllDLR();
  return 0;
}
