// Feeds arbitrary bytes to AnimatedTexture::Load as a texture description, whatever its type
// word, and draws a few frames of whatever loads: the frame caps bound every accepted
// description's work, so nothing is skipped. Bytes after the first NUL are written as the picture
// a WATER description names (its seventeenth word, with the PCX rule applied), so the fuzzer
// reaches the PCX decoder and the source lists too. ATexGetDimension reads the same file first.
//
// Pictures are opened from the current directory, so each input is loaded with a private folder
// current and the start folder restored afterwards: relative corpus paths and -fork keep working.
#include <fluxpaint/animated_texture.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "folders.h"

namespace fs = std::filesystem;

static std::string g_start, g_dir;

static bool WriteFile(const std::string& name, const uint8_t* data, size_t size) {
  FILE* f = std::fopen((g_dir + "/" + name).c_str(), "wb");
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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_start = fs::current_path().string();
  g_dir = fuzz::OwnFolder("fuzz_texture");
  InitAnimatedTextures(565);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  size_t textSize = nul ? static_cast<size_t>(nul - data) : size;
  if (!WriteFile("t.txt", data, textSize)) return 0;
  std::string picture = PictureName(data, textSize);
  if (nul && !picture.empty() && picture != "t.txt") WriteFile(picture, nul + 1, size - textSize - 1);

  if (chdir(g_dir.c_str()) != 0) std::abort();
  PT2D size2{};
  long depth = 0;
  if (ATexGetDimension("t.txt", &size2, &depth) && depth != 16) std::abort();
  for (long format : {565L, 555L}) {
    AnimatedTexture tex;
    if (!tex.Load("t.txt", 16, format)) continue;
    std::vector<uint16_t> frame(static_cast<size_t>(tex.GetWidth()) * static_cast<size_t>(tex.GetHeight()));
    for (int i = 0; i < 2; i++) tex.Draw(frame.data());
  }
  if (!picture.empty() && picture != "t.txt") std::remove(picture.c_str());
  if (chdir(g_start.c_str()) != 0) std::abort();
  return 0;
}
