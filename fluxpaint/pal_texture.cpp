#include <fluxpaint/pal_texture.h>

#include <fluxpaint/animated_texture.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// Frames must not depend on whether the target fuses multiply-adds (GCC fuses none in ISO mode).
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define PAL_X86 1
#define PAL_SSE2 1
#include <immintrin.h>
#elif defined(__EMSCRIPTEN__) && defined(__SSE2__)
// WebAssembly SIMD through emscripten's SSE2 intrinsics. There is no cpuid to ask, so the path is
// fixed when compiling.
#define PAL_X86 0
#define PAL_SSE2 1
#include <emmintrin.h>
#else
#define PAL_X86 0
#define PAL_SSE2 0
#endif

// ---- Loading ----

// Per texel of the field, so that the same density loads at every size; the minimums keep
// every small field's caps at a 256 x 256 field's.
static int64_t PerTexelCap(int32_t width, int32_t height, int64_t perTexel, int64_t least) {
  const int64_t cap = perTexel * width * height;
  return cap > least ? cap : least;
}

int64_t PalFrameStampCap(int32_t width, int32_t height) {
  return PerTexelCap(width, height, PAL_FRAME_STAMPS_PER_TEXEL, PAL_MIN_FRAME_STAMPS);
}

int64_t PalParticleCap(int32_t width, int32_t height) {
  return PerTexelCap(width, height, PAL_PARTICLES_PER_TEXEL, PAL_MIN_PARTICLES);
}

static bool IsPowerOfTwoUpTo(int32_t v, int32_t limit) { return v >= 1 && v <= limit && (v & (v - 1)) == 0; }

static int32_t ParticleCount(int32_t groups) { return groups > 0 ? groups * 10 : 0; }

// A 5-5-5 pixel as the palette holds it under the pixel format in force.
static uint16_t ConvertPixel(int32_t value, int32_t pixelFormat) {
  uint32_t v = static_cast<uint32_t>(value);
  if (pixelFormat == 555) return static_cast<uint16_t>(v);
  return static_cast<uint16_t>(((v >> 10) << 11) | (((v >> 5) & 31) << 6) | (v & 31));
}

// Whether `count` records of `items` separated values can still follow in the stream: each value
// takes at least two bytes, its "=" and one digit. A stream whose length cannot be measured (a
// pipe) is held to what a description of a few megabytes could hold.
static bool RecordsFit(FILE* file, int32_t count, int32_t items) {
  long left = StreamBytesLeft(file);
  int64_t remaining = left >= 0 ? left : 1 << 22;
  return static_cast<int64_t>(count) * items * 2 <= remaining;
}

template <class T>
static T* AllocRecords(int32_t count) {
  return static_cast<T*>(std::calloc(static_cast<size_t>(count), sizeof(T)));
}

// Reads `n` separated values of one record.
static bool ReadRecord(FILE* file, char buffer[256], int32_t* values, int n) {
  for (int i = 0; i < n; i++)
    if (!ReadSeparatedInt(file, buffer, &values[i])) return false;
  return true;
}

static int16_t Low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

static int32_t EmitPoints(int32_t emitCount, int32_t rate);

// Texels the emitters stamp in one frame, as PalStamp counts them (an empty rectangle stamps
// nothing), summed in 64 bits so that nothing wraps.
static bool WithinFrameCaps(const PalTexture& t) {
  const int64_t cap = PalFrameStampCap(t.Width, t.Height);
  int64_t stamps = 0;
  for (int32_t i = 0; i < t.RectCount && stamps <= cap; i++) {
    const RectEmitter& e = t.Rects[i];
    if (e.Y2 == e.Y1 || e.X2 == e.X1) continue;
    int32_t n = EmitPoints(e.EmitCount, t.RectRate);
    stamps += n > 0 ? n : 0;
  }
  for (int32_t i = 0; i < t.LineCount && stamps <= cap; i++) {
    int32_t n = EmitPoints(t.Lines[i].EmitCount, t.LineRate);
    stamps += n > 0 ? n : 0;
  }
  for (int32_t i = 0; i < t.WalkCount && stamps <= cap; i++) stamps += t.Walks[i].Steps > 0 ? t.Walks[i].Steps : 0;
  return stamps <= cap;
}

// Both planes live in one zeroed block, each on a 64-byte boundary, NextPlane half a page past
// the end of Plane. The AVX-512 kernel stores NextPlane and the carry stores Plane 64 bytes at a
// time: a store that straddles two cache lines made the whole blur-and-show stage up to 1.4 times
// slower, which is what two separate allocations gave wherever the allocator put them. The half
// page keeps a block's store into NextPlane from sharing its low 12 address bits with the loads
// of the blocks just after it from Plane, which the processor takes for a dependency.
//
// The record's Plane and NextPlane are public, and a host may put planes of its own there. Each
// block is therefore kept in a list beside the texture it was made for, with the two pointers it
// gave: Free releases the block as one only for pointers that are still the block's, and
// releases a pointer a host put in its place as the record describes it, on its own.
static const size_t kPlaneAlign = 64;
static const size_t kPlaneStagger = 2048;

namespace {
struct PlaneBlock {
  const PalTexture* owner;
  uint8_t* plane;
  uint8_t* next;
  void* raw;
  PlaneBlock* link;
};
PlaneBlock* planeBlocks = nullptr;
}  // namespace

static bool AllocPlanes(PalTexture* t, size_t texels) {
  // texels is at most 256 x 32768, so none of the sums below can wrap.
  const size_t span = (texels + kPlaneAlign - 1) & ~(kPlaneAlign - 1);
  PlaneBlock* b = static_cast<PlaneBlock*>(std::malloc(sizeof(PlaneBlock)));
  uint8_t* raw = static_cast<uint8_t*>(std::calloc(kPlaneAlign + span + kPlaneStagger + texels, 1));
  if (!b || !raw) {
    std::free(b);
    std::free(raw);
    return false;
  }
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  b->owner = t;
  b->raw = raw;
  b->plane = raw + (kPlaneAlign - start % kPlaneAlign) % kPlaneAlign;
  b->next = b->plane + span + kPlaneStagger;
  b->link = planeBlocks;
  planeBlocks = b;
  t->Plane = b->plane;
  t->NextPlane = b->next;
  return true;
}

