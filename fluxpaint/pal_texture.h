// The palette effect: emitters and bouncing particles stamp intensities into a byte field that
// is blurred, decays and drifts, and is shown through a 256-entry palette.
// Threads: no two calls into Fluxpaint may overlap, nor one beside a Stagewire call (textures
// share one random sequence and the tables; scenes change the current directory): a host holds
// one lock around every call. See the README's "Threads".
#pragma once
#include <platform/export.h>
#include <cstdint>
#include <cstdio>

// The most texels the rectangle, line and walk emitters of one description may stamp in one
// frame, and the most particles it may have: so many per texel of the field, never fewer than the
// minimum (the minimums are the caps of a 256 x 256 field), so that a frame's added work stays a
// fixed multiple of the blur's. A description past either does not load; docs/limits.md gives
// the reasons.
enum {
  PAL_MIN_FRAME_STAMPS = 1 << 18,
  PAL_FRAME_STAMPS_PER_TEXEL = 4,
  PAL_MIN_PARTICLES = 1 << 20,
  PAL_PARTICLES_PER_TEXEL = 16
};

struct RectEmitter {
  int16_t X1, Y1, X2, Y2;
  int32_t EmitCount;
};

struct LineEmitter {
  int16_t X, Y, DX, DY;
  int32_t EmitCount;
};

struct WalkEmitter {
  int16_t X1, Y1, X2, Y2;
  int32_t Steps;
  int32_t Mode;  // 1: Steps equal steps to the target; otherwise one-texel steps toward it
};

struct Particle {
  float X, Y, VX, VY;
};

// Created zero-filled by AnimatedTexture, so Free after a partial Load releases only what exists.
// Description values are written for a texture 256 texels wide; Load rescales them by Width.
class FLUXPAINT_API PalTexture {
 public:
  int32_t Width;
  int32_t Height;
  uint16_t Palette[256];
  uint8_t* Plane;
  uint8_t* NextPlane;
  int32_t RectCount;
  int32_t RectRate;
  int32_t RectIntensity;
  RectEmitter* Rects;
  int32_t LineCount;
  int32_t LineRate;
  int32_t LineIntensity;
  LineEmitter* Lines;
  int32_t WalkCount;
  int32_t WalkJitter;
  int32_t WalkIntensity;
  WalkEmitter* Walks;
  int32_t ParticleGroups;
  int32_t ParticleIntensity;
  int32_t ParticleStartX;
  int32_t ParticleStartY;
  Particle* Particles;
  int32_t Decay;
  int32_t DriftX;
  int32_t DriftY;
  float ParticleAccelX;
  float ParticleAccelY;

  // Windows: a FILE* handed in must come from the C runtime the DLL imports, msvcrt.dll (ucrtbase.dll
  // for the win32-ucrt package): a stream of another runtime is not one to it. See docs/windows.md.
  // Reads the PAL body from just behind the type word; returns 1, or 0 when the description is cut
  // short, malformed or out of bounds, or memory runs out. depth and format are ignored.
  unsigned char Load(FILE* file, long* width, long* height, long* speed, long depth, long format);
  // Releases every buffer; safe on a zeroed or partly loaded record. Load makes both planes in
  // one block; a plane a host put in place of Plane or NextPlane (from malloc) is released on its
  // own with free, and the block with the plane still in it.
  void Free();
  // Advances one frame and writes Width x Height pixels.
  void Draw(unsigned short* pixels);
  // Scatters the particles around (ParticleStartX, ParticleStartY) with random velocities.
  void InitParticules();
  // Copies every field: the copy shares the six buffers with its source.
  PalTexture& operator=(const PalTexture& other);
  void WaitSeparator(FILE* file, unsigned char* buffer, unsigned char separator);
  void CorrectValue(long* value, long width);
  void CorrectValuef(float* value, long width);
};

// ---- Library-internal: the two halves of Draw and the ways of running the second, not exported ----

// Ways of running blur, decay, show and drift, all giving the same frames. The reference is the
// straightforward per-texel form the others are tested against.
enum : int32_t { PAL_PATH_REFERENCE = 0, PAL_PATH_SSE2 = 1, PAL_PATH_AVX2 = 2, PAL_PATH_VBMI = 3 };
// The fastest path that this build and processor can run; every lower path runs too.
int32_t PalBestPath();
// The path Draw uses: -1 (the default) takes PalBestPath(); a higher path than the best is lowered.
extern int32_t PalForcedPath;

// The caps Load applies at this size: max(PAL_MIN_FRAME_STAMPS, PAL_FRAME_STAMPS_PER_TEXEL x
// width x height) stamps, max(PAL_MIN_PARTICLES, PAL_PARTICLES_PER_TEXEL x width x height)
// particles.
int64_t PalFrameStampCap(int32_t width, int32_t height);
int64_t PalParticleCap(int32_t width, int32_t height);

// The first half of a frame: the emitters and the particles stamp Plane.
void PalStamp(PalTexture* texture);
// Blur and decay into NextPlane, show it through Palette, carry it back into Plane with the drift.
void PalBlurShow(PalTexture* texture, unsigned short* pixels, int32_t path);
