// The water drawing paths against the straightforward form. The input gives the size (powers of
// two up to 256 wide, 2^14 cells in all), the mode, the scroll steps, the sources and the starting height fields;
// each path that this processor runs draws the same frames as the reference, from the same
// random state, and must leave the same pixels, fields and scroll positions.
#include <fluxpaint/animated_texture.h>
#include <fluxpaint/water_texture.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fluxpaint/test_water_record.h"

using support::WaterRecord;

namespace {

struct Input {
  const uint8_t* data;
  size_t size, at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  int16_t Short() { return static_cast<int16_t>(Byte() | Byte() << 8); }
};

void Build(WaterRecord& r, Input in) {
  in.at = 3;  // past the size and mode bytes
  r.w.PointShape = in.Byte() % 4;
  r.w.PointFrequency = in.Short();
  r.w.PointAmplitude = in.Short();
  r.w.FigureSize = in.Byte() % 70 - 5;
  r.w.FigureFrequency = in.Short();
  r.w.FigureAmplitude = in.Short();
  r.w.DropShape = in.Byte() % 4;
  r.w.DropCount = in.Byte() % 8;
  r.w.DropHeight = in.Byte();
  r.w.ScrollStepX = static_cast<int8_t>(in.Byte());
  r.w.ScrollStepY = static_cast<int8_t>(in.Byte());
  int points = in.Byte() % 8, figures = in.Byte() % 8;
  for (int i = 0; i < points; i++) r.AddPoint(in.Short(), in.Short());
  for (int i = 0; i < figures; i++) r.AddFigure(in.Short(), in.Short(), in.Byte() % 6);
  // The rest of the input, repeated, seeds both fields.
  size_t rest = in.size > in.at ? in.size - in.at : 0;
  for (size_t i = 0; i < r.a.size(); i++) {
    r.a[i] = rest ? in.data[in.at + i % rest] : 0;
    r.b[i] = rest ? static_cast<uint8_t>(in.data[in.at + (i * 7 + 3) % rest] * 3) : 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = InitAnimatedTextures(565) == 1;
  (void)ready;
  if (size < 3) return 0;
  // Up to 2^14 cells, so each input stays quick: every width, and heights to match.
  const int width = 1 << (data[0] % 9);
  int height = 1 << (data[1] % 9);
  while (width * height > (1 << 14)) height >>= 1;
  const bool displace = data[2] & 1;
  const int frames = 1 + (data[2] >> 1) % 3;
  Input in{data, size};
  // The reference draws once per input; each path is held to the state it left after each frame.
  struct State {
    std::vector<uint16_t> frame;
    std::vector<uint8_t> a, b;
    int32_t scrollX, scrollY;
    bool swap;
  };
  std::vector<State> expected;
  {
    WaterRecord reference(width, height, displace);
    Build(reference, in);
    for (int frame = 0; frame < frames; frame++) {
      RandomState = 77u + frame;
      reference.Draw(WATER_PATH_REFERENCE);
      expected.push_back({reference.frame, reference.a, reference.b, reference.w.ScrollX, reference.w.ScrollY,
                          reference.w.Swap});
    }
  }
  for (int path = 1; path < WATER_PATH_COUNT; path++) {
    if (!WaterPathAvailable(path)) continue;
    WaterRecord fast(width, height, displace);
    Build(fast, in);
    for (int frame = 0; frame < frames; frame++) {
      RandomState = 77u + frame;
      fast.Draw(path);
      const State& e = expected[static_cast<size_t>(frame)];
      if (fast.frame != e.frame || fast.a != e.a || fast.b != e.b || fast.w.ScrollX != e.scrollX ||
          fast.w.ScrollY != e.scrollY || fast.w.Swap != e.swap)
        std::abort();
    }
  }
  return 0;
}