// The block made for this texture, or else (for a copy, which shares its source's planes) the
// block that gave either of its pointers; null when none did.
static PlaneBlock** FindPlanes(const PalTexture* t) {
  for (PlaneBlock** b = &planeBlocks; *b; b = &(*b)->link)
    if ((*b)->owner == t) return b;
  for (PlaneBlock** b = &planeBlocks; *b; b = &(*b)->link)
    if ((*b)->plane == t->Plane || (*b)->next == t->NextPlane) return b;
  return nullptr;
}

static void FreePlanes(PalTexture* t) {
  PlaneBlock** found = FindPlanes(t);
  PlaneBlock* b = found ? *found : nullptr;
  if (!b || t->Plane != b->plane) std::free(t->Plane);
  if (!b || t->NextPlane != b->next) std::free(t->NextPlane);
  if (b) {
    *found = b->link;
    std::free(b->raw);
    std::free(b);
  }
  t->Plane = nullptr;
  t->NextPlane = nullptr;
}

unsigned char PalTexture::Load(FILE* file, long* width, long* height, long* speed, long, long) {
  char buf[256];
  int32_t v = 0;
  // Rescales a value written for 256 texels to this texture's width.
  auto scaled = [&](int32_t value) {
    long l = value;
    CorrectValue(&l, Width);
    return static_cast<int32_t>(l);
  };

  if (!ReadLabeledInt(file, buf, &v)) return 0;
  *speed = static_cast<int32_t>(99u - static_cast<uint32_t>(v));
  if (!ReadLabeledInt(file, buf, &Width)) return 0;
  *width = Width;
  if (!ReadLabeledInt(file, buf, &Height)) return 0;
  *height = Height;
  // Rows are stepped by shifts, indices wrapped by a mask, the sizes held in 16 bits, and the
  // rescaling divides by 256 / Width.
  if (!IsPowerOfTwoUpTo(Width, 256) || !IsPowerOfTwoUpTo(Height, 32768)) return 0;

  if (!ReadLabeledInt(file, buf, &v)) return 0;
  DriftX = scaled(v);
  if (!ReadLabeledInt(file, buf, &v)) return 0;
  DriftY = scaled(v);
  if (!ReadLabeledInt(file, buf, &Decay)) return 0;
  if (!SkipWord(file) || !SkipWord(file)) return 0;
  for (int i = 0; i < 256; i++) {
    if (!ReadInt(file, &v)) return 0;
    Palette[i] = ConvertPixel(v, PixelFormat);
  }

  int32_t r[6];
  if (!ReadLabeledInt(file, buf, &v)) return 0;
  RectRate = scaled(v);
  if (!ReadLabeledInt(file, buf, &RectIntensity) || !ReadLabeledInt(file, buf, &RectCount)) return 0;
  if (RectCount > 0) {
    if (!RecordsFit(file, RectCount, 5) || !(Rects = AllocRecords<RectEmitter>(RectCount))) return 0;
    for (int32_t i = 0; i < RectCount; i++) {
      if (!ReadRecord(file, buf, r, 5)) return 0;
      Rects[i] =
          RectEmitter{Low16(scaled(r[0])), Low16(scaled(r[1])), Low16(scaled(r[2])), Low16(scaled(r[3])), scaled(r[4])};
    }
  }

  if (!ReadLabeledInt(file, buf, &v)) return 0;
  LineRate = scaled(v);
  if (!ReadLabeledInt(file, buf, &LineIntensity) || !ReadLabeledInt(file, buf, &LineCount)) return 0;
  if (LineCount > 0) {
    if (!RecordsFit(file, LineCount, 5) || !(Lines = AllocRecords<LineEmitter>(LineCount))) return 0;
    for (int32_t i = 0; i < LineCount; i++) {
      if (!ReadRecord(file, buf, r, 5)) return 0;
      Lines[i] =
          LineEmitter{Low16(scaled(r[0])), Low16(scaled(r[1])), Low16(scaled(r[2])), Low16(scaled(r[3])), scaled(r[4])};
    }
  }

  if (!ReadLabeledInt(file, buf, &WalkJitter) || !ReadLabeledInt(file, buf, &WalkIntensity) ||
      !ReadLabeledInt(file, buf, &WalkCount))
    return 0;
  if (WalkCount > 0) {
    if (!RecordsFit(file, WalkCount, 6) || !(Walks = AllocRecords<WalkEmitter>(WalkCount))) return 0;
    for (int32_t i = 0; i < WalkCount; i++) {
      if (!ReadRecord(file, buf, r, 6)) return 0;
      Walks[i] = WalkEmitter{Low16(scaled(r[0])), Low16(scaled(r[1])), Low16(scaled(r[2])),
                             Low16(scaled(r[3])), scaled(r[4]),        r[5]};
    }
  }

  if (!ReadLabeledInt(file, buf, &v)) return 0;
  ParticleGroups = scaled(scaled(v));
  if (!ReadLabeledInt(file, buf, &ParticleIntensity)) return 0;
  if (!ReadLabeledInt(file, buf, &v)) return 0;
  ParticleStartX = Low16(scaled(v));
  if (!ReadLabeledInt(file, buf, &v)) return 0;
  ParticleStartY = Low16(scaled(v));
  if (!ReadWord(file, buf) || !ReadFloat(file, &ParticleAccelX)) return 0;
  CorrectValuef(&ParticleAccelX, Width);
  if (!ReadWord(file, buf) || !ReadFloat(file, &ParticleAccelY)) return 0;
  CorrectValuef(&ParticleAccelY, Width);

  // Checked before 10 x groups is formed; the cap is at most 2^27, so the product cannot overflow.
  if (ParticleGroups > PalParticleCap(Width, Height) / 10 || !WithinFrameCaps(*this)) return 0;
  if (ParticleGroups > 0 && !(Particles = AllocRecords<Particle>(ParticleCount(ParticleGroups)))) return 0;
  InitParticules();

  return AllocPlanes(this, static_cast<size_t>(Width) * static_cast<size_t>(Height)) ? 1 : 0;
}

