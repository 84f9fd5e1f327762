// Feeds arbitrary bytes to AnimatedTexture::Load as a texture description, whatever its type
// word, and draws a few frames of what loads. Bytes after the first NUL are written as the
// picture a WATER description names (its seventeenth word, with the PCX rule applied), so the
// fuzzer reaches the PCX decoder and the source lists too.
#include <fluxpaint/animated_texture.h>
#include <fluxpaint/water_texture.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

static bool WriteFile(const char* name, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(name, "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// The picture file a WATER body names: header, type word and 13 body words come first.
static std::string PictureName(const uint8_t* data, size_t size) {
  std::string word;
  int count = 0;
  for (size_t i = 0; i <= size; i++) {
    bool space = i == size || data[i] == ' ' || (data[i] >= '\t' && data[i] <= '\r');
    if (!space) {
      word += static_cast<char>(data[i]);
      continue;
    }
    if (word.empty()) continue;
    if (++count == 17) break;
    word.clear();
  }
  if (count != 17 || word.size() > 255) return "";
  size_t k = word.size() < 3 ? word.size() : 3;
  word.replace(word.size() - k, k, std::string("PCX").substr(3 - k));
  // Only a plain name inside the fuzzing folder.
  if (word.find('/') != std::string::npos || word == "." || word == "..") return "";
  return word;
}

// Bounds the work of one input: drawing cost grows with the area and the per-frame counts.
// Palette textures are loaded here but drawn by fuzz_pal, which bounds their per-frame points.
static bool CheapToDraw(AnimatedTexture& tex) {
  if (tex.GetWidth() * tex.GetHeight() > 4096) return false;
  if (tex.GetType() != ATEX_WATER) return false;
  const WaterTexture* w = static_cast<const WaterTexture*>(tex.GetChild());
  return w->DropCount <= 4096 && w->PointCount <= 4096 && w->FigureCount <= 16;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A private folder as the current directory: picture names are opened relative to it.
  char dir[] = "/tmp/fuzz_texture_XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) std::abort();
  InitAnimatedTextures(565);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  size_t textSize = nul ? static_cast<size_t>(nul - data) : size;
  if (!WriteFile("t.txt", data, textSize)) return 0;
  std::string picture = PictureName(data, textSize);
  if (nul && !picture.empty() && picture != "t.txt") WriteFile(picture.c_str(), nul + 1, size - textSize - 1);

  for (long format : {565L, 555L}) {
    AnimatedTexture tex;
    if (tex.Load("t.txt", 16, format) && CheapToDraw(tex)) {
      std::vector<uint16_t> frame(static_cast<size_t>(tex.GetWidth()) * static_cast<size_t>(tex.GetHeight()));
      for (int i = 0; i < 3; i++) tex.Draw(frame.data());
    }
  }
  if (!picture.empty() && picture != "t.txt") std::remove(picture.c_str());
  return 0;
}
