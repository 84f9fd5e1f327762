// Library-internal, not installed: the reader of a scene's or a script block's 32-bit words.
#pragma once
#include <cstdint>
#include <cstdio>

// Reads `count` (1 to 4) little-endian 32-bit words in one read; false on a short read. One read
// per group rather than per word keeps the stream's overhead down. Inline so that the words go
// straight to where the caller uses them: stored one by one and read back as one wider load, as
// a call left them, they had to wait for the four stores.
inline bool ReadWords(FILE* file, uint32_t* words, int count) {
  uint8_t b[16];
  size_t size = static_cast<size_t>(count) * 4;
  if (std::fread(b, 1, size, file) != size) return false;
  for (int i = 0; i < count; i++)
    words[i] = static_cast<uint32_t>(b[4 * i]) | static_cast<uint32_t>(b[4 * i + 1]) << 8 |
               static_cast<uint32_t>(b[4 * i + 2]) << 16 | static_cast<uint32_t>(b[4 * i + 3]) << 24;
  return true;
}