void PalTexture::Free() {
  FreePlanes(this);
  std::free(Rects);
  Rects = nullptr;
  std::free(Lines);
  Lines = nullptr;
  std::free(Particles);
  Particles = nullptr;
  std::free(Walks);
  Walks = nullptr;
}

PalTexture& PalTexture::operator=(const PalTexture&) = default;

void PalTexture::WaitSeparator(FILE* file, unsigned char* buffer, unsigned char separator) {
  SkipToSeparator(file, buffer, separator);
}
void PalTexture::CorrectValue(long* value, long width) { RescaleValue(value, width); }
void PalTexture::CorrectValuef(float* value, long width) { RescaleValuef(value, width); }

void PalTexture::InitParticules() {
  if (!Particles) return;
  int32_t count = ParticleCount(ParticleGroups);
  for (int32_t i = 0; i < count; i++) {
    Particle& q = Particles[i];
    q.X = static_cast<float>(NextRandom() % 1000 - 500) * 0.01f + static_cast<float>(ParticleStartX);
    q.Y = static_cast<float>(NextRandom() % 1000 - 500) * 0.01f + static_cast<float>(ParticleStartY);
    q.VX = static_cast<float>(NextRandom() % 1000 - 500) * 0.02f;
    q.VY = static_cast<float>(NextRandom() % 1000 - 500) * 0.02f;
  }
}

// ---- Drawing ----

// The per-frame working values: W and H are the sizes' low 16 bits, every index is wrapped with
// Mask = W x H - 1, and a row number becomes an offset by shifting it by RowShift = log2(W).
// Inner counts the texels from W on whose neighbours a row up and a row down wrap neither way.
struct FrameValues {
  uint32_t W, H, N, Mask, Inner;
  int RowShift;
};

static FrameValues Frame(const PalTexture& t) {
  FrameValues f;
  f.W = static_cast<uint16_t>(t.Width);
  f.H = static_cast<uint16_t>(t.Height);
  f.N = f.W * f.H;
  f.Mask = f.N - 1;
  f.Inner = f.N > 2 * f.W ? f.N - 2 * f.W : 0;
  f.RowShift = 0;
  while ((2u << f.RowShift) <= f.W) f.RowShift++;
  return f;
}

