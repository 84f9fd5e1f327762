/*
 * Gives the plain value types their zeroing constructors and component-by-component assignments,
 * and rounds through the C++ library.
 */
#include <platform/value_types.h>

#include <cmath>

// Default construction gives zero in every component.
PT2D::PT2D() : x(0), y(0) {}
void PT2D::operator=(const PT2D& o) { x = o.x; y = o.y; }

PT2DF::PT2DF() : x(0), y(0) {}
void PT2DF::operator=(const PT2DF& o) { x = o.x; y = o.y; }

PT3D::PT3D() : x(0), y(0), z(0) {}
PT3D::~PT3D() {}

PT3DF::PT3DF() : x(0), y(0), z(0) {}
void PT3DF::operator=(const PT3DF& o) { x = o.x; y = o.y; z = o.z; }

VECTOR::VECTOR() : x(0), y(0), z(0), w(0) {}
void VECTOR::operator=(const VECTOR& o) { x = o.x; y = o.y; z = o.z; w = o.w; }
// A default-constructed VECTOR assigned the point (1, 2, 3) holds (1, 2, 3, 0).
void VECTOR::operator=(const PT3DF& p) { x = p.x; y = p.y; z = p.z; }

COLORF::COLORF() : r(0), g(0), b(0), a(0) {}
COLORF::~COLORF() {}
COLORF& COLORF::operator=(const COLORF& o) { r = o.r; g = o.g; b = o.b; a = o.a; return *this; }
// v is read once, before any store, so it may refer to a component of this same colour.
COLORF& COLORF::operator=(const float& v) { r = g = b = a = v; return *this; }

COLORB::COLORB() : r(0), g(0), b(0), a(0) {}
COLORB::~COLORB() {}
void COLORB::operator=(const COLORB& o) { r = o.r; g = o.g; b = o.b; a = o.a; }

// Unqualified, round would find this function itself and recurse.
double RivuVO::round(double value) { return std::round(value); }
