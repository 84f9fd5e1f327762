// The studio page's side of the library, built to WebAssembly: loads descriptions from the
// module's in-memory file system, draws frames, says why a description did not load and where
// reading stopped, and hands the page what it shows (RGBA pixels, the height field, the palette).
// The page writes the description and its picture into the current folder before it loads.
#include <fluxpaint/animated_texture.h>
#include <fluxpaint/pal_texture.h>
#include <fluxpaint/water_texture.h>
#include <platform/system.h>
#include <platform/utility.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "studio_module.h"
#include "texture_diagnosis.h"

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
  int line = -1, column = -1;  // where reading stopped, from 1
  std::string text;
};

Studio studio;

AnimatedTexture& Live() { return studio.slots[studio.live]; }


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

// Why a description did not load, in the words of `fluxpaint info`, and where reading stopped,
// as a byte offset and as line and column of the description (-1 when the file did not open).
// The diagnosis runs the effect's loader, so the library's shared random sequence is kept.
void Diagnose(const char* path) {
  uint32_t random = RandomState;
  TextureStop stop = DiagnoseTexture(path, studio.format, studio.pictures, false);
  RandomState = random;
  studio.reason = stop.reason;
  studio.stopped = stop.offset;
  studio.line = studio.column = -1;
  std::string text;
  FILE* f = stop.offset >= 0 ? std::fopen(path, "rb") : nullptr;
  if (f) {
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
    std::fclose(f);
    TextPlace place = PlaceInText(text, stop.offset);
    studio.line = place.line;
    studio.column = place.column;
  }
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
  studio.line = studio.column = -1;
  return 1;
}

STUDIO_EXPORT void StudioRestartRandom() { RandomState = 1; }

STUDIO_EXPORT void StudioPictureFolder(const char* name) { studio.pictures = name ? name : ""; }

STUDIO_EXPORT const char* StudioReason() { return studio.reason.c_str(); }
STUDIO_EXPORT long StudioStopped() { return studio.stopped; }
STUDIO_EXPORT int StudioStoppedLine() { return studio.line; }
STUDIO_EXPORT int StudioStoppedColumn() { return studio.column; }

STUDIO_EXPORT const char* StudioPicture(const char* path) {
  studio.text = TexturePictureName(path);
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
  uint64_t h = Fnv1a64Pixels(studio.pixels.data(), studio.pixels.size());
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
