// The palette-texture loader over arbitrary bytes, read as the body that follows the type word.
// A record that loads is drawn for two frames on the straightforward path and on the fastest one,
// from the same state, and the two must agree byte for byte. Frames whose work the description
// makes huge (many texels or points) are skipped, so each input stays fast.
#include <fluxpaint/animated_texture.h>
#include <fluxpaint/pal_texture.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Points the emitters and particles stamp per frame, saturating at `limit`.
int64_t FrameWork(const PalTexture& t, int64_t limit) {
  auto points = [](int32_t count, int32_t rate) {
    return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(count) * static_cast<uint32_t>(rate)) / 100);
  };
  int64_t work = t.ParticleGroups > 0 ? 10 * static_cast<int64_t>(t.ParticleGroups) : 0;
  for (int32_t i = 0; i < t.RectCount && work < limit; i++)
    work += points(t.Rects[i].EmitCount, t.RectRate) > 0 ? points(t.Rects[i].EmitCount, t.RectRate) : 0;
  for (int32_t i = 0; i < t.LineCount && work < limit; i++)
    work += points(t.Lines[i].EmitCount, t.LineRate) > 0 ? points(t.Lines[i].EmitCount, t.LineRate) : 0;
  for (int32_t i = 0; i < t.WalkCount && work < limit; i++) work += t.Walks[i].Steps > 0 ? t.Walks[i].Steps : 0;
  return work;
}

// A copy of the record with buffers of its own.
struct Clone {
  PalTexture t{};
  std::vector<uint8_t> plane, next;
  std::vector<Particle> particles;
  explicit Clone(const PalTexture& source) {
    t = source;
    size_t n = static_cast<size_t>(source.Width) * source.Height;
    plane.assign(source.Plane, source.Plane + n);
    next.assign(source.NextPlane, source.NextPlane + n);
    t.Plane = plane.data();
    t.NextPlane = next.data();
    if (source.Particles) {
      particles.assign(source.Particles, source.Particles + 10 * source.ParticleGroups);
      t.Particles = particles.data();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = InitAnimatedTextures(565) == 1;
  (void)ready;
  if (size == 0) return 0;
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!file) return 0;
  PalTexture t{};
  long width = 0, height = 0, speed = 0;
  unsigned char loaded = t.Load(file, &width, &height, &speed, 16, 565);
  std::fclose(file);
  if (loaded == 1) {
    size_t n = static_cast<size_t>(t.Width) * t.Height;
    if (n <= (1u << 16) && FrameWork(t, 1 << 16) < (1 << 16)) {
      Clone fast(t);
      std::vector<unsigned short> a(n), b(n);
      for (int frame = 0; frame < 2; frame++) {
        uint32_t state = RandomState;
        PalStamp(&t);
        PalBlurShow(&t, a.data(), PAL_PATH_REFERENCE);
        RandomState = state;
        PalStamp(&fast.t);
        PalBlurShow(&fast.t, b.data(), PalBestPath());
        if (a != b || std::memcmp(t.Plane, fast.t.Plane, n) != 0) std::abort();
      }
    }
  }
  t.Free();
  return 0;
}
