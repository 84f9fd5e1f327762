#include <platform/utility.h>

#include <platform/system.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// ---- KQString ----

static void AssignText(KQString* s, const char* text, size_t length) {
  char* copy = nullptr;
  if (text) {
    copy = static_cast<char*>(std::malloc(length + 1));
    if (copy) {
      std::memcpy(copy, text, length);
      copy[length] = 0;
    }
  }
  std::free(s->Text);
  s->Text = copy;
  s->Len = copy ? static_cast<int32_t>(length) : 0;
}

KQString::KQString() : Text(nullptr), Len(0) {}
KQString::KQString(const char* text) : Text(nullptr), Len(0) {
  if (text) AssignText(this, text, std::strlen(text));
}
KQString::KQString(const KQString& o) : Text(nullptr), Len(0) {
  if (o.Text) AssignText(this, o.Text, static_cast<size_t>(o.Len));
}
KQString::~KQString() { std::free(Text); }

KQString& KQString::operator=(const KQString& o) {
  if (this != &o) AssignText(this, o.Text, o.Text ? static_cast<size_t>(o.Len) : 0);
  return *this;
}
KQString& KQString::operator=(const char* text) {
  if (text != Text) AssignText(this, text, text ? std::strlen(text) : 0);
  return *this;
}

long KQString::Length() const { return Len; }

KQString& KQString::SubString(long start, long count) const {
  static KQString result;
  if (!Text) {
    result = static_cast<const char*>(nullptr);
    return result;
  }
  if (start < 0) start = 0;
  if (start > Len) start = Len;
  if (count < 0) count = 0;
  if (count > Len - start) count = Len - start;
  AssignText(&result, Text + start, static_cast<size_t>(count));
  return result;
}

