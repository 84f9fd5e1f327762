// Feeds arbitrary bytes to the PCX decoder through a file, in both pixel layouts.
#include <platform/utility.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "folders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::OwnFolder("fuzz_pcx") + "/picture.pcx";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return 0;
  for (kq_img_depth depth : {KQ_DEPTH_555, KQ_DEPTH_565}) {
    unsigned char* pixels = nullptr;
    ImageKQ img(KQString(path.c_str()), depth, &pixels);
    if (pixels) {
      // Reads every pixel, so the sanitizer checks the buffer is as large as claimed; a 5-5-5
      // pixel never sets the top bit.
      const uint16_t* px = reinterpret_cast<const uint16_t*>(pixels);
      uint32_t seen = 0;
      for (size_t i = 0, n = static_cast<size_t>(img.Width) * static_cast<size_t>(img.Height); i < n; i++) seen |= px[i];
      if (img.Width <= 0 || img.Height <= 0 || (depth == KQ_DEPTH_555 && (seen & 0x8000))) __builtin_trap();
      ::operator delete(pixels);
    } else if (img.Width != 0 || img.Height != 0) {
      __builtin_trap();
    }
  }
  std::remove(path.c_str());
  return 0;
}
