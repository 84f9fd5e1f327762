// The studio page's side of the library, built to WebAssembly: loads descriptions from the
// module's in-memory file system, draws frames, says why a description did not load and where
// reading stopped, and hands the page what it shows (RGBA pixels, the height field, the palette).
// The page writes the description and its picture into the current folder before it loads.
#include <fluxpaint/animated_texture.h>
#include <fluxpaint/pal_texture.h>
#include <fluxpaint/water_texture.h>
#include <platform/system.h>
#include <platform/utility.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "studio_module.h"

#if defined(__EMSCRIPTEN__)
#include <emscripten.h>
#define STUDIO_EXPORT extern "C" EMSCRIPTEN_KEEPALIVE
#else
#define STUDIO_EXPORT extern "C"
#endif

namespace {

struct Studio {
  // The texture on show and the one the next load goes into: a load that fails leaves the
  // texture on show running.
  AnimatedTexture slots[2];
  int live = 0;
  int32_t format = 565;
  uint32_t frame = 0;
  std::vector<uint16_t> pixels;
  std::vector<uint32_t> rgba;
  int32_t scrollX = 0, scrollY = 0;  // a water texture's scroll when the last frame was drawn
  uint32_t colours[65536];       // 16-bit pixel to RGBA, for the current format
  int32_t palInfo[8];
  std::string reason;
  std::string pictures = "the current folder";  // where the page took the pictures from, for reasons
  long stopped = -1;
  std::string text;
};

Studio studio;

AnimatedTexture& Live() { return studio.slots[studio.live]; }

bool SameNoCase(const char* a, const char* b) {
  for (; *a && *b; a++, b++) {
    int x = *a >= 'a' && *a <= 'z' ? *a - 32 : *a, y = *b >= 'a' && *b <= 'z' ? *b - 32 : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

bool PowerOfTwo(long v, long max) { return v >= 1 && v <= max && (v & (v - 1)) == 0; }

// 5-bit and 6-bit channels widened to 8 bits by repeating their top bits, so white stays white.
void BuildColours(int32_t format) {
  for (uint32_t p = 0; p < 65536; p++) {
    uint32_t r, g, b;
    if (format == 555) {
      r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
      g = (g << 3) | (g >> 2);
    } else {
      r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
      g = (g << 2) | (g >> 4);
    }
    r = (r << 3) | (r >> 2);
    b = (b << 3) | (b >> 2);
    // Canvas image data is R, G, B, A in memory; WebAssembly is little-endian.
    studio.colours[p] = 0xFF000000u | (b << 16) | (g << 8) | r;
  }
}

// Runs the effect's loader on the description, positioned behind the type word, only to learn
// where it stops reading; the library's shared random sequence is left as it was.
long WhereLoaderStops(const char* path, bool water) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return -1;
  char word[256];
  long pos = -1;
  if (ReadWord(f, word) && ReadWord(f, word) && ReadWord(f, word)) {
    uint32_t random = RandomState;
    long w = 0, h = 0, s = 0;
    if (water) {
      WaterTexture t{};
      t.Load(f, &w, &h, &s, 16, studio.format);
      pos = std::ftell(f);
      t.Free();
    } else {
      PalTexture t{};
      t.Load(f, &w, &h, &s, 16, studio.format);
      pos = std::ftell(f);
      t.Free();
    }
    RandomState = random;
  }
  std::fclose(f);
  return pos;
}

// The picture a water description names, with its PCX ending, or "" for other descriptions.
std::string PictureOf(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return "";
  char word[256] = "", type[256] = "", name[256] = "";
  bool named = ReadWord(f, word) && ReadWord(f, word) && ReadWord(f, type) && SameNoCase(type, "WATER");
  // label speed label mode label width label height label scroll label scroll label NAME
  for (int i = 0; named && i < 13; i++) named = SkipWord(f);
  named = named && ReadWord(f, name);
  std::fclose(f);
  if (!named) return "";
  size_t n = std::strlen(name), k = n < 3 ? n : 3;
  const char* ext = "PCX";
  std::memcpy(name + n - k, ext + 3 - k, k);
  return name;
}

// Why a description did not load, in the words of `fluxpaint info`, and the byte offset where
// reading stopped (-1 when the file did not open).
void Diagnose(const char* path) {
  studio.stopped = -1;
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    studio.reason = std::string("cannot open: ") + std::strerror(errno);
    return;
  }
  char word[256] = "", second[256] = "", type[256] = "";
  bool header = ReadWord(f, word) && ReadWord(f, second) && std::strcmp(word, "[ATEXTURE") == 0 &&
                std::strcmp(second, "FILE]") == 0;
  if (!header) {
    studio.stopped = std::ftell(f);
    std::fclose(f);
    studio.reason = "not a texture description (it must begin with [ATEXTURE FILE])";
    return;
  }
  bool typed = ReadWord(f, type);
  studio.stopped = std::ftell(f);
  std::fclose(f);
  if (!typed) {
    studio.reason = "no type word after [ATEXTURE FILE]";
    return;
  }
  bool water = SameNoCase(type, "WATER");
  if (!water && !SameNoCase(type, "PAL") && !SameNoCase(type, "SKY")) {
    studio.reason = std::string("unknown type word \"") + type + "\" (expected WATER, PAL or SKY)";
    return;
  }
  studio.stopped = WhereLoaderStops(path, water);

  PT2D size;
  long depth = 0;
  if (!ATexGetDimension(path, &size, &depth)) {
    studio.reason = "the description ends before its size";
    return;
  }
  if (!PowerOfTwo(size.x, 256) || !PowerOfTwo(size.y, 32768)) {
    studio.reason = "size " + std::to_string(size.x) + "x" + std::to_string(size.y) +
                    " outside the format (width a power of two up to 256, height a power of two up to 32768)";
    return;
  }
  if (water) {
    std::string name = PictureOf(path);
    if (name.empty()) {
      studio.reason = "the description ends before its picture name";
      return;
    }
    FILE* picture = SysOpenFile(name.c_str(), SYS_OPEN_ANY_CASE);  // as the library opens it
    if (!picture) {
      studio.reason = errno == ENOENT ? "picture " + name + " missing from " + studio.pictures
                                      : "picture " + name + " in " + studio.pictures + " does not open: " +
                                            std::strerror(errno);
      return;
    }
    std::fclose(picture);
    unsigned char* decoded = nullptr;
    { ImageKQ image(KQString(name.c_str()), KQ_DEPTH_565, &decoded); }
    if (!decoded) {
      studio.reason = "picture " + name + " is not a PCX picture that can be read";
      return;
    }
    ::operator delete(decoded);
  }
  studio.reason =
      "the description ends early, holds no number where one is expected, or has a count larger than the file "
      "can hold (or memory ran out)";
}

}  // namespace

