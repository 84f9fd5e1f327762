// Palette descriptions as a host loads them: the input after its first byte is a whole file,
// header and type word included, loaded through AnimatedTexture::Load. The first byte picks the
// pixel format (bit 0: 5-5-5 or 5-6-5). What loads is drawn through AnimatedTexture::Draw, and a
// copy of its record is drawn alongside on the straightforward path while the texture takes the
// fastest one: frames and fields must agree byte for byte. The frame caps bound every accepted
// description's work, so nothing is skipped.
#include <fluxpaint/animated_texture.h>
#include <fluxpaint/pal_texture.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "folders.h"

namespace fs = std::filesystem;

namespace {

std::string g_path;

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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_path = fuzz::OwnFolder("fuzz_pal") + "/t.txt";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const long format = (data[0] & 1) ? 555 : 565;
  FILE* f = std::fopen(g_path.c_str(), "wb");
  if (!f) return 0;
  bool written = std::fwrite(data + 1, 1, size - 1, f) == size - 1;
  if (std::fclose(f) != 0 || !written) return 0;

  InitAnimatedTextures(format);
  AnimatedTexture tex;
  if (tex.Load(g_path.c_str(), 16, format) && tex.GetType() == ATEX_PAL) {
    PalTexture* t = static_cast<PalTexture*>(tex.GetChild());
    size_t n = static_cast<size_t>(t->Width) * t->Height;
    Clone reference(*t);
    std::vector<unsigned short> a(n), b(n);
    for (int frame = 0; frame < 2; frame++) {
      uint32_t state = RandomState;
      PalStamp(&reference.t);
      PalBlurShow(&reference.t, a.data(), PAL_PATH_REFERENCE);
      uint32_t after = RandomState;
      RandomState = state;
      tex.Draw(b.data());
      if (RandomState != after || a != b || std::memcmp(t->Plane, reference.t.Plane, n) != 0) std::abort();
    }
  }
  return 0;
}
