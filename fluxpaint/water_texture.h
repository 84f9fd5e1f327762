// The water effect: a ripple simulation over two byte height fields, drawn through a PCX
// picture displaced by the heights or looked up by the slope of the surface.
// Threads: no two calls into Fluxpaint may overlap, nor one beside a Stagewire call (textures
// share one random sequence and the tables; scenes change the current directory): a host holds
// one lock around every call. See the README's "Threads".
#pragma once
#include <platform/export.h>
#include <cstdint>
#include <cstdio>

// The most cells the point, figure and drop sources of one description may write in one frame:
// WATER_FRAME_CELLS_PER_CELL for each cell of the field, never fewer than WATER_MIN_FRAME_CELLS
// (which is 16 fields of 256 x 256), so that a frame's added work stays a fixed multiple of the
// ripple step's. A description past it does not load; docs/limits.md gives the reasons.
enum { WATER_MIN_FRAME_CELLS = 1 << 20, WATER_FRAME_CELLS_PER_CELL = 16 };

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
  uint16_t* Picture;  // Width x Height pixels when displacing, else a 128 x 128 slope table
  int32_t PointShape;  // 1 one cell, 2 a cell with arms of 3/4 its value, else a full cross
  int32_t PointFrequency;
  int32_t PointAmplitude;
  int32_t PointPhase;  // +5 a frame, wrapping
  int32_t PointCount;
  PointSource* Points;
  int32_t FigureSize;  // line length or circle radius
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
  bool DisplaceMode;  // mode 1: the picture displaced by the heights; otherwise slope mode
  int32_t ScrollStepX;
  int32_t ScrollStepY;
  int32_t ScrollX;  // kept within -Width..Width
  int32_t ScrollY;
  bool Swap;  // false: HeightB is read and HeightA written this frame; true: the other way
  int32_t Width;
  int32_t Height;
  int32_t DefTable[256];  // picture offset for each height

  // Windows: a FILE* handed in must come from the C runtime the DLL imports, msvcrt.dll (ucrtbase.dll
  // for the win32-ucrt package): a stream of another runtime is not one to it. See docs/windows.md.
  // Reads the WATER body behind the type word. Returns 0 when the size is not a power of two
  // (width 1..256, height 1..32768), the description ends early or holds no number where one is
  // expected, a count exceeds what the rest of the file can hold, the picture does not decode, or
  // memory runs out; what was allocated stays for Free.
  unsigned char Load(FILE* file, long* width, long* height, long* speed, long depth, long format);
  void CalculateDefTable();
  // Releases HeightA, HeightB, Picture, Figures and Points; safe on a zeroed or partly loaded
  // record. The record itself belongs to the AnimatedTexture.
  void Free();
  // Advances one frame and writes Width x Height pixels in the picture's layout.
  void Draw(unsigned short* pixels);
  WaterTexture& operator=(const WaterTexture& other);
  void WaitSeparator(FILE* file, unsigned char* buffer, unsigned char separator);
  void CorrectValue(long* value, long width);
};

// ---- Library-internal: the ways a frame can be drawn, for the tests and benchmarks ----

// The straightforward per-cell form is the reference every faster path must match bit for bit.
enum WaterDrawPath : int {
  WATER_PATH_REFERENCE = 0,
  WATER_PATH_SPLIT = 1,  // first and last rows wrapped, the interior cell by cell without masks
  WATER_PATH_SSE2 = 2,   // the interior 16 cells at a time
  WATER_PATH_AVX2 = 3,   // the interior 32 cells at a time
  WATER_PATH_AVX512 = 4, // the interior 64 cells at a time, the offsets looked up in registers (VBMI)
  WATER_PATH_COUNT
};
// Whether this build and this processor can run the path.
bool WaterPathAvailable(int path);
// The path Draw takes: the fastest available.
int WaterBestPath();
// One frame through the given path (an unavailable one falls back to the reference).
void DrawWater(WaterTexture* water, unsigned short* pixels, int path);

// ---- Library-internal: the work caps Load applies ----

// The cells a frame's sources may write at this size: max(WATER_MIN_FRAME_CELLS,
// WATER_FRAME_CELLS_PER_CELL x width x height).
int64_t WaterFrameCellCap(int32_t width, int32_t height);
// The passes a circle of this radius takes in Draw, each writing 8 cells: floor(|r| / sqrt 2) + 1
// for |r| up to 32768; beyond that the 16-bit arithmetic ends it sooner.
int32_t WaterCirclePasses(int32_t radius);