STUDIO_EXPORT int StudioInit(int format) {
  studio.format = format == 555 ? 555 : 565;
  InitAnimatedTextures(studio.format);
  BuildColours(studio.format);
  return 1;
}

STUDIO_EXPORT int StudioLoad(const char* path) {
  AnimatedTexture& next = studio.slots[1 - studio.live];
  next.Free();
  if (!next.Load(path, 16, studio.format)) {
    Diagnose(path);
    return 0;
  }
  Live().Free();
  studio.live = 1 - studio.live;
  studio.frame = 0;
  size_t n = static_cast<size_t>(next.GetWidth()) * static_cast<size_t>(next.GetHeight());
  studio.pixels.assign(n, 0);
  studio.rgba.assign(n, 0xFF000000u);
  studio.reason.clear();
  studio.stopped = -1;
  return 1;
}

STUDIO_EXPORT void StudioRestartRandom() { RandomState = 1; }

STUDIO_EXPORT void StudioPictureFolder(const char* name) { studio.pictures = name ? name : ""; }

STUDIO_EXPORT const char* StudioReason() { return studio.reason.c_str(); }
STUDIO_EXPORT long StudioStopped() { return studio.stopped; }

STUDIO_EXPORT const char* StudioPicture(const char* path) {
  studio.text = PictureOf(path);
  return studio.text.c_str();
}

