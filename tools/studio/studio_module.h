// What the studio module shares with its tests.
#pragma once
#include <cstddef>
#include <cstdint>

// 64-bit FNV-1a over the pixels' bytes, each pixel little-endian, in buffer order: the hash the
// page's test mode reports and `fluxpaint render --hash` prints.
inline uint64_t FrameHash(const uint16_t* pixels, size_t count) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < count; i++) {
    h = (h ^ (pixels[i] & 0xFFu)) * 0x100000001b3ull;
    h = (h ^ (pixels[i] >> 8)) * 0x100000001b3ull;
  }
  return h;
}
