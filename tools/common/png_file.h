// Writing a picture as PNG, for both tools (libpng; the caller links it).
#pragma once
#include <cstdint>
#include <cstdio>

// Writes width x height pixels of 8-bit RGBA, rows top to bottom, to f; flushes it. Returns
// false when libpng or the stream fails (the caller owns f and removes what it made).
bool ToolWritePng(FILE* f, int width, int height, const uint8_t* rgba);
