// The palette effect: emitters and bouncing particles stamp intensities into a byte field that
// is blurred, decays and drifts, and is shown through a 256-entry palette.
#pragma once
#include <platform/export.h>
#include <cstdint>
#include <cstdio>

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

  unsigned char Load(FILE* file, long* width, long* height, long* speed, long depth, long format);
  void Free();
  void Draw(unsigned short* pixels);
  void InitParticules();
  PalTexture& operator=(const PalTexture& other);
  void WaitSeparator(FILE* file, unsigned char* buffer, unsigned char separator);
  void CorrectValue(long* value, long width);
  void CorrectValuef(float* value, long width);
};
