// The front object of the animated textures: reads a texture description, creates the effect it
// names and forwards drawing and release to it. Also the library's shared tables, its random
// sequence and the description token readers the effect loaders use.
// Threads: no two calls into Fluxpaint may overlap, nor one beside a Stagewire call (textures
// share one random sequence and the tables; scenes change the current directory): a host holds
// one lock around every call. See the README's "Threads".
#pragma once
#include <platform/export.h>
#include <platform/value_types.h>
#include <cstdint>
#include <cstdio>

// Effect type codes held in AnimatedTexture::Type.
enum : uint8_t {
  ATEX_WATER = 0,
  ATEX_PAL = 1,
  ATEX_SKY = 2,
  ATEX_NONE = 255,
};

// Fills SinTable and DivFiveTable and stores the pixel format (555: 5-5-5, anything else 5-6-5).
// Call once before loading or drawing any texture. Returns 1.
FLUXPAINT_API unsigned char InitAnimatedTextures(long pixelFormat);

// Reads a description's width and height into size->x and size->y and stores 16 in *depth.
// Returns 1, or 0 when the file does not open, the header is wrong or the size is missing.
FLUXPAINT_API unsigned char ATexGetDimension(const char* fileName, PT2D* size, long* depth);

class FLUXPAINT_API AnimatedTexture {
 public:
  uint8_t Type;         // ATEX_*
  void* Child;          // the WaterTexture or PalTexture; null for SKY and empty textures
  int32_t Width;        // texels per row
  int32_t Height;       // rows
  int32_t Speed;        // 99 minus the description's speed value
  uint32_t LastUpdate;  // millisecond clock at the last successful Load, minus 65535
  int32_t Depth;        // as passed to Load
  int32_t Format;       // as passed to Load (555 = 5-5-5)

  AnimatedTexture();
  ~AnimatedTexture();
  AnimatedTexture(const AnimatedTexture&) = delete;
  // Copies the eight fields: both textures then share one effect, and only one may free it.
  AnimatedTexture& operator=(const AnimatedTexture& other);

  long GetWidth();
  long GetHeight();
  long GetSpeed();
  long GetType();
  void* GetChild();
  unsigned long GetLastUpdate();

  // Returns 1 on success, 0 on failure (see the README for what each failure leaves).
  unsigned char Load(const char* fileName, long depth, long format);
  // Writes one new frame of Width x Height pixels; SKY and empty textures write nothing.
  void Draw(unsigned short* pixels);
  void Free();
};

// ---- Library-internal: shared by the effects, not exported ----

extern float SinTable[16384];
extern uint8_t DivFiveTable[1280];
extern int32_t PixelFormat;

// The one pseudo-random sequence of the library: state = state * 214013 + 2531011, each draw is
// bits 16..30 of the new state. State 1 at load; never reseeded by the library.
extern uint32_t RandomState;
// The same step on a copy of the state: a loop that also stores bytes keeps the copy in a
// register, where the global would be stored and reloaded around every byte it writes.
inline int32_t NextRandomOf(uint32_t& state) {
  state = state * 214013u + 2531011u;
  return static_cast<int32_t>((state >> 16) & 0x7FFF);
}
inline int32_t NextRandom() { return NextRandomOf(RandomState); }
// Two draws in a row, the second computed from the state two steps on (a * a and a * c + c) so
// that neither waits for the other; the state ends two steps on.
inline void NextRandomPairOf(uint32_t& state, int32_t* first, int32_t* second) {
  uint32_t one = state * 214013u + 2531011u;
  uint32_t two = state * (214013u * 214013u) + (214013u * 2531011u + 2531011u);
  state = two;
  *first = static_cast<int32_t>((one >> 16) & 0x7FFF);
  *second = static_cast<int32_t>((two >> 16) & 0x7FFF);
}

// Token readers over a description stream. Each consumes exactly what the standard "%s", "%d"
// and "%f" conversions consume and returns false where the conversion would fail. A word longer
// than 255 characters is consumed whole and stored cut to 255; an integer beyond 32 bits
// saturates; a real beyond float range becomes an infinity. A token (word or digits) longer than
// 4096 bytes fails the read, which stops after consuming about that much. White space before a
// token is read to its end in a stream that can tell its length; in one that cannot, more than
// 16 MiB of it fails the read.
bool ReadWord(FILE* file, char word[256]);
bool ReadInt(FILE* file, int32_t* value);
bool ReadFloat(FILE* file, float* value);
// Skips one word token; false at the end of the stream.
bool SkipWord(FILE* file);

// The shared implementations behind the effects' WaitSeparator, CorrectValue and CorrectValuef.
// The buffer is the caller's 256-byte token buffer; text beyond 255 bytes is consumed, not stored.
// False when the stream ends, or more than 4096 bytes other than white space pass (white space is
// bounded as before a token), before the separator.
bool SkipToSeparator(FILE* file, unsigned char* buffer, unsigned char separator);
// Bytes left in the stream from its position, or -1 when it cannot tell (a pipe, a device).
long StreamBytesLeft(FILE* file);
// value / (256 / width), truncating; a width outside 1..256 leaves the value unchanged.
void RescaleValue(long* value, long width);
// value / (256.0 / width); a width outside 1..256 leaves the value unchanged.
void RescaleValuef(float* value, long width);

// "label, integer" and "separated value" items of a description body: false when the stream
// ends or holds no number where one is expected.
bool ReadLabeledInt(FILE* file, char buffer[256], int32_t* value);
bool ReadSeparatedInt(FILE* file, char buffer[256], int32_t* value);
