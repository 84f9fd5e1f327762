// Stand-in for the string and image library: KQString and the PCX picture loader ImageKQ.
#pragma once
#include <platform/export.h>
#include <cstdint>

// A heap string. The layout (text pointer, then 32-bit length) is read directly by callers and
// shared with plug-in libraries, so it holds nothing else.
struct UTILITY_API KQString {
  char* Text;   // zero-terminated copy, or null for the empty string
  int32_t Len;  // characters, without the terminator

  KQString();
  KQString(const char* text);
  KQString(const KQString& other);
  ~KQString();
  KQString& operator=(const KQString& other);
  KQString& operator=(const char* text);

  long Length() const;
  // Both return a string owned by the library that the next call of the same operation
  // overwrites, in any thread: copy the result at once, and never call either while another
  // thread may (Stagewire calls them too). SubString clamps the range to the text.
  KQString& SubString(long start, long count) const;
  KQString& ToUpper() const;
};

// Pixel layouts ImageKQ converts to.
enum kq_img_depth : int32_t {
  KQ_DEPTH_565 = 16,  // 16-bit pixels, 5-6-5
  KQ_DEPTH_555 = 17,  // 16-bit pixels, 5-5-5
};

// Reads a PCX picture (1, 2, 4 or 8 bits per pixel, paletted or 24-bit, RLE or raw) and stores
// in *pixels a buffer of Width x Height 16-bit pixels, row after row, from ::operator new, which
// the caller owns and releases with ::operator delete. A file that is missing, truncated or
// malformed leaves *pixels null and Width and Height 0.
struct UTILITY_API ImageKQ {
  int32_t Width;
  int32_t Height;

  ImageKQ(KQString file, kq_img_depth depth, unsigned char** pixels);
  ~ImageKQ();
  ImageKQ(const ImageKQ&) = delete;
  ImageKQ& operator=(const ImageKQ&) = delete;
};
