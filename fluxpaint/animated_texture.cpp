#include <fluxpaint/animated_texture.h>

#include <fluxpaint/pal_texture.h>
#include <fluxpaint/water_texture.h>
#include <platform/system.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

float SinTable[16384];
uint8_t DivFiveTable[1280];
int32_t PixelFormat = 0;
uint32_t RandomState = 1;

unsigned char InitAnimatedTextures(long pixelFormat) {
  for (int i = 0; i < 1280; i++) DivFiveTable[i] = static_cast<uint8_t>(i / 5);
  // Single-precision constants, double-precision products: 6.283185 is a little under 2 pi.
  const float twoPi = 6.283185f;
  const float step = 1.0f / 16384.0f;
  for (int i = 0; i < 16384; i++) {
    double angle = (static_cast<double>(i) * twoPi) * static_cast<double>(step);
    SinTable[i] = static_cast<float>(std::sin(angle));
  }
  PixelFormat = static_cast<int32_t>(pixelFormat);
  return 1;
}

// ---- Token readers ----

static bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
static bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// What one read may consume. A token (a word, the digits of a number, the text before a
// separator other than white space) is a few hundred bytes at most in any real file, so a longer
// one, such as an endless run of zero bytes, fails the read instead of being consumed to its end.
// White space is bounded by the file itself; a host's own stream that cannot tell its length is
// held to kStreamRun bytes of it, far more than any description holds.
static const int kMaxRun = 4096;
static const long kStreamRun = 16L << 20;
static const int kTooLong = -2;  // SkipSpace's result past the white space a stream may hold

long StreamBytesLeft(FILE* file) {
  long pos = std::ftell(file);
  if (pos < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  long end = std::ftell(file);
  if (std::fseek(file, pos, SEEK_SET) != 0 || end < pos) return -1;
  return end - pos;
}

namespace {

// Counts the white space of one read. The first kMaxRun bytes cost nothing; past them the
// stream is measured once, and the rest of a file it can measure is allowed (so a file's white
// space never fails), kStreamRun otherwise.
struct SpaceRun {
  long left = kMaxRun;
  bool measured = false;
  bool Take(FILE* file) {
    if (left > 0) {
      left--;
      return true;
    }
    if (measured) return false;
    measured = true;
    long rest = StreamBytesLeft(file);
    left = rest >= 0 ? rest : kStreamRun - kMaxRun;
    return true;
  }
};

}  // namespace

static int SkipSpace(FILE* file) {
  SpaceRun run;
  int c = std::fgetc(file);
  while (c != EOF && IsSpace(c)) {
    if (!run.Take(file)) return kTooLong;
    c = std::fgetc(file);
  }
  return c;
}

bool ReadWord(FILE* file, char word[256]) {
  word[0] = 0;
  int c = SkipSpace(file);
  if (c == EOF || c == kTooLong) return false;
  int n = 0, length = 0;
  while (c != EOF && !IsSpace(c)) {
    if (++length > kMaxRun) return false;
    if (n < 255) word[n++] = static_cast<char>(c);
    c = std::fgetc(file);
  }
  if (c != EOF) std::ungetc(c, file);
  word[n] = 0;
  return true;
}

bool SkipWord(FILE* file) {
  char word[256];
  return ReadWord(file, word);
}

bool ReadInt(FILE* file, int32_t* value) {
  int c = SkipSpace(file);
  if (c == EOF || c == kTooLong) return false;
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = std::fgetc(file);
  }
  if (!IsDigit(c)) {
    if (c != EOF) std::ungetc(c, file);
    return false;
  }
  // Accumulate the magnitude up to just past the 32-bit range, then saturate.
  int64_t magnitude = 0;
  for (int digits = 0; IsDigit(c); digits++) {
    if (digits == kMaxRun) return false;
    if (magnitude <= static_cast<int64_t>(INT32_MAX) + 1) magnitude = magnitude * 10 + (c - '0');
    c = std::fgetc(file);
  }
  if (c != EOF) std::ungetc(c, file);
  int64_t v = negative ? -magnitude : magnitude;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  *value = static_cast<int32_t>(v);
  return true;
}

// The short text of "inf", "infinity" or "nan" as read.
struct RealText {
  char text[16];
  int n = 0;
  void Add(int c) {
    if (n < static_cast<int>(sizeof text) - 1) text[n++] = static_cast<char>(c);
  }
};

static bool MatchWordCI(FILE* file, int* c, const char* rest, RealText* t) {
  // *c holds the first letter, already matched; consumes the rest while it matches.
  for (const char* p = rest; *p; p++) {
    *c = std::fgetc(file);
    if (*c == EOF || (*c | 0x20) != *p) return false;
    t->Add(*c);
  }
  *c = std::fgetc(file);
  return true;
}