STUDIO_EXPORT int StudioWidth() { return static_cast<int>(Live().GetWidth()); }
STUDIO_EXPORT int StudioHeight() { return static_cast<int>(Live().GetHeight()); }
STUDIO_EXPORT int StudioSpeed() { return static_cast<int>(Live().GetSpeed()); }
STUDIO_EXPORT int StudioType() { return static_cast<int>(Live().GetType()); }
STUDIO_EXPORT uint32_t StudioFrame() { return studio.frame; }

// One Draw into the frame buffer: the only work the page times.
STUDIO_EXPORT uint32_t StudioDraw() {
  AnimatedTexture& t = Live();
  if (studio.pixels.empty()) return studio.frame;
  if (t.GetType() == ATEX_WATER) {
    const WaterTexture* w = static_cast<const WaterTexture*>(t.GetChild());
    studio.scrollX = w->ScrollX;
    studio.scrollY = w->ScrollY;
  }
  t.Draw(studio.pixels.data());
  return ++studio.frame;
}

STUDIO_EXPORT const uint16_t* StudioPixels() { return studio.pixels.data(); }

STUDIO_EXPORT const char* StudioFrameHash() {
  uint64_t h = FrameHash(studio.pixels.data(), studio.pixels.size());
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  studio.text = text;
  return studio.text.c_str();
}

// The frame as RGBA; with `overlay` set, a water texture's heights are laid over it in red,
// placed where Draw put each cell's pixel (the scroll offset, one texel on in displacement mode).
STUDIO_EXPORT const uint32_t* StudioRgba(int overlay) {
  const size_t n = studio.pixels.size();
  for (size_t i = 0; i < n; i++) studio.rgba[i] = studio.colours[studio.pixels[i]];
  AnimatedTexture& t = Live();
  if (overlay && t.GetType() == ATEX_WATER && n > 0) {
    const WaterTexture* w = static_cast<const WaterTexture*>(t.GetChild());
    // Draw flips Swap after reading one field and writing the other: the field it read is
    // HeightB when Swap is now true.
    const uint8_t* field = w->Swap ? w->HeightB : w->HeightA;
    const uint32_t mask = static_cast<uint32_t>(n - 1);
    uint32_t rowShift = 0;
    while ((1u << rowShift) < static_cast<uint32_t>(w->Width)) rowShift++;
    uint32_t offset = static_cast<uint32_t>(studio.scrollX) -
                      (static_cast<uint32_t>(studio.scrollY) << rowShift) + (w->DisplaceMode ? 1u : 0u);
    for (uint32_t i = 0; i < n; i++) {
      uint32_t& c = studio.rgba[(offset + i) & mask];
      uint32_t hgt = field[i];
      uint32_t r = ((c & 0xFF) + hgt) >> 1, g = (((c >> 8) & 0xFF) * 3) >> 2, b = (((c >> 16) & 0xFF) * 3) >> 2;
      c = 0xFF000000u | (b << 16) | (g << 8) | (r > 255 ? 255 : r);
    }
  }
  return studio.rgba.data();
}

STUDIO_EXPORT const uint16_t* StudioPalette() {
  AnimatedTexture& t = Live();
  if (t.GetType() != ATEX_PAL) return nullptr;
  return static_cast<const PalTexture*>(t.GetChild())->Palette;
}

// For the palette strip: count and intensity of the rectangles, lines, walks and particles.
STUDIO_EXPORT const int32_t* StudioEmitters() {
  std::memset(studio.palInfo, 0, sizeof studio.palInfo);
  AnimatedTexture& t = Live();
  if (t.GetType() == ATEX_PAL) {
    const PalTexture* p = static_cast<const PalTexture*>(t.GetChild());
    int32_t values[8] = {p->RectCount,  p->RectIntensity,  p->LineCount,      p->LineIntensity,
                         p->WalkCount,  p->WalkIntensity,  p->ParticleGroups, p->ParticleIntensity};
    std::memcpy(studio.palInfo, values, sizeof values);
  }
  return studio.palInfo;
}