// Truncation toward zero, defined for every value: NaN and anything outside the 32-bit range give
// INT32_MIN, as the processor's own conversion does (on x86 it is that conversion, one
// instruction where the range checks took four).
static int32_t TruncateToInt(float v) {
#if PAL_X86
  return _mm_cvttss_si32(_mm_set_ss(v));
#else
  if (!(v >= -2147483648.0f && v < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(v);
#endif
}

// The eight texels around p get v; p keeps its own.
static inline void StampRing(uint8_t* plane, const FrameValues& f, uint32_t p, uint8_t v) {
  plane[(p - f.W - 1) & f.Mask] = v;
  plane[(p - f.W) & f.Mask] = v;
  plane[(p - f.W + 1) & f.Mask] = v;
  plane[(p - 1) & f.Mask] = v;
  plane[(p + 1) & f.Mask] = v;
  plane[(p + f.W - 1) & f.Mask] = v;
  plane[(p + f.W) & f.Mask] = v;
  plane[(p + f.W + 1) & f.Mask] = v;
}

// p gets the centre value, then its four neighbours the arm value; where they coincide the
// later write stands.
static inline void StampPlus(uint8_t* plane, const FrameValues& f, uint32_t p, uint8_t centre, uint8_t arm) {
  // Most points lie off the first and last rows, where no neighbour needs the wrap.
  const uint32_t m = p & f.Mask;
  if (m - f.W < f.Inner) {
    uint8_t* c = plane + m;
    c[0] = centre;
    c[f.W] = arm;
    *(c - f.W) = arm;
    c[1] = arm;
    *(c - 1) = arm;
    return;
  }
  plane[m] = centre;
  plane[(p + f.W) & f.Mask] = arm;
  plane[(p - f.W) & f.Mask] = arm;
  plane[(p + 1) & f.Mask] = arm;
  plane[(p - 1) & f.Mask] = arm;
}

// Points an emitter stamps per frame: the 32-bit product wraps, the division truncates.
static int32_t EmitPoints(int32_t emitCount, int32_t rate) {
  return static_cast<int32_t>(static_cast<uint32_t>(emitCount) * static_cast<uint32_t>(rate)) / 100;
}

static uint32_t CellIndex(const FrameValues& f, int32_t x, int32_t y) {
  return (static_cast<uint32_t>(y) << f.RowShift) + static_cast<uint32_t>(x);
}

void PalStamp(PalTexture* t) {
  const FrameValues f = Frame(*t);
  uint8_t* plane = t->Plane;
  uint32_t random = RandomState;  // written back below, before anything else can draw

  for (int32_t i = 0; i < t->RectCount; i++) {
    const RectEmitter& e = t->Rects[i];
    int32_t rows = e.Y2 - e.Y1, cols = e.X2 - e.X1;
    // An empty extent would ask for a remainder by zero: the emitter is skipped whole and
    // draws no random numbers.
    if (rows == 0 || cols == 0) continue;
    uint32_t base = CellIndex(f, e.X1, e.Y1);
    uint8_t v = static_cast<uint8_t>(t->RectIntensity);
    for (int32_t n = EmitPoints(e.EmitCount, t->RectRate); n > 0; n--) {
      int32_t rowDraw, colDraw;  // the row draw comes first
      NextRandomPairOf(random, &rowDraw, &colDraw);
      uint32_t dy = static_cast<uint32_t>(rowDraw % rows);
      uint32_t dx = static_cast<uint32_t>(colDraw % cols);
      StampRing(plane, f, base + (dy << f.RowShift) + dx, v);
    }
  }

  for (int32_t i = 0; i < t->LineCount; i++) {
    const LineEmitter e = t->Lines[i];  // a copy: the byte stores below could alias the record
    uint32_t base = CellIndex(f, e.X, e.Y);
    uint8_t centre = static_cast<uint8_t>(t->LineIntensity), arm = static_cast<uint8_t>(t->LineIntensity >> 1);
    // One parameter for both axes; the arithmetic shifts round toward minus infinity. Points go
    // in pairs so that the draws of the second need not wait for the first.
    auto stamp = [&](int32_t s) {
      StampPlus(plane, f, base + CellIndex(f, (e.DX * s) >> 10, (e.DY * s) >> 10), centre, arm);
    };
    int32_t n = EmitPoints(e.EmitCount, t->LineRate);
    for (; n >= 2; n -= 2) {
      int32_t a, b;
      NextRandomPairOf(random, &a, &b);
      stamp(a & 1023);
      stamp(b & 1023);
    }
    if (n == 1) stamp(NextRandomOf(random) & 1023);
  }

  const float jitter = static_cast<float>(t->WalkJitter) * 0.013333334f;
  // The jitter of a step is (draw % 3 - 1) * jitter: the three products, made once.
  const float jitters[3] = {-1.0f * jitter, 0.0f * jitter, 1.0f * jitter};
  const uint8_t walkCentre = static_cast<uint8_t>(t->WalkIntensity);
  const uint8_t walkArm = static_cast<uint8_t>(static_cast<int32_t>(static_cast<uint32_t>(t->WalkIntensity) * 3u) >> 2);
  for (int32_t i = 0; i < t->WalkCount; i++) {
    const WalkEmitter e = t->Walks[i];
    if (e.Steps <= 0) continue;
    const float tx = e.X2, ty = e.Y2;
    float x = e.X1, y = e.Y1, sx = 0.0f, sy = 0.0f;
    if (e.Mode == 1) {
      sx = static_cast<float>(e.X2 - e.X1) / static_cast<float>(e.Steps);
      sy = static_cast<float>(e.Y2 - e.Y1) / static_cast<float>(e.Steps);
    }
    for (int32_t s = 0; s < e.Steps; s++) {
      if (e.Mode != 1) {
        float ddx = x - tx, ddy = y - ty;
        // sqrtf, not the float overload of std::sqrt, which an unoptimised clang build exports.
        float d = sqrtf(ddx * ddx + ddy * ddy);
        if (d != 0.0f) {
          sx = (tx - x) / d;
          sy = (ty - y) / d;
        } else {
          sx = sy = 0.0f;
        }
      }
      int32_t xDraw, yDraw;
      NextRandomPairOf(random, &xDraw, &yDraw);
      x = x + sx + jitters[xDraw % 3];
      y = y + sy + jitters[yDraw % 3];
      StampPlus(plane, f, CellIndex(f, TruncateToInt(x), TruncateToInt(y)), walkCentre, walkArm);
    }
  }

  RandomState = random;

  if (t->Particles) {
    const float ax = t->ParticleAccelX, ay = t->ParticleAccelY;
    const float bx = static_cast<float>(f.W - 1), by = static_cast<float>(f.H - 1);
    const uint8_t centre = static_cast<uint8_t>(t->ParticleIntensity);
    const uint8_t arm = static_cast<uint8_t>(t->ParticleIntensity >> 1);
    int32_t count = ParticleCount(t->ParticleGroups);
    for (int32_t i = 0; i < count; i++) {
      Particle& q = t->Particles[i];
      q.VX += ax;
      q.VY += ay;
      q.X += q.VX;
      q.Y += q.VY;
      if (q.X < 1.0f) {
        q.VX = -q.VX;
        q.X = 1.0f;
      }
      if (q.Y < 1.0f) {
        q.VY = -q.VY;
        q.Y = 1.0f;
      }
      if (q.X > bx) {
        q.VX = -q.VX;
        q.X = bx;
      }
      if (q.Y > by) {
        q.VY = -q.VY;
        q.Y = by;
      }
      StampPlus(plane, f, CellIndex(f, TruncateToInt(q.X), TruncateToInt(q.Y)), centre, arm);
    }
  }
}

// The straightforward form of blur, decay, show and drift, one texel at a time; every faster
// path below is tested to give the same bytes.
static void BlurShowReference(PalTexture* t, unsigned short* pixels) {
  const FrameValues f = Frame(*t);
  const uint8_t* plane = t->Plane;
  uint8_t* next = t->NextPlane;
  for (uint32_t l = 0; l < f.N; l++) {
    uint32_t s = plane[(l - f.W) & f.Mask] + plane[(l - 1) & f.Mask] + plane[(l + 1) & f.Mask] +
                 plane[(l + f.W) & f.Mask] + plane[l];
    int32_t a = DivFiveTable[s];
    next[l] = a > t->Decay ? static_cast<uint8_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(t->Decay)) : 0;
  }
  uint32_t offset = (static_cast<uint32_t>(t->DriftY) << f.RowShift) - static_cast<uint32_t>(t->DriftX);
  for (uint32_t l = 0; l < f.N; l++) {
    pixels[l] = t->Palette[next[l]];
    t->Plane[l] = next[(l + offset) & f.Mask];
  }
}

// ---- Faster paths ----
//
// They blur 16, 32 or 64 texels at once: the rows between the first and the last straight from
// the plane, where all four neighbours lie in the buffer, and the first and last rows, whose
// neighbours wrap, from copies of the rows around them. The five bytes are summed in 16-bit lanes (even and odd bytes
// apart) and divided by five as (s * 52429) >> 18, exact for every s below 65536 (the AVX-512
// kernel as (s * 13108) >> 16, exact below 16384); this stands in for DivFiveTable only because
// the table holds i / 5. Decay becomes one saturating subtraction and one wrapping addition of
// bytes, of which the AVX-512 kernel makes only the one the decay's sign needs (see DecayBytes).
// With AVX-512 each block is shown from its register as soon as it is blurred; the scalar palette lookups of the other paths run as a pass
// of their own, which measured faster than interleaving them with the blur, and carry the plane
// back with the drift on the way. The drift is a rotation of the plane: the AVX-512 path carries
// it during the blur (see Carry), two straight copies finish it.

#if PAL_SSE2

// a > decay ? (a - decay) mod 256 : 0 for a in 0..255 is ((a - sub) saturated at 0 + add) mod 256.
struct DecayBytes {
  uint8_t sub, add;
};

static DecayBytes DecayOf(int32_t decay) {
  if (decay >= 0) return DecayBytes{static_cast<uint8_t>(decay > 255 ? 255 : decay), 0};
  return DecayBytes{0, static_cast<uint8_t>(0u - static_cast<uint32_t>(decay))};
}

static void BlurScalar(const uint8_t* plane, uint8_t* next, const FrameValues& f, DecayBytes d, uint32_t from,
                       uint32_t to) {
  for (uint32_t l = from; l < to; l++) {
    uint32_t s = plane[(l - f.W) & f.Mask] + plane[(l - 1) & f.Mask] + plane[(l + 1) & f.Mask] +
                 plane[(l + f.W) & f.Mask] + plane[l];
    uint8_t a = DivFiveTable[s];
    next[l] = static_cast<uint8_t>((a > d.sub ? a - d.sub : 0) + d.add);
  }
}

static void ShowScalar(const uint8_t* next, const uint16_t* palette, unsigned short* pixels, uint32_t from,
                       uint32_t to) {
  for (uint32_t l = from; l < to; l++) pixels[l] = palette[next[l]];
}

static uint32_t DriftOffset(const PalTexture* t, const FrameValues& f) {
  return ((static_cast<uint32_t>(t->DriftY) << f.RowShift) - static_cast<uint32_t>(t->DriftX)) & f.Mask;
}

// Plane[p] = NextPlane[(p + offset) mod n] for p in [from, to): at most two straight copies.
static void CarrySpan(uint8_t* plane, const uint8_t* next, uint32_t from, uint32_t to, uint32_t n, uint32_t offset) {
  uint32_t q = (from + offset) & (n - 1);
  uint32_t first = to - from < n - q ? to - from : n - q;
  std::memcpy(plane + from, next + q, first);
  std::memcpy(plane + from + first, next, to - from - first);
}

static void CarryRange(uint8_t* plane, const uint8_t* next, uint32_t from, uint32_t n, uint32_t offset) {
  CarrySpan(plane, next, from, n, n, offset);
}

// The scalar lookup with the indices read four at a time and two pixels written per store, which
// halves the stores of the plain loop and measured less sensitive to where the buffers lie. With
// `carried`, the indices of texel l also go to carried[l - from]: the drift's carry done on the
// way. x86 is little-endian: byte k of a word is texel l + k.
static void ShowPairs(const uint8_t* next, const uint16_t* palette, unsigned short* pixels, uint32_t from,
                      uint32_t to, uint8_t* carried) {
  uint32_t l = from;
  for (; l + 4 <= to; l += 4) {
    uint32_t idx;
    std::memcpy(&idx, next + l, 4);
    if (carried) std::memcpy(carried + (l - from), &idx, 4);
    uint32_t a = palette[idx & 255] | static_cast<uint32_t>(palette[(idx >> 8) & 255]) << 16;
    uint32_t b = palette[(idx >> 16) & 255] | static_cast<uint32_t>(palette[idx >> 24]) << 16;
    std::memcpy(pixels + l, &a, 4);
    std::memcpy(pixels + l + 2, &b, 4);
  }
  if (carried) std::memcpy(carried + (l - from), next + l, to - l);
  ShowScalar(next, palette, pixels, l, to);
}

// The drift's carry done while the rows between the first and the last are blurred, in 64-byte
// blocks: Plane[p] = NextPlane[(p + offset) mod N] for every p below `done`. Plane byte p
// may be written once no later block reads it (it lies W or more below the next block), and only
// from blurred bytes (below the next block, or in the last row, which is blurred first). Needs
// W >= 64, so that a block whose source wraps reads only the last row and the first.
//
// When the drift moves the plane up by a row or more (offset >= W), the block blurred at texel l
// belongs at Plane[l - offset], which lies below every byte a later block reads (those start at
// l + 64 - W): the kernel stores it there straight from its register, for each block at or past
// the offset (`direct` on, counted from the first texel the kernel blurs), and the bytes no block
// stored are copied after the blur. Otherwise `direct` is UINT32_MAX and the blocks are copied from
// NextPlane as the blur allows.
struct Carry {
  uint8_t* plane;
  const uint8_t* next;
  uint32_t done, offset, n, w, direct;
};

#if PAL_X86
// Carries up to `limit` blocks, as far as the bytes of NextPlane blurred so far allow: those
// below `end`, and the first and last rows. Only the AVX-512 kernel carries during the blur.
__attribute__((always_inline)) static inline void CarryUpTo(Carry* c, uint32_t end, uint32_t limit) {
  for (; limit > 0; limit--) {
    uint32_t p = c->done;
    if (p + 64 + c->w > end) return;
    uint32_t q = (p + c->offset) & (c->n - 1);
    if (q + 64 > c->n) {
      std::memcpy(c->plane + p, c->next + q, c->n - q);
      std::memcpy(c->plane + p + (c->n - q), c->next, 64 - (c->n - q));
    } else if (q + 64 <= end || q >= c->n - c->w) {
      std::memcpy(c->plane + p, c->next + q, 64);
    } else {
      return;
    }
    c->done = p + 64;
  }
}
#endif

// Blurs `count` texels from src into dst in whole blocks, src[k - W] .. src[k + W] being texel
// k's neighbours, showing them into pixels too where the kernel can and carrying with `carry`
// when given one; returns the texels done.
typedef uint32_t (*BlurKernel)(const uint8_t* src, uint8_t* dst, const uint16_t* palette, unsigned short* pixels,
                               uint32_t W, DecayBytes d, uint32_t count, Carry* carry);

// Blurs the whole plane, shows it and carries it back with the drift. The first and last rows,
// whose neighbours wrap, go through the kernel too, from a copy of the three rows around each
// laid out in order (the texel before the first is the last, as the wrap has it); the scalar form
// takes what no kernel block covers. Then shows what the kernel did not (everything unless
// `kernelShows`, in one pass with the carry), and carries whatever is not carried yet.
static void BlurShowWith(BlurKernel kernel, bool kernelShows, PalTexture* t, unsigned short* pixels) {
  const FrameValues f = Frame(*t);
  const DecayBytes d = DecayOf(t->Decay);
  const uint32_t W = f.W, N = f.N, offset = DriftOffset(t, f);
  uint8_t* plane = t->Plane;
  uint8_t* next = t->NextPlane;
  const uint16_t* palette = t->Palette;
  if (f.H < 3) {
    BlurScalar(plane, next, f, d, 0, N);
    ShowPairs(next, palette, pixels, 0, N, nullptr);
    CarryRange(plane, next, 0, N, offset);
    return;
  }
  uint8_t rows[3 * 256];
  std::memcpy(rows, plane + (N - W), W);
  std::memcpy(rows + W, plane, 2 * W);
  const uint32_t first = kernel(rows + W, next, palette, pixels, W, d, W, nullptr);
  BlurScalar(plane, next, f, d, first, W);
  std::memcpy(rows, plane + (N - 2 * W), 2 * W);
  std::memcpy(rows + 2 * W, plane, W);
  const uint32_t last = N - W + kernel(rows + W, next + (N - W), palette, pixels + (N - W), W, d, W, nullptr);
  BlurScalar(plane, next, f, d, last, N);

  // The interior's blocks start at texel W; the first at or past the offset is stored straight.
  const uint32_t straight = offset >= W ? W + ((offset - W + 63) & ~63u) : N;
  Carry carry{plane, next, 0, offset, N, W, straight < N - W ? straight - W : UINT32_MAX};
  Carry* during = kernelShows && W >= 64 ? &carry : nullptr;
  const uint32_t done = W + kernel(plane + W, next + W, palette, pixels + W, W, d, N - 2 * W, during);
  BlurScalar(plane, next, f, d, done, N - W);
  if (kernelShows) {
    ShowScalar(next, palette, pixels, first, W);
    ShowScalar(next, palette, pixels, done, N - W);
    ShowScalar(next, palette, pixels, last, N);
    if (during && carry.direct != UINT32_MAX) {
      CarrySpan(plane, next, 0, straight - offset, N, offset);
      CarrySpan(plane, next, N - W - offset, N, N, offset);
    } else {
      CarryRange(plane, next, carry.done, N, offset);
    }
  } else {
    // Texel l is carried to (l - offset) mod N.
    ShowPairs(next, palette, pixels, 0, offset, plane + (N - offset));
    ShowPairs(next, palette, pixels, offset, N, plane);
  }
}

static uint32_t BlurSse2(const uint8_t* plane, uint8_t* next, const uint16_t*, unsigned short*, uint32_t W,
                         DecayBytes d, uint32_t to, Carry*) {
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
  const __m128i fifth = _mm_set1_epi16(static_cast<short>(52429));
  const __m128i sub = _mm_set1_epi8(static_cast<char>(d.sub)), add = _mm_set1_epi8(static_cast<char>(d.add));
  uint32_t l = 0;
  for (; l + 16 <= to; l += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + l - W));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + l - 1));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + l));
    __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + l + 1));
    __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + l + W));
    // The odd bytes' sum, and the even bytes' as the sum of whole words less the odd part.
    __m128i odd = _mm_add_epi16(_mm_add_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)),
                                _mm_add_epi16(_mm_srli_epi16(c, 8), _mm_srli_epi16(e, 8)));
    odd = _mm_add_epi16(odd, _mm_srli_epi16(g, 8));
    __m128i even = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, e)), g);
    even = _mm_sub_epi16(even, _mm_slli_epi16(odd, 8));
    even = _mm_srli_epi16(_mm_mulhi_epu16(even, fifth), 2);
    odd = _mm_and_si128(_mm_slli_epi16(_mm_mulhi_epu16(odd, fifth), 6), high);
    __m128i q = _mm_add_epi8(_mm_subs_epu8(_mm_or_si128(even, odd), sub), add);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(next + l), q);
  }
  return l;
}