KQString& KQString::ToUpper() const {
  static KQString result;
  result = *this;
  for (int32_t i = 0; i < result.Len; i++) {
    char c = result.Text[i];
    if (c >= 'a' && c <= 'z') result.Text[i] = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

// ---- ImageKQ ----

// PCX layout: a 128-byte header, then the scan lines, each holding every plane of one row in
// turn (bytes-per-line bytes a plane, padding included), RLE-coded or raw. 8-bit pictures end
// with 0x0C and a 256-entry RGB palette; the 1-, 2- and 4-bit kinds use the 16-entry palette
// of the header.
static const int kPcxHeaderSize = 128;
static const int kPcxPaletteTail = 769;
static const int64_t kPcxMaxSide = 8192;

static uint32_t ReadLe16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }

static uint16_t PackPixel(uint32_t r, uint32_t g, uint32_t b, bool is565) {
  if (is565) return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
  return static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
}

// Hands out the pixel data a chunk at a time and never more than the data region holds.
struct PcxSource {
  FILE* File;
  uint64_t Left;  // bytes of the data region not yet read into Buf
  size_t Pos, Len;
  bool Rle;
  uint32_t RunLeft;  // bytes still owed by the current run
  uint8_t RunValue;
  uint8_t Buf[4096];
};

static bool NextByte(PcxSource* s, uint8_t* out) {
  if (s->Pos == s->Len) {
    if (s->Left == 0) return false;
    size_t want = s->Left < sizeof s->Buf ? static_cast<size_t>(s->Left) : sizeof s->Buf;
    if (std::fread(s->Buf, 1, want, s->File) != want) return false;
    s->Left -= want;
    s->Pos = 0;
    s->Len = want;
  }
  *out = s->Buf[s->Pos++];
  return true;
}

// Fills one whole scan line. The coded data is one continuous stream: a run that goes past the
// end of a line carries on into the next line (and what is left of it after the last line is
// ignored), so a line is never written past its end and no decoded byte is lost between lines.
// A run of length 0 (0xC0) consumes its value byte and emits nothing.
static bool FillLine(PcxSource* s, uint8_t* line, size_t count) {
  size_t i = 0;
  while (i < count) {
    if (!s->Rle) {
      if (!NextByte(s, &line[i])) return false;
      i++;
      continue;
    }
    if (s->RunLeft == 0) {
      uint8_t b;
      if (!NextByte(s, &b)) return false;
      if ((b & 0xC0) == 0xC0) {
        if (!NextByte(s, &s->RunValue)) return false;
        s->RunLeft = b & 0x3Fu;
      } else {
        s->RunValue = b;
        s->RunLeft = 1;
      }
      continue;
    }
    size_t n = count - i < s->RunLeft ? count - i : s->RunLeft;
    std::memset(line + i, s->RunValue, n);
    i += n;
    s->RunLeft -= static_cast<uint32_t>(n);
  }
  return true;
}

// Decodes the open file into a new buffer of width x height pixels; false on any fault, with
// nothing left allocated.
static bool DecodePcx(FILE* f, bool is565, uint16_t** outPixels, int32_t* outW, int32_t* outH) {
  if (std::fseek(f, 0, SEEK_END) != 0) return false;
  long fileSize = std::ftell(f);
  if (fileSize < kPcxHeaderSize || std::fseek(f, 0, SEEK_SET) != 0) return false;

  uint8_t h[kPcxHeaderSize];
  if (std::fread(h, 1, sizeof h, f) != sizeof h) return false;
  if (h[0] != 0x0A || h[2] > 1) return false;
  const uint32_t bits = h[3], planes = h[65];
  const bool paletted8 = bits == 8 && planes == 1;
  const bool rgb24 = bits == 8 && planes == 3;
  const bool packed = planes == 1 && (bits == 1 || bits == 2 || bits == 4);
  const bool planar = bits == 1 && planes >= 2 && planes <= 4;
  if (!paletted8 && !rgb24 && !packed && !planar) return false;

  const int64_t width = static_cast<int64_t>(ReadLe16(h + 8)) - ReadLe16(h + 4) + 1;
  const int64_t height = static_cast<int64_t>(ReadLe16(h + 10)) - ReadLe16(h + 6) + 1;
  if (width < 1 || height < 1 || width > kPcxMaxSide || height > kPcxMaxSide) return false;
  const uint64_t bytesPerLine = ReadLe16(h + 66);
  if (bytesPerLine < (static_cast<uint64_t>(width) * bits + 7) / 8) return false;

  // The data must be able to hold every line before anything is allocated: raw data byte for
  // byte, RLE data at most 63 bytes from each two-byte pair.
  uint64_t dataSize = static_cast<uint64_t>(fileSize) - kPcxHeaderSize;
  if (paletted8) {
    if (dataSize < static_cast<uint64_t>(kPcxPaletteTail)) return false;
    dataSize -= kPcxPaletteTail;
  }
  const uint64_t lineBytes = bytesPerLine * planes;
  const uint64_t total = lineBytes * static_cast<uint64_t>(height);
  // When the product is formed, dataSize < total < 2^31, so it cannot overflow.
  const uint64_t most = h[2] == 0 || dataSize >= total ? dataSize : dataSize / 2 * 63 + dataSize % 2;
  if (total > most) return false;

  uint16_t lut[256];
  if (paletted8) {
    uint8_t tail[kPcxPaletteTail];
    if (std::fseek(f, fileSize - kPcxPaletteTail, SEEK_SET) != 0) return false;
    if (std::fread(tail, 1, sizeof tail, f) != sizeof tail || tail[0] != 0x0C) return false;
    for (int i = 0; i < 256; i++) lut[i] = PackPixel(tail[1 + 3 * i], tail[2 + 3 * i], tail[3 + 3 * i], is565);
    if (std::fseek(f, kPcxHeaderSize, SEEK_SET) != 0) return false;
  } else if (!rgb24) {
    for (int i = 0; i < 16; i++) lut[i] = PackPixel(h[16 + 3 * i], h[17 + 3 * i], h[18 + 3 * i], is565);
  }

  // Both sizes are bounded: lineBytes by 4 planes of 65535 bytes, the picture by 8192 x 8192.
  const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
  uint8_t* line = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(lineBytes)));
  uint16_t* pixels = static_cast<uint16_t*>(::operator new(pixelCount * 2, std::nothrow));
  PcxSource* src = static_cast<PcxSource*>(std::malloc(sizeof(PcxSource)));
  bool ok = line && pixels && src;
  if (ok) {
    src->File = f;
    src->Left = dataSize;
    src->Pos = src->Len = 0;
    src->Rle = h[2] == 1;
    src->RunLeft = 0;
    src->RunValue = 0;
  }
  const size_t w = static_cast<size_t>(width), bpl = static_cast<size_t>(bytesPerLine);
  for (int64_t y = 0; ok && y < height; y++) {
    ok = FillLine(src, line, static_cast<size_t>(lineBytes));
    if (!ok) break;
    uint16_t* row = pixels + static_cast<size_t>(y) * w;
    if (paletted8) {
      for (size_t x = 0; x < w; x++) row[x] = lut[line[x]];
    } else if (rgb24) {
      for (size_t x = 0; x < w; x++) row[x] = PackPixel(line[x], line[bpl + x], line[2 * bpl + x], is565);
    } else if (packed) {
      const uint32_t mask = (1u << bits) - 1;
      for (size_t x = 0; x < w; x++) {
        size_t bit = x * bits;
        row[x] = lut[(line[bit >> 3] >> (8 - bits - (bit & 7))) & mask];
      }
    } else {
      for (size_t x = 0; x < w; x++) {
        uint32_t index = 0;
        for (uint32_t p = 0; p < planes; p++) index |= ((line[p * bpl + (x >> 3)] >> (7 - (x & 7))) & 1u) << p;
        row[x] = lut[index];
      }
    }
  }
  std::free(src);
  std::free(line);
  if (!ok) {
    ::operator delete(pixels);
    return false;
  }
  *outPixels = pixels;
  *outW = static_cast<int32_t>(width);
  *outH = static_cast<int32_t>(height);
  return true;
}

ImageKQ::ImageKQ(KQString file, kq_img_depth depth, unsigned char** pixels) : Width(0), Height(0) {
  if (!pixels) return;
  *pixels = nullptr;
  if (!file.Text || (depth != KQ_DEPTH_565 && depth != KQ_DEPTH_555)) return;
  FILE* f = SysOpenFile(file.Text, SYS_OPEN_ANY_CASE);
  if (!f) return;
  uint16_t* decoded = nullptr;
  if (DecodePcx(f, depth == KQ_DEPTH_565, &decoded, &Width, &Height)) *pixels = reinterpret_cast<unsigned char*>(decoded);
  std::fclose(f);
}

ImageKQ::~ImageKQ() {}