// A decimal real of any length, reduced to at most kMaxDigits significant digits, a sticky digit
// that stands for every non-zero digit dropped beyond them, and a power of ten. Leading zeros
// are dropped, so a long run of them cannot push the value out of the kept digits; 240 digits
// and the sticky digit round every float exactly as the full text would.
struct RealDigits {
  static constexpr int kMaxDigits = 240;
  char digits[kMaxDigits + 2];
  int n = 0;
  bool sticky = false;
  int64_t scale = 0;  // the value is digits x 10^scale
  void Integer(int c) {
    if (n == 0 && c == '0') return;
    if (n < kMaxDigits) {
      digits[n++] = static_cast<char>(c);
    } else {
      sticky |= c != '0';
      if (scale < 1000000) scale++;
    }
  }
  void Fraction(int c) {
    if (n == 0 && c == '0') {
      if (scale > -1000000) scale--;
      return;
    }
    if (n < kMaxDigits) {
      digits[n++] = static_cast<char>(c);
      scale--;
    } else {
      sticky |= c != '0';
    }
  }
};

bool ReadFloat(FILE* file, float* value) {
  int c = SkipSpace(file);
  if (c == EOF || c == kTooLong) return false;
  bool negative = false, sign = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    sign = true;
    c = std::fgetc(file);
  }
  if (c != EOF && ((c | 0x20) == 'i' || (c | 0x20) == 'n')) {
    RealText t;
    if (sign) t.Add(negative ? '-' : '+');
    // "inf", "infinity" and "nan" in any case.
    bool ok;
    t.Add(c);
    if ((c | 0x20) == 'i') {
      ok = MatchWordCI(file, &c, "nf", &t);
      if (ok && c != EOF && (c | 0x20) == 'i') {
        t.Add(c);
        ok = MatchWordCI(file, &c, "nity", &t);
      }
    } else {
      ok = MatchWordCI(file, &c, "an", &t);
    }
    if (c != EOF) std::ungetc(c, file);
    if (!ok) return false;
    t.text[t.n] = 0;
    *value = std::strtof(t.text, nullptr);
    return true;
  }
  RealDigits r;
  bool digits = false;
  int length = 0;
  while (IsDigit(c)) {
    if (++length > kMaxRun) return false;
    r.Integer(c);
    digits = true;
    c = std::fgetc(file);
  }
  if (c == '.') {
    c = std::fgetc(file);
    while (IsDigit(c)) {
      if (++length > kMaxRun) return false;
      r.Fraction(c);
      digits = true;
      c = std::fgetc(file);
    }
  }
  if (!digits) {
    if (c != EOF) std::ungetc(c, file);
    return false;
  }
  int64_t exponent = 0;
  if (c == 'e' || c == 'E') {
    // The exponent's text is consumed as far as it could continue a number; the value uses
    // only a complete exponent.
    c = std::fgetc(file);
    bool expNegative = false;
    if (c == '+' || c == '-') {
      expNegative = c == '-';
      c = std::fgetc(file);
    }
    while (IsDigit(c)) {
      if (++length > kMaxRun) return false;
      if (exponent < 1000000) exponent = exponent * 10 + (c - '0');
      c = std::fgetc(file);
    }
    if (expNegative) exponent = -exponent;
  }
  if (c != EOF) std::ungetc(c, file);
  if (r.n == 0) {
    *value = negative ? -0.0f : 0.0f;
    return true;
  }
  if (r.sticky) {
    r.digits[r.n++] = '1';
    r.scale--;
  }
  r.digits[r.n] = 0;
  // Beyond 10^+-100000 every float is zero or infinite, so the power is clamped there.
  int64_t power = r.scale + exponent;
  if (power > 100000) power = 100000;
  if (power < -100000) power = -100000;
  char text[RealDigits::kMaxDigits + 32];
  std::snprintf(text, sizeof text, "%s%se%lld", negative ? "-" : "", r.digits, static_cast<long long>(power));
  *value = std::strtof(text, nullptr);
  return true;
}

bool SkipToSeparator(FILE* file, unsigned char* buffer, unsigned char separator) {
  uint16_t pos = 0;
  SpaceRun run;
  int length = 0;
  for (;;) {
    int c = std::fgetc(file);
    if (c == EOF) break;
    if (c == separator) {
      buffer[pos] = 0;
      return true;
    }
    if (IsSpace(c) ? !run.Take(file) : ++length > kMaxRun) break;
    if (pos < 255) buffer[pos++] = static_cast<unsigned char>(c);
  }
  buffer[pos] = 0;
  return false;
}

void RescaleValue(long* value, long width) {
  if (width < 1 || width > 256) return;
  *value = *value / (256 / width);
}

void RescaleValuef(float* value, long width) {
  if (width < 1 || width > 256) return;
  *value = static_cast<float>(*value / (256.0 / static_cast<double>(width)));
}

bool ReadLabeledInt(FILE* file, char buffer[256], int32_t* value) {
  return ReadWord(file, buffer) && ReadInt(file, value);
}