#endif

#if PAL_X86

__attribute__((target("avx2"))) static uint32_t BlurAvx2(const uint8_t* plane, uint8_t* next, const uint16_t*,
                                                         unsigned short*, uint32_t W, DecayBytes d, uint32_t to,
                                                         Carry*) {
  const __m256i high = _mm256_set1_epi16(static_cast<short>(0xFF00));
  const __m256i fifth = _mm256_set1_epi16(static_cast<short>(52429));
  const __m256i sub = _mm256_set1_epi8(static_cast<char>(d.sub)), add = _mm256_set1_epi8(static_cast<char>(d.add));
  uint32_t l = 0;
  for (; l + 32 <= to; l += 32) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane + l - W));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane + l - 1));
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane + l));
    __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane + l + 1));
    __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane + l + W));
    // The odd bytes' sum, and the even bytes' as the sum of whole words less the odd part.
    __m256i odd = _mm256_add_epi16(_mm256_add_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8)),
                                   _mm256_add_epi16(_mm256_srli_epi16(c, 8), _mm256_srli_epi16(e, 8)));
    odd = _mm256_add_epi16(odd, _mm256_srli_epi16(g, 8));
    __m256i even = _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(a, b), _mm256_add_epi16(c, e)), g);
    even = _mm256_sub_epi16(even, _mm256_slli_epi16(odd, 8));
    even = _mm256_srli_epi16(_mm256_mulhi_epu16(even, fifth), 2);
    odd = _mm256_and_si256(_mm256_slli_epi16(_mm256_mulhi_epu16(odd, fifth), 6), high);
    __m256i q = _mm256_add_epi8(_mm256_subs_epu8(_mm256_or_si256(even, odd), sub), add);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(next + l), q);
  }
  return l;
}

