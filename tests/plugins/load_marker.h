// Each test plug-in appends its letter to loads.txt in the current directory when it is loaded,
// so a test can tell which files were loaded at all, entered or not.
#pragma once
#include <cstdio>

struct LoadMarker {
  explicit LoadMarker(char letter) {
    if (FILE* f = std::fopen("loads.txt", "ab")) {
      std::fputc(letter, f);
      std::fclose(f);
    }
  }
};