bool ReadSeparatedInt(FILE* file, char buffer[256], int32_t* value) {
  return SkipToSeparator(file, reinterpret_cast<unsigned char*>(buffer), '=') && ReadInt(file, value);
}

// ---- Header ----

static bool EqualsNoCase(const char* a, const char* b) {
  for (; *a && *b; a++, b++) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return *a == *b;
}

// Reads "[ATEXTURE" and "FILE]"; false on a mismatch or an early end.
static bool ReadHeaderWords(FILE* file) {
  char word[256];
  if (!ReadWord(file, word) || std::strcmp(word, "[ATEXTURE") != 0) return false;
  if (!ReadWord(file, word) || std::strcmp(word, "FILE]") != 0) return false;
  return true;
}

unsigned char ATexGetDimension(const char* fileName, PT2D* size, long* depth) {
  FILE* file = SysOpenFile(fileName, SYS_OPEN_EXACT);
  if (!file) return 0;
  char word[256];
  int32_t width = 0, height = 0;
  bool ok = ReadHeaderWords(file) && ReadWord(file, word);
  if (ok && EqualsNoCase(word, "WATER")) ok = SkipWord(file) && SkipWord(file);
  ok = ok && SkipWord(file) && SkipWord(file) && SkipWord(file) && ReadInt(file, &width) && SkipWord(file) &&
       ReadInt(file, &height);
  std::fclose(file);
  if (!ok) return 0;
  size->x = width;
  size->y = height;
  *depth = 16;
  return 1;
}

// ---- AnimatedTexture ----

AnimatedTexture::AnimatedTexture()
    : Type(ATEX_NONE), Child(nullptr), Width(0), Height(0), Speed(0), LastUpdate(0), Depth(0), Format(0) {}

AnimatedTexture::~AnimatedTexture() {
  if (Child) Free();
}

AnimatedTexture& AnimatedTexture::operator=(const AnimatedTexture& o) {
  Type = o.Type;
  Child = o.Child;
  Width = o.Width;
  Height = o.Height;
  Speed = o.Speed;
  LastUpdate = o.LastUpdate;
  Depth = o.Depth;
  Format = o.Format;
  return *this;
}

long AnimatedTexture::GetWidth() { return Width; }
long AnimatedTexture::GetHeight() { return Height; }
long AnimatedTexture::GetSpeed() { return Speed; }
long AnimatedTexture::GetType() { return static_cast<long>(Type); }
void* AnimatedTexture::GetChild() { return Child; }
unsigned long AnimatedTexture::GetLastUpdate() { return LastUpdate; }

unsigned char AnimatedTexture::Load(const char* fileName, long depth, long format) {
  FILE* file = SysOpenFile(fileName, SYS_OPEN_EXACT);
  if (!file) return 0;
  if (Child) Free();

  char word[256];
  uint8_t type = ATEX_NONE;
  if (ReadHeaderWords(file) && ReadWord(file, word)) {
    if (EqualsNoCase(word, "PAL"))
      type = ATEX_PAL;
    else if (EqualsNoCase(word, "WATER"))
      type = ATEX_WATER;
    else if (EqualsNoCase(word, "SKY"))
      type = ATEX_SKY;
  }
  if (type == ATEX_NONE) {
    std::fclose(file);
    return 0;
  }

  Type = type;
  Depth = static_cast<int32_t>(depth);
  Format = static_cast<int32_t>(format);

  bool ok = true;
  if (type != ATEX_SKY) {
    long width = Width, height = Height, speed = Speed;
    if (type == ATEX_WATER) {
      WaterTexture* water = new (std::nothrow) WaterTexture();
      Child = water;
      ok = water && water->Load(file, &width, &height, &speed, depth, format) == 1;
    } else {
      PalTexture* pal = new (std::nothrow) PalTexture();
      Child = pal;
      ok = pal && pal->Load(file, &width, &height, &speed, depth, format) == 1;
    }
    Width = static_cast<int32_t>(width);
    Height = static_cast<int32_t>(height);
    Speed = static_cast<int32_t>(speed);
  }
  std::fclose(file);
  if (!ok) {
    Free();
    return 0;
  }
  LastUpdate = SysMilliseconds() - 0xFFFFu;
  return 1;
}

void AnimatedTexture::Draw(unsigned short* pixels) {
  if (!Child) return;
  if (Type == ATEX_WATER)
    static_cast<WaterTexture*>(Child)->Draw(pixels);
  else if (Type == ATEX_PAL)
    static_cast<PalTexture*>(Child)->Draw(pixels);
}

void AnimatedTexture::Free() {
  if (Child) {
    if (Type == ATEX_WATER) {
      WaterTexture* water = static_cast<WaterTexture*>(Child);
      water->Free();
      delete water;
    } else if (Type == ATEX_PAL) {
      PalTexture* pal = static_cast<PalTexture*>(Child);
      pal->Free();
      delete pal;
    }
  }
  Child = nullptr;
  Width = Height = Speed = 0;
  Type = ATEX_NONE;
}