#define PAL_AVX512 "avx512f,avx512bw,avx512vbmi"

// The palette in registers for the AVX-512 kernel: its low bytes in four, its high bytes in
// four, and the selectors that interleave looked-up low and high bytes into 64 pixels in order.
struct PaletteBytes {
  __m512i lo0, lo1, lo2, lo3, hi0, hi1, hi2, hi3, reorder;
#if defined(__x86_64__)
  __m512i second;  // with 32 registers: reorder and second interleave the bytes into pixels
#endif
};

// Blur and decay of the 64 texels at s. A decay of 0 or more only subtracts (sub), a negative one
// only adds (add), so each instance makes one of the two operations.
template <bool kAdds>
__attribute__((target(PAL_AVX512), always_inline)) static inline __m512i BlurBlock(const uint8_t* s, ptrdiff_t w,
                                                                                   __m512i fifth, __m512i sub,
                                                                                   __m512i add) {
#if defined(__x86_64__)
  // Each 16-bit lane holds an even texel (low byte) and the odd one after it (high byte). The
  // lane's own two bytes are each other's left and right neighbours, so their sum h (one
  // multiply-add of the bytes by 1) serves both; the odd texel's right neighbour is the high byte
  // of the lane read one texel on (e), the even one's left neighbour the low byte of the lane
  // read one texel back (b). The sums take 13 operations where summing all five neighbours of
  // each byte took 15, and fewer of them shifts.
  const __m512i low = _mm512_set1_epi16(0xFF);
  __m512i a = _mm512_loadu_si512(s - w);
  __m512i b = _mm512_loadu_si512(s - 1);
  __m512i c = _mm512_loadu_si512(s);
  __m512i e = _mm512_loadu_si512(s + 1);
  __m512i g = _mm512_loadu_si512(s + w);
  __m512i h = _mm512_maddubs_epi16(c, _mm512_set1_epi8(1));
  __m512i odd = _mm512_add_epi16(_mm512_add_epi16(_mm512_srli_epi16(a, 8), _mm512_srli_epi16(g, 8)),
                                 _mm512_add_epi16(h, _mm512_srli_epi16(e, 8)));
  __m512i even = _mm512_add_epi16(_mm512_add_epi16(_mm512_and_si512(a, low), _mm512_and_si512(g, low)),
                                  _mm512_add_epi16(h, _mm512_and_si512(b, low)));
#else
  // With eight vector registers GCC read each neighbour from memory twice and spilled partial
  // sums, and the 32-bit stage took 1.15 times as long as the 64-bit one. The empty statements
  // hold each read in a register and keep the sums in order, one neighbour at a time.
  __m512i even = _mm512_loadu_si512(s - w);
  __asm__ volatile("" : "+v"(even));
  __m512i odd = _mm512_srli_epi16(even, 8);
  for (const uint8_t* p : {s - 1, s, s + 1, s + w}) {
    __m512i v = _mm512_loadu_si512(p);
    __asm__ volatile("" : "+v"(v));
    even = _mm512_add_epi16(even, v);
    odd = _mm512_add_epi16(odd, _mm512_srli_epi16(v, 8));
    __asm__ volatile("" : "+v"(even), "+v"(odd));
  }
  // The odd bytes' sum, and the even bytes' as the sum of whole words less the odd part.
  even = _mm512_sub_epi16(even, _mm512_slli_epi16(odd, 8));
#endif
  // Here fifth is 13108: (s * 13108) >> 16 is s / 5 rounded down for every s below 16384 (it
  // exceeds s / 5 by s / 81920, less than the 0.2 that separates s / 5 from the next integer when
  // s is 4 past a multiple of 5), and the five bytes sum to at most 1275. So each quotient is one
  // high multiply, and the odd one, at most 255, moves to the high byte by one shift.
  even = _mm512_mulhi_epu16(even, fifth);
  odd = _mm512_slli_epi16(_mm512_mulhi_epu16(odd, fifth), 8);
  __m512i q = _mm512_or_si512(even, odd);
  return kAdds ? _mm512_add_epi8(q, add) : _mm512_subs_epu8(q, sub);
}

