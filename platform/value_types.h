// Stand-in for the value-type library: plain points, vectors and colours whose components are
// stored raw in scene files, plus round().
#pragma once
#include <platform/export.h>
#include <cstdint>

struct VALUETYPES_API PT2D {
  int32_t x, y;
  PT2D();
  PT2D(const PT2D&) = default;
  void operator=(const PT2D& other);
};

struct VALUETYPES_API PT2DF {
  float x, y;
  PT2DF();
  PT2DF(const PT2DF&) = default;
  void operator=(const PT2DF& other);
};

struct VALUETYPES_API PT3D {
  int32_t x, y, z;
  PT3D();
  PT3D(const PT3D&) = default;
  ~PT3D();
  PT3D& operator=(const PT3D&) = default;
};

struct VALUETYPES_API PT3DF {
  float x, y, z;
  PT3DF();
  PT3DF(const PT3DF&) = default;
  void operator=(const PT3DF& other);
};

struct VALUETYPES_API VECTOR {
  float x, y, z, w;
  VECTOR();
  VECTOR(const VECTOR&) = default;
  void operator=(const VECTOR& other);
  // x, y and z from the point; w is left as it was.
  void operator=(const PT3DF& point);
};

struct VALUETYPES_API COLORF {
  float r, g, b, a;
  COLORF();
  COLORF(const COLORF&) = default;
  ~COLORF();
  COLORF& operator=(const COLORF& other);
  // Every component becomes the value.
  COLORF& operator=(const float& value);
};

struct VALUETYPES_API COLORB {
  uint8_t r, g, b, a;
  COLORB();
  COLORB(const COLORB&) = default;
  ~COLORB();
  void operator=(const COLORB& other);
};

static_assert(sizeof(PT2D) == 8 && sizeof(PT2DF) == 8, "2D points are two 32-bit components");
static_assert(sizeof(PT3D) == 12 && sizeof(PT3DF) == 12, "3D points are three 32-bit components");
static_assert(sizeof(VECTOR) == 16 && sizeof(COLORF) == 16, "four 32-bit floats");
static_assert(sizeof(COLORB) == 4, "four bytes");

// In a namespace because the C library already owns ::round. Halves round away from zero.
namespace RivuVO {
VALUETYPES_API double round(double value);
}
