// The water effect: a ripple simulation over two byte height fields, drawn through a PCX
// picture displaced by the heights or looked up by the slope of the surface.
#pragma once
#include <platform/export.h>
#include <cstdint>
#include <cstdio>

struct PointSource {
  int16_t X;
  int16_t Y;
};

struct FigureSource {
  int16_t X;
  int16_t Y;
  int32_t Kind;  // 0 row, 1 column, 2 diagonal down-right, 3 diagonal down-left, 4 circle
};

// Created zero-filled by AnimatedTexture, so Free after a partial Load releases only what exists.
class FLUXPAINT_API WaterTexture {
 public:
  uint16_t* Picture;
  int32_t PointShape;
  int32_t PointFrequency;
  int32_t PointAmplitude;
  int32_t PointPhase;
  int32_t PointCount;
  PointSource* Points;
  int32_t FigureSize;
  int32_t FigureFrequency;
  int32_t FigureAmplitude;
  int32_t FigurePhase;
  int32_t FigureCount;
  FigureSource* Figures;
  int32_t DropShape;
  int32_t DropCount;
  int32_t DropHeight;
  uint8_t* HeightA;
  uint8_t* HeightB;
  bool DisplaceMode;
  int32_t ScrollStepX;
  int32_t ScrollStepY;
  int32_t ScrollX;
  int32_t ScrollY;
  bool Swap;
  int32_t Width;
  int32_t Height;
  int32_t DefTable[256];

  unsigned char Load(FILE* file, long* width, long* height, long* speed, long depth, long format);
  void CalculateDefTable();
  void Free();
  void Draw(unsigned short* pixels);
  WaterTexture& operator=(const WaterTexture& other);
  void WaitSeparator(FILE* file, unsigned char* buffer, unsigned char separator);
  void CorrectValue(long* value, long width);
};