// The 64 pixels of the blurred bytes q: each index byte picks its two bytes with a two-register
// byte permute per half of the palette and a blend on the index's top bit.
__attribute__((target(PAL_AVX512), always_inline)) static inline void ShowBlock(__m512i q, const PaletteBytes& t,
                                                                                unsigned short* px) {
#if defined(__x86_64__)
  // Two two-register byte permutes interleave the low and high bytes straight into 64 pixels in
  // order: one operation fewer than reordering the indices and interleaving within lanes, which
  // the 32-bit build keeps since its eight registers have no room for a second selector.
  __m512i idx = q;
#else
  // The zero-masking form with every lane selected: GCC's plain form warns of an undefined source.
  __m512i idx = _mm512_maskz_permutexvar_epi8(~0ull, t.reorder, q);
#endif
  __mmask64 top = _mm512_movepi8_mask(idx);
  __m512i lo = _mm512_mask_blend_epi8(top, _mm512_permutex2var_epi8(t.lo0, idx, t.lo1),
                                      _mm512_permutex2var_epi8(t.lo2, idx, t.lo3));
  __m512i hi = _mm512_mask_blend_epi8(top, _mm512_permutex2var_epi8(t.hi0, idx, t.hi1),
                                      _mm512_permutex2var_epi8(t.hi2, idx, t.hi3));
#if defined(__x86_64__)
  _mm512_storeu_si512(px, _mm512_permutex2var_epi8(lo, t.reorder, hi));
  _mm512_storeu_si512(px + 32, _mm512_permutex2var_epi8(lo, t.second, hi));
#else
  _mm512_storeu_si512(px, _mm512_unpacklo_epi8(lo, hi));
  _mm512_storeu_si512(px + 32, _mm512_unpackhi_epi8(lo, hi));
#endif
}

