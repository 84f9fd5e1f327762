// 64-bit FNV-1a, the hash the tools and pages print for a frame or a world's state, so that a
// check can compare one line of text.
#pragma once
#include <cstddef>
#include <cstdint>

inline uint64_t Fnv1a64(const void* data, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < size; i++) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// Over the pixels' bytes, each pixel little-endian, in buffer order: the same on every host.
inline uint64_t Fnv1a64Pixels(const uint16_t* pixels, size_t count) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < count; i++) {
    h = (h ^ (pixels[i] & 0xFFu)) * 0x100000001b3ull;
    h = (h ^ (pixels[i] >> 8)) * 0x100000001b3ull;
  }
  return h;
}