template <bool kAdds>
__attribute__((target(PAL_AVX512))) static uint32_t BlurShowAvx512Of(const uint8_t* plane, uint8_t* next,
                                                                   const uint16_t* palette, unsigned short* pixels,
                                                                   uint32_t W, DecayBytes d, uint32_t to,
                                                                   Carry* carry) {
  alignas(64) uint8_t lowBytes[256], highBytes[256], order[128];
  for (int i = 0; i < 256; i++) {
    lowBytes[i] = static_cast<uint8_t>(palette[i]);
    highBytes[i] = static_cast<uint8_t>(palette[i] >> 8);
  }
#if defined(__x86_64__)
  // Pixel k takes low byte k (0..63 of lo) and high byte k (64..127 of the pair, that is of hi).
  for (int k = 0; k < 64; k++) {
    order[2 * k] = static_cast<uint8_t>(k);
    order[2 * k + 1] = static_cast<uint8_t>(64 + k);
  }
#else
  for (int lane = 0; lane < 4; lane++)
    for (int k = 0; k < 8; k++) {
      order[16 * lane + k] = static_cast<uint8_t>(8 * lane + k);
      order[16 * lane + 8 + k] = static_cast<uint8_t>(32 + 8 * lane + k);
    }
#endif
  PaletteBytes t;
  t.lo0 = _mm512_load_si512(lowBytes), t.lo1 = _mm512_load_si512(lowBytes + 64);
  t.lo2 = _mm512_load_si512(lowBytes + 128), t.lo3 = _mm512_load_si512(lowBytes + 192);
  t.hi0 = _mm512_load_si512(highBytes), t.hi1 = _mm512_load_si512(highBytes + 64);
  t.hi2 = _mm512_load_si512(highBytes + 128), t.hi3 = _mm512_load_si512(highBytes + 192);
  t.reorder = _mm512_load_si512(order);
#if defined(__x86_64__)
  t.second = _mm512_load_si512(order + 64);
#endif
  const __m512i fifth = _mm512_set1_epi16(13108);
  const __m512i sub = _mm512_set1_epi8(static_cast<char>(d.sub)), add = _mm512_set1_epi8(static_cast<char>(d.add));
  const ptrdiff_t w = W;
  const uint32_t blocks = to / 64;
#if defined(__x86_64__)
  // With 32 vector registers everything stays in registers. Where the carry goes straight (see
  // Carry), block l also goes to Plane[l + W - offset] from block `direct` on; otherwise the carry
  // follows each block, copying bytes the block before last wrote.
  const uint32_t direct = carry ? carry->direct : UINT32_MAX;
  if (direct != UINT32_MAX) {
    uint8_t* const dropped = carry->plane;
    const uint32_t shift = carry->w - carry->offset;
    for (uint32_t l = 0; l < blocks * 64; l += 64) {
      __m512i q = BlurBlock<kAdds>(plane + l, w, fifth, sub, add);
      _mm512_storeu_si512(next + l, q);
      ShowBlock(q, t, pixels + l);
      if (l >= direct) _mm512_storeu_si512(dropped + (l + shift), q);
    }
    return blocks * 64;
  }
  for (uint32_t l = 0; l < blocks * 64; l += 64) {
    __m512i q = BlurBlock<kAdds>(plane + l, w, fifth, sub, add);
    _mm512_storeu_si512(next + l, q);
    ShowBlock(q, t, pixels + l);
    if (carry) CarryUpTo(carry, static_cast<uint32_t>(next + l + 64 - carry->next), 2);
  }
#else
  // With eight, the palette and the blur's constants do not fit in registers together, and one
  // loop doing both reloaded half its operands from the stack for every block. So each stretch of
  // 4096 texels is blurred into NextPlane first and then shown from there (the stretch is still in
  // the L1 cache), each loop with what it needs in registers; the carry runs between stretches.
  // Where the carry goes straight (see Carry), the show loop stores each block to Plane too.
  const uint8_t* s = plane;
  uint8_t* o = next;
  unsigned short* px = pixels;
  const uint32_t direct = carry ? carry->direct : UINT32_MAX;
  uint8_t* const dropped = carry ? carry->plane : nullptr;
  const uint32_t shift = carry ? carry->w - carry->offset : 0;
  for (uint32_t done = 0; done < blocks;) {
    uint32_t stretch = blocks - done < 64 ? blocks - done : 64;
    done += stretch;
    uint8_t* const end = o + 64 * stretch;
    for (uint8_t* b = o; b < end; b += 64, s += 64) _mm512_storeu_si512(b, BlurBlock<kAdds>(s, w, fifth, sub, add));
    if (direct != UINT32_MAX) {
      for (; o < end; o += 64, px += 64) {
        const __m512i q = _mm512_loadu_si512(o);
        ShowBlock(q, t, px);
        const uint32_t l = static_cast<uint32_t>(o - next);
        if (l >= direct) _mm512_storeu_si512(dropped + (l + shift), q);
      }
    } else {
      for (; o < end; o += 64, px += 64) ShowBlock(_mm512_loadu_si512(o), t, px);
      if (carry) CarryUpTo(carry, static_cast<uint32_t>(o - carry->next), UINT32_MAX);
    }
  }
#endif
  return blocks * 64;
}

static uint32_t BlurShowAvx512(const uint8_t* plane, uint8_t* next, const uint16_t* palette, unsigned short* pixels,
                               uint32_t W, DecayBytes d, uint32_t to, Carry* carry) {
  return d.add ? BlurShowAvx512Of<true>(plane, next, palette, pixels, W, d, to, carry)
               : BlurShowAvx512Of<false>(plane, next, palette, pixels, W, d, to, carry);
}

int32_t PalBestPath() {
  static const int32_t best = [] {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) return PAL_PATH_SSE2;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi"))
      return PAL_PATH_VBMI;
    return PAL_PATH_AVX2;
  }();
  return best;
}

#elif PAL_SSE2

int32_t PalBestPath() { return PAL_PATH_SSE2; }

#else

int32_t PalBestPath() { return PAL_PATH_REFERENCE; }

#endif

int32_t PalForcedPath = -1;

void PalBlurShow(PalTexture* t, unsigned short* pixels, int32_t path) {
  if (path > PalBestPath()) path = PalBestPath();
  if (path <= PAL_PATH_REFERENCE) {
    BlurShowReference(t, pixels);
    return;
  }
#if PAL_X86
  if (path == PAL_PATH_VBMI)
    BlurShowWith(BlurShowAvx512, true, t, pixels);
  else
    BlurShowWith(path == PAL_PATH_AVX2 ? BlurAvx2 : BlurSse2, false, t, pixels);
#elif PAL_SSE2
  BlurShowWith(BlurSse2, false, t, pixels);
#endif
}

void PalTexture::Draw(unsigned short* pixels) {
  PalStamp(this);
  PalBlurShow(this, pixels, PalForcedPath >= 0 ? PalForcedPath : PalBestPath());
}
