#include <fluxpaint/water_texture.h>

#include <fluxpaint/animated_texture.h>
#include <platform/utility.h>
#include <platform/value_types.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__) || defined(_M_X64)
#define WATER_HAVE_SSE2 1
#include <emmintrin.h>
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif
// The AVX2 and AVX-512 paths call the SSE2 forms for their edges, so a build without SSE2 has
// neither.
#if WATER_HAVE_SSE2 && (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define WATER_HAVE_AVX2 1
#include <immintrin.h>
#endif

// ---- Loading ----

static bool IsPowerOfTwo(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// A count of records, each at least minBytes long, that the rest of the file could hold. Without
// a known size the count is held to what a description of a few megabytes could hold.
static bool CountFits(FILE* file, int32_t count, long minBytes) {
  if (count <= 0) return true;
  long remaining = StreamBytesLeft(file);
  if (remaining < 0) remaining = 1L << 22;
  return count <= remaining / minBytes;
}

// Keeps the low 16 bits, as the records store them.
static int16_t Low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// The half-width of a circle's row e as Draw computes it in 16 bits: floor(sqrt(r2 - e^2)), 0
// where r2 - e^2 is negative as a 32-bit integer.
static inline int16_t CircleSpan(uint32_t r2, int16_t e) {
  int32_t arg = static_cast<int32_t>(r2 - static_cast<uint32_t>(static_cast<int32_t>(e) * e));
  // sqrt(arg) <= 46341, so the truncation fits.
  return Low16(arg < 0 ? 0 : static_cast<int32_t>(std::sqrt(static_cast<double>(arg))));
}

int32_t WaterCirclePasses(int32_t radius) {
  const uint32_t r2 = static_cast<uint32_t>(radius) * static_cast<uint32_t>(radius);
  int16_t e = 0, b = 0;
  int32_t passes = 0;
  // Draw's loop, counted: e steps through each 16-bit value at most once before the loop ends,
  // so the count stays below 65536; the bound makes that certain for every radius.
  do {
    if (++passes == 65536) return passes;
    e = Low16(e + 1);
    b = CircleSpan(r2, e);
  } while (e <= b);
  return passes;
}

int64_t WaterFrameCellCap(int32_t width, int32_t height) {
  const int64_t cap = static_cast<int64_t>(WATER_FRAME_CELLS_PER_CELL) * width * height;
  const int64_t least = WATER_MIN_FRAME_CELLS;
  return cap > least ? cap : least;
}

// Cells the sources write in one frame: five per point or drop at most, a line's length up to the
// field's size (it revisits its cells after that), eight per pass of a circle. Computed in 64
// bits over every figure, so nothing can wrap.
static bool WithinFrameCaps(const WaterTexture* w) {
  const int64_t field = static_cast<int64_t>(w->Width) * w->Height;
  const int64_t cap = WaterFrameCellCap(w->Width, w->Height);
  const int64_t size = w->FigureSize;
  const int64_t circle = 8 * static_cast<int64_t>(WaterCirclePasses(w->FigureSize));
  int64_t cells = 5 * static_cast<int64_t>(w->PointCount > 0 ? w->PointCount : 0) +
                  5 * static_cast<int64_t>(w->DropCount > 0 ? w->DropCount : 0);
  for (int32_t i = 0; i < w->FigureCount && cells <= cap; i++) {
    uint32_t kind = static_cast<uint32_t>(w->Figures[i].Kind);
    if (kind <= 3)
      cells += size <= 0 ? 0 : (size < field ? size : field);
    else if (kind == 4)
      cells += circle;
  }
  return cells <= cap;
}

static int32_t Rescaled(int32_t value, int32_t width) {
  long v = value;
  RescaleValue(&v, width);
  return static_cast<int32_t>(v);
}

// The last three characters become "PCX"; a shorter name gets as much of it as fits.
static void PictureName(char* name) {
  size_t n = std::strlen(name);
  const char* ext = "PCX";
  size_t k = n < 3 ? n : 3;
  std::memcpy(name + n - k, ext + 3 - k, k);
}

// The body up to the picture: speed, mode, size (and the height fields it sizes), scroll steps
// and the picture name, which is left in buffer with its PCX ending.
static bool LoadPrologue(WaterTexture* w, FILE* file, char* buffer, long* width, long* height, long* speed) {
  int32_t value = 0;
  if (!ReadLabeledInt(file, buffer, &value)) return false;
  *speed = 99 - static_cast<long>(value);
  if (!ReadLabeledInt(file, buffer, &value)) return false;
  w->DisplaceMode = value == 1;
  if (!ReadLabeledInt(file, buffer, &value)) return false;
  *width = value;
  if (!ReadLabeledInt(file, buffer, &value)) return false;
  *height = value;
  w->Width = static_cast<int32_t>(*width);
  w->Height = static_cast<int32_t>(*height);
  // Drawing wraps indices with a mask and steps rows with a shift.
  if (!IsPowerOfTwo(w->Width) || w->Width > 256 || !IsPowerOfTwo(w->Height) || w->Height > 32768) return false;

  size_t cells = static_cast<size_t>(w->Width) * static_cast<size_t>(w->Height);
  w->HeightA = static_cast<uint8_t*>(std::calloc(cells, 1));
  if (!w->HeightA) return false;
  w->HeightB = static_cast<uint8_t*>(std::calloc(cells, 1));
  if (!w->HeightB) return false;

  if (!ReadLabeledInt(file, buffer, &value)) return false;
  w->ScrollStepX = Rescaled(value, w->Width);
  if (!ReadLabeledInt(file, buffer, &value)) return false;
  w->ScrollStepY = Rescaled(value, w->Width);
  if (!ReadWord(file, buffer) || !ReadWord(file, buffer)) return false;
  PictureName(buffer);
  return true;
}

// The body after the picture: point sources, figure sources and drops; then the state of a calm
// surface.
static bool LoadSources(WaterTexture* w, FILE* file, char* buffer) {
  const int32_t width = w->Width;
  if (!ReadLabeledInt(file, buffer, &w->PointShape) || !ReadLabeledInt(file, buffer, &w->PointFrequency) ||
      !ReadLabeledInt(file, buffer, &w->PointAmplitude) || !ReadLabeledInt(file, buffer, &w->PointCount))
    return false;
  // Each point is at least "=x=y".
  if (!CountFits(file, w->PointCount, 4)) return false;
  if (w->PointCount > 0) {
    w->Points = static_cast<PointSource*>(std::calloc(static_cast<size_t>(w->PointCount), sizeof(PointSource)));
    if (!w->Points) return false;
  }
  for (int32_t i = 0; i < w->PointCount; i++) {
    int32_t x = 0, y = 0;
    if (!ReadSeparatedInt(file, buffer, &x) || !ReadSeparatedInt(file, buffer, &y)) return false;
    w->Points[i].X = Low16(Rescaled(x, width));
    w->Points[i].Y = Low16(Rescaled(y, width));
  }

  int32_t size = 0;
  if (!ReadLabeledInt(file, buffer, &size)) return false;
  w->FigureSize = Rescaled(size, width);
  if (!ReadLabeledInt(file, buffer, &w->FigureFrequency) || !ReadLabeledInt(file, buffer, &w->FigureAmplitude) ||
      !ReadLabeledInt(file, buffer, &w->FigureCount))
    return false;
  // Each figure is at least "=x=y=k".
  if (!CountFits(file, w->FigureCount, 6)) return false;
  if (w->FigureCount > 0) {
    w->Figures = static_cast<FigureSource*>(std::calloc(static_cast<size_t>(w->FigureCount), sizeof(FigureSource)));
    if (!w->Figures) return false;
  }
  for (int32_t i = 0; i < w->FigureCount; i++) {
    int32_t x = 0, y = 0, kind = 0;
    if (!ReadSeparatedInt(file, buffer, &x) || !ReadSeparatedInt(file, buffer, &y) ||
        !ReadSeparatedInt(file, buffer, &kind))
      return false;
    w->Figures[i].X = Low16(Rescaled(x, width));
    w->Figures[i].Y = Low16(Rescaled(y, width));
    w->Figures[i].Kind = kind;
  }

  if (!ReadLabeledInt(file, buffer, &w->DropShape) || !ReadLabeledInt(file, buffer, &w->DropCount) ||
      !ReadLabeledInt(file, buffer, &w->DropHeight))
    return false;
  if (!WithinFrameCaps(w)) return false;

  w->ScrollX = w->ScrollY = 0;
  w->PointPhase = w->FigurePhase = 0;
  w->Swap = false;
  w->CalculateDefTable();
  return true;
}

unsigned char WaterTexture::Load(FILE* file, long* width, long* height, long* speed, long depth, long format) {
  char buffer[256];
  if (!LoadPrologue(this, file, buffer, width, height, speed)) return 0;

  size_t pictureTexels = DisplaceMode ? static_cast<size_t>(Width) * static_cast<size_t>(Height) : 128u * 128u;
  Picture = static_cast<uint16_t*>(std::calloc(pictureTexels, sizeof(uint16_t)));
  if (!Picture) return 0;

  unsigned char* pixels = nullptr;
  kq_img_depth layout = depth == 16 && format == 555 ? KQ_DEPTH_555 : KQ_DEPTH_565;
  ImageKQ image(KQString(buffer), layout, &pixels);
  if (!pixels) return 0;
  // The decoded pixels are copied from the start of the buffer, row after row as decoded; what a
  // smaller picture lacks stays zero.
  uint64_t decoded = image.Width > 0 && image.Height > 0
                         ? static_cast<uint64_t>(image.Width) * static_cast<uint64_t>(image.Height)
                         : 0;
  size_t copied = decoded < pictureTexels ? static_cast<size_t>(decoded) : pictureTexels;
  std::memcpy(Picture, pixels, copied * sizeof(uint16_t));
  ::operator delete(pixels);
  if (decoded == 0) return 0;

  return LoadSources(this, file, buffer) ? 1 : 0;
}

void WaterTexture::CalculateDefTable() {
  const double pi = 3.141592653589793;
  const double inv255 = 0.00392156862745098;
  // 0.04f is a little below 0.04, so t is one less than R / 25 where R is a multiple of 25.
  const double tScale = static_cast<double>(0.04f);
  for (int i = 0; i < 256; i++) {
    int q = i / 3;
    int r = q + 150;
    double theta = ((i + i) * pi) * inv255;
    int s = static_cast<int>((r * std::sin(theta)) * -0.04);
    int c = static_cast<int>((r * std::cos(theta)) * 0.04);
    int t = static_cast<int>((q + 150) * tScale);
    DefTable[i] = c - s * Width - t;
  }
}

void WaterTexture::Free() {
  std::free(HeightA);
  HeightA = nullptr;
  std::free(HeightB);
  HeightB = nullptr;
  std::free(Picture);
  Picture = nullptr;
  std::free(Figures);
  Figures = nullptr;
  std::free(Points);
  Points = nullptr;
}

WaterTexture& WaterTexture::operator=(const WaterTexture&) = default;

void WaterTexture::WaitSeparator(FILE* file, unsigned char* buffer, unsigned char separator) {
  SkipToSeparator(file, buffer, separator);
}

void WaterTexture::CorrectValue(long* value, long width) { RescaleValue(value, width); }

// ---- Drawing ----

namespace {

// Working values of one frame. Index arithmetic is unsigned 32-bit so it wraps before the mask.
struct Frame {
  uint32_t W, H, N, M;
  unsigned S;
  uint8_t* A;  // HeightA
  uint8_t* B;  // HeightB
};

}  // namespace

// Sources write the same value into both fields, HeightB first.
static inline void Put(const Frame& f, uint32_t i, uint8_t v) {
  f.B[i & f.M] = v;
  f.A[i & f.M] = v;
}

static inline void PutCross(const Frame& f, uint32_t p, uint8_t v) {
  Put(f, p + 1, v);
  Put(f, p - 1, v);
  Put(f, p + f.W, v);
  Put(f, p - f.W, v);
}

// Writes a point or drop shape: 1 one cell, 2 a cell with arms of the given value, else a cross.
static inline void PutShape(const Frame& f, int32_t shape, uint32_t p, uint8_t v, uint8_t arm) {
  if (shape == 1) {
    Put(f, p, v);
  } else if (shape == 2) {
    Put(f, p, v);
    PutCross(f, p, arm);
  } else {
    PutCross(f, p, v);
    Put(f, p, v);
  }
}

// The oscillator of a source group. k can exceed every integer type for large phases, so its low
// 14 bits come from the exact remainder of the truncated product rather than a conversion.
static uint8_t Oscillator(int32_t frequency, int32_t phase, int32_t amplitude) {
  double k = ((static_cast<double>(frequency) * static_cast<double>(0.1f)) * static_cast<double>(phase)) *
             static_cast<double>(27.5f);
  int index = 0;
  // Inside the int range the truncation converts exactly and its low 14 bits in two's complement
  // are what the remainder below gives; a 32-bit x86 build's fmod runs x87 remainder steps, about
  // 4 % of a 32 x 32 frame.
  // Not std::isfinite: an unoptimised clang build would export that inline overload.
  if (std::fabs(k) < 2147483648.0) {
    index = static_cast<int32_t>(k) & 16383;
  } else if (std::fabs(k) <= DBL_MAX) {
    double r = std::fmod(std::trunc(k), 16384.0);
    if (r < 0) r += 16384.0;
    index = static_cast<int>(r) & 16383;
  }
  // |v| <= |amplitude| <= 2^31, so the truncation fits 64 bits, and 32 wherever |v| < 2^31: the
  // 32-bit x86 build converts to 64 bits through the x87 unit, changing its control word twice.
  double v = ((static_cast<double>(SinTable[index]) + 1.0) * 0.5) * static_cast<double>(amplitude);
  if (std::fabs(v) < 2147483648.0) return static_cast<uint8_t>(static_cast<uint32_t>(static_cast<int32_t>(v)));
  return static_cast<uint8_t>(static_cast<uint64_t>(static_cast<int64_t>(v)));
}

// The value each source group's oscillator will give in the next frame, worked out while this
// frame's ripple step and pixel pass run: computed when the frame needs it, its chain of some
// 40 cycles of float operations held up the first source's writes and so everything after them
// (about 3 % of a 32 x 32 frame).
// A value is used only when every input matches, so a host that changes any of them, or draws
// other records in between, gets the oscillator computed afresh.
struct OscillatorValue {
  int32_t frequency, phase, amplitude;
  uint8_t value;
  bool known;
};
static OscillatorValue NextOscillator[2];

static inline uint8_t OscillatorOf(int group, int32_t frequency, int32_t phase, int32_t amplitude) {
  const OscillatorValue& next = NextOscillator[group];
  if (next.known && next.frequency == frequency && next.phase == phase && next.amplitude == amplitude)
    return next.value;
  return Oscillator(frequency, phase, amplitude);
}

// After DrawSources, for the phases it has moved on to.
static void PrepareOscillators(const WaterTexture* w) {
  if (w->PointCount > 0)
    NextOscillator[0] = {w->PointFrequency, w->PointPhase, w->PointAmplitude,
                         Oscillator(w->PointFrequency, w->PointPhase, w->PointAmplitude), true};
  if (w->FigureCount > 0)
    NextOscillator[1] = {w->FigureFrequency, w->FigurePhase, w->FigureAmplitude,
                         Oscillator(w->FigureFrequency, w->FigurePhase, w->FigureAmplitude), true};
}

static inline uint32_t CellIndex(const Frame& f, int32_t x, int32_t y) {
  return static_cast<uint32_t>(x) + (static_cast<uint32_t>(y) << f.S);
}

// The spans of the passes after the first of the radius drawn last, for circles of up to 64
// such passes: they depend on the radius alone, and each is a square root that its pass's writes
// wait for (2-4 % of a 32 x 32 frame in the 32-bit build).
struct CircleSpans {
  bool known;
  int32_t radius, count;
  int16_t b[64];  // the span of pass k + 1, whose e is k + 1
};
static CircleSpans LastCircle;

static const CircleSpans* SpansOf(int32_t radius) {
  CircleSpans& s = LastCircle;
  if (s.known && s.radius == radius) return &s;
  s.known = false;
  const uint32_t r2 = static_cast<uint32_t>(radius) * static_cast<uint32_t>(radius);
  int32_t k = 0;
  for (;; k++) {
    const int16_t b = CircleSpan(r2, Low16(k + 1));
    if (k + 1 > b) break;
    if (k == 64) return nullptr;
    s.b[k] = b;
  }
  s.known = true;
  s.radius = radius;
  s.count = k;
  return &s;
}

static void DrawCircle(const Frame& f, int16_t x, int16_t y, int32_t radius, uint8_t v) {
  auto at = [&](int32_t cx, int32_t cy) { Put(f, CellIndex(f, Low16(cx), Low16(cy)), v); };
  // The eight cells of row e, half-width b, in the order the circle writes them.
  auto octet = [&](int32_t b, int32_t e) {
    at(x + b, y - e);
    at(x - b, y - e);
    at(x + b, y + e);
    at(x - b, y + e);
    at(x + e, y - b);
    at(x - e, y - b);
    at(x + e, y + b);
    at(x - e, y + b);
  };
  if (const CircleSpans* spans = SpansOf(radius)) {
    octet(Low16(radius), 0);
    for (int32_t k = 0; k < spans->count; k++) octet(spans->b[k], k + 1);
    return;
  }
  const uint32_t r2 = static_cast<uint32_t>(radius) * static_cast<uint32_t>(radius);
  int16_t b = Low16(radius);
  int16_t e = 0;
  do {
    octet(b, e);
    e = Low16(e + 1);
    b = CircleSpan(r2, e);
  } while (e <= b);
}

// Point sources, figure sources and random drops raise cells before the ripple step. The frame,
// the record's counts and lists and the random state are read into locals first: a byte store may
// alias anything reachable, so read through the record and the caller's frame they were loaded
// again around every cell written (the benchmark's 32 x 32 sources went from 47 to 37 ns).
static void DrawSources(WaterTexture* w, const Frame& frame) {
  const Frame f = frame;
  const int32_t pointCount = w->PointCount;
  if (pointCount > 0) {
    const PointSource* points = w->Points;
    const int32_t shape = w->PointShape;
    uint8_t v = OscillatorOf(0, w->PointFrequency, w->PointPhase, w->PointAmplitude);
    uint8_t arm = static_cast<uint8_t>((v * 3u) >> 2);
    for (int32_t i = 0; i < pointCount; i++) {
      const PointSource p = points[i];
      PutShape(f, shape, CellIndex(f, p.X, p.Y), v, arm);
    }
  }
  w->PointPhase = static_cast<int32_t>(static_cast<uint32_t>(w->PointPhase) + 5u);

  const int32_t figureCount = w->FigureCount;
  if (figureCount > 0) {
    const FigureSource* figures = w->Figures;
    uint8_t v = OscillatorOf(1, w->FigureFrequency, w->FigurePhase, w->FigureAmplitude);
    const int32_t length = w->FigureSize;
    // Every cell of a figure gets the same value and a line revisits its cells after at most
    // N steps, so longer lines write nothing new.
    const uint32_t cells = length <= 0 ? 0 : (static_cast<uint32_t>(length) < f.N ? static_cast<uint32_t>(length) : f.N);
    for (int32_t i = 0; i < figureCount; i++) {
      const FigureSource g = figures[i];
      uint32_t step;
      switch (static_cast<uint32_t>(g.Kind)) {
        case 0: step = 1; break;
        case 1: step = f.W; break;
        case 2: step = f.W + 1; break;
        case 3: step = f.W - 1; break;
        case 4: DrawCircle(f, g.X, g.Y, length, v); continue;
        default: continue;
      }
      uint32_t p = CellIndex(f, g.X, g.Y);
      for (uint32_t n = 0; n < cells; n++, p += step) Put(f, p, v);
    }
  }
  w->FigurePhase = static_cast<int32_t>(static_cast<uint32_t>(w->FigurePhase) + 5u);

  const int32_t dropCount = w->DropCount;
  if (dropCount > 0) {
    const int32_t shape = w->DropShape;
    uint8_t v = static_cast<uint8_t>(w->DropHeight);
    uint8_t arm = static_cast<uint8_t>((static_cast<uint32_t>(w->DropHeight) * 3u) >> 2);
    uint32_t random = RandomState;
    for (int32_t d = 0; d < dropCount; d++) {
      // Draws are never negative and H and W are powers of two, so a mask is the remainder.
      int32_t rowDraw, colDraw;
      NextRandomPairOf(random, &rowDraw, &colDraw);
      uint32_t row = static_cast<uint32_t>(rowDraw) & (f.H - 1);
      uint32_t col = static_cast<uint32_t>(colDraw) & (f.W - 1);
      PutShape(f, shape, col + (row << f.S), v, arm);
    }
    RandomState = random;
  }
}

// The ripple rule for one cell, every neighbour wrapped.
static inline uint8_t RippleCell(const uint8_t* src, const uint8_t* tgt, uint32_t i, uint32_t w, uint32_t m) {
  int32_t n = static_cast<int32_t>((src[(i - w) & m] + src[(i - 1) & m] + src[(i + 1) & m] + src[(i + w) & m]) >> 1) -
              tgt[i];
  return n < 0 ? 0 : static_cast<uint8_t>(n);
}

static inline uint16_t SlopeIndex(const uint8_t* src, uint32_t i, uint32_t w, uint32_t m) {
  int dx = src[(i - 1) & m] - src[(i + 1) & m] + 127;
  int dy = src[(i - w) & m] - src[(i + w) & m] + 127;
  dx = dx < 0 ? 0 : (dx > 255 ? 255 : dx);
  dy = dy < 0 ? 0 : (dy > 255 ? 255 : dy);
  return static_cast<uint16_t>((dy >> 1) * 128 + (dx >> 1));
}

// The straightforward ripple step and pixel pass, cell by cell with every index wrapped: the
// reference the faster paths are held to.
static void RippleAndPixelsReference(WaterTexture* w, const Frame& f, const uint8_t* src, uint8_t* tgt,
                                     unsigned short* pixels, uint32_t offset) {
  for (uint32_t i = 0; i < f.N; i++) tgt[i] = RippleCell(src, tgt, i, f.W, f.M);
  if (w->DisplaceMode) {
    for (uint32_t i = 0; i < f.N; i++)
      pixels[(offset + i + 1) & f.M] = w->Picture[(i + static_cast<uint32_t>(w->DefTable[src[i]])) & f.M];
  } else {
    for (uint32_t i = 0; i < f.N; i++) pixels[(offset + i) & f.M] = w->Picture[SlopeIndex(src, i, f.W, f.M)];
  }
}

// ---- Faster ripple step and pixel pass ----
//
// Cells W to N - W - 1 have all four neighbours inside the field without wrapping (the left
// neighbour of a row's first cell is the previous row's last), so only the first and last rows
// need the mask and the interior runs as plain loads that vectorise.

using RippleSpan = void (*)(const uint8_t* src, uint8_t* tgt, uint32_t begin, uint32_t end, uint32_t w);
using SlopeSpan = void (*)(const uint8_t* src, uint16_t* out, uint32_t begin, uint32_t end, uint32_t w);
using DefBounds = void (*)(const int32_t* def, int32_t* least, int32_t* most);

// The least and greatest offset of the table, read every frame since a host may change it. At
// 32 x 32 the scan was 7 % of the frame with SSE2, which has no 32-bit minimum.
static inline void DefBoundsOf(const int32_t* def, int32_t* least, int32_t* most) {
  int32_t lo = def[0], hi = def[0];
  for (int h = 1; h < 256; h++) {
    lo = def[h] < lo ? def[h] : lo;
    hi = def[h] > hi ? def[h] : hi;
  }
  *least = lo;
  *most = hi;
}

static void DefBoundsBase(const int32_t* def, int32_t* least, int32_t* most) { DefBoundsOf(def, least, most); }

static inline uint8_t RippleInterior(const uint8_t* src, const uint8_t* tgt, uint32_t i, uint32_t w) {
  int32_t n = static_cast<int32_t>((src[i - w] + src[i - 1] + src[i + 1] + src[i + w]) >> 1) - tgt[i];
  return n < 0 ? 0 : static_cast<uint8_t>(n);
}

static inline uint16_t SlopeInterior(const uint8_t* src, uint32_t i, uint32_t w) {
  int dx = src[i - 1] - src[i + 1] + 127;
  int dy = src[i - w] - src[i + w] + 127;
  dx = dx < 0 ? 0 : (dx > 255 ? 255 : dx);
  dy = dy < 0 ? 0 : (dy > 255 ? 255 : dy);
  return static_cast<uint16_t>((dy >> 1) * 128 + (dx >> 1));
}

#if WATER_HAVE_SSE2
// The ripple step's new heights of eight cells from the sum of their four neighbours and their
// height in the target, and their slope indices from the neighbours, all widened to 16 bits. The
// slope's constants come from the caller, which holds them across its loop (made inside, they
// changed how the compilers scheduled SlopeSpanSse2).
__attribute__((always_inline)) static inline __m128i RippleEightSse2(__m128i sum, __m128i t) {
  // (sum >> 1) - t lies in -255..510: negative becomes 0, the rest keeps its low 8 bits.
  return _mm_and_si128(_mm_max_epi16(_mm_sub_epi16(_mm_srli_epi16(sum, 1), t), _mm_setzero_si128()),
                       _mm_set1_epi16(0xFF));
}

__attribute__((always_inline)) static inline __m128i SlopeEightSse2(__m128i up, __m128i lf, __m128i rt, __m128i dn,
                                                                    __m128i zero, __m128i bias, __m128i top) {
  __m128i dx = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(_mm_sub_epi16(lf, rt), bias), zero), top);
  __m128i dy = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(_mm_sub_epi16(up, dn), bias), zero), top);
  return _mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(dy, 1), 7), _mm_srli_epi16(dx, 1));
}

static void RippleSpanSse2(const uint8_t* src, uint8_t* tgt, uint32_t i, uint32_t end, uint32_t w) {
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= end; i += 16) {
    __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i - w));
    __m128i lf = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i - 1));
    __m128i rt = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 1));
    __m128i dn = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + w));
    __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tgt + i));
    __m128i sl = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(up, zero), _mm_unpacklo_epi8(lf, zero)),
                               _mm_add_epi16(_mm_unpacklo_epi8(rt, zero), _mm_unpacklo_epi8(dn, zero)));
    __m128i sh = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(up, zero), _mm_unpackhi_epi8(lf, zero)),
                               _mm_add_epi16(_mm_unpackhi_epi8(rt, zero), _mm_unpackhi_epi8(dn, zero)));
    sl = RippleEightSse2(sl, _mm_unpacklo_epi8(t, zero));
    sh = RippleEightSse2(sh, _mm_unpackhi_epi8(t, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(tgt + i), _mm_packus_epi16(sl, sh));
  }
  for (; i < end; i++) tgt[i] = RippleInterior(src, tgt, i, w);
}

static void SlopeSpanSse2(const uint8_t* src, uint16_t* out, uint32_t i, uint32_t end, uint32_t w) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi16(127);
  const __m128i top = _mm_set1_epi16(255);
  uint16_t* o = out;
  for (; i + 8 <= end; i += 8, o += 8) {
    __m128i up = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i - w)), zero);
    __m128i lf = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i - 1)), zero);
    __m128i rt = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i + 1)), zero);
    __m128i dn = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i + w)), zero);
    __m128i idx = SlopeEightSse2(up, lf, rt, dn, zero, bias, top);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), idx);
  }
  for (; i < end; i++) *o++ = SlopeInterior(src, i, w);
}

#if defined(__wasm_simd128__)
// The WebAssembly build's slope frame steps each block of cells and writes its slope indices in
// one pass, 16 cells a step: the two read the same four neighbours, loaded and widened once for
// both (the two passes apart took about a ninth more of the frame under node).
static void RippleSlopeSpanWasm(const uint8_t* src, uint8_t* tgt, uint16_t* out, uint32_t i, uint32_t end,
                                uint32_t w) {
  const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(127), top = _mm_set1_epi16(255);
  uint16_t* o = out;
  for (; i + 16 <= end; i += 16, o += 16) {
    const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i - w));
    const __m128i lf = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i - 1));
    const __m128i rt = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 1));
    const __m128i dn = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + w));
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tgt + i));
    const __m128i ul = _mm_unpacklo_epi8(up, zero), ll = _mm_unpacklo_epi8(lf, zero);
    const __m128i rl = _mm_unpacklo_epi8(rt, zero), dl = _mm_unpacklo_epi8(dn, zero);
    const __m128i uh = _mm_unpackhi_epi8(up, zero), lh = _mm_unpackhi_epi8(lf, zero);
    const __m128i rh = _mm_unpackhi_epi8(rt, zero), dh = _mm_unpackhi_epi8(dn, zero);
    const __m128i sl = RippleEightSse2(_mm_add_epi16(_mm_add_epi16(ul, ll), _mm_add_epi16(rl, dl)),
                                       _mm_unpacklo_epi8(t, zero));
    const __m128i sh = RippleEightSse2(_mm_add_epi16(_mm_add_epi16(uh, lh), _mm_add_epi16(rh, dh)),
                                       _mm_unpackhi_epi8(t, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(tgt + i), _mm_packus_epi16(sl, sh));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), SlopeEightSse2(ul, ll, rl, dl, zero, bias, top));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), SlopeEightSse2(uh, lh, rh, dh, zero, bias, top));
  }
  RippleSpanSse2(src, tgt, i, end, w);
  SlopeSpanSse2(src, o, i, end, w);
}
#endif
#endif

#if WATER_HAVE_AVX2
// The 16 cells from p widened to 16 bits. Loading each operand widened needs no zero register
// for unpacking, so a whole ripple step fits in the 8 vector registers of a 32-bit build.
__attribute__((target("avx2"), always_inline)) static inline __m256i Widened16Avx2(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Cells i to i + 15 of a ripple step as 16-bit lanes: (sum >> 1) - t lies in -255..510, negative
// becomes 0 and the rest keeps its low 8 bits.
__attribute__((target("avx2"), always_inline)) static inline __m256i RippleHalfAvx2(const uint8_t* src,
                                                                                     const uint8_t* tgt, uint32_t i,
                                                                                     uint32_t w, __m256i low) {
  __m256i s = _mm256_add_epi16(_mm256_add_epi16(Widened16Avx2(src + i - w), Widened16Avx2(src + i - 1)),
                               _mm256_add_epi16(Widened16Avx2(src + i + 1), Widened16Avx2(src + i + w)));
  s = _mm256_sub_epi16(_mm256_srli_epi16(s, 1), Widened16Avx2(tgt + i));
  return _mm256_and_si256(_mm256_max_epi16(s, _mm256_setzero_si256()), low);
}

__attribute__((target("avx2"))) static void DefBoundsAvx2(const int32_t* def, int32_t* least, int32_t* most) {
  DefBoundsOf(def, least, most);
}

__attribute__((target("avx2"))) static void RippleSpanAvx2(const uint8_t* src, uint8_t* tgt, uint32_t i,
                                                            uint32_t end, uint32_t w) {
  const __m256i low = _mm256_set1_epi16(0xFF);
  for (; i + 32 <= end; i += 32) {
    __m256i lo = RippleHalfAvx2(src, tgt, i, w, low);
    __m256i hi = RippleHalfAvx2(src, tgt, i + 16, w, low);
    // The pack interleaves the two halves' 128-bit lanes; the permute puts them back in order.
    __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(tgt + i), packed);
  }
  for (; i < end; i++) tgt[i] = RippleInterior(src, tgt, i, w);
}

__attribute__((target("avx2"))) static void SlopeSpanAvx2(const uint8_t* src, uint16_t* out, uint32_t i,
                                                           uint32_t end, uint32_t w) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i bias = _mm256_set1_epi16(127);
  const __m256i top = _mm256_set1_epi16(255);
  uint16_t* o = out;
  for (; i + 16 <= end; i += 16, o += 16) {
    __m256i up = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i - w)));
    __m256i lf = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i - 1)));
    __m256i rt = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 1)));
    __m256i dn = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + w)));
    __m256i dx = _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(_mm256_sub_epi16(lf, rt), bias), zero), top);
    __m256i dy = _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(_mm256_sub_epi16(up, dn), bias), zero), top);
    __m256i idx = _mm256_or_si256(_mm256_slli_epi16(_mm256_srli_epi16(dy, 1), 7), _mm256_srli_epi16(dx, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), idx);
  }
  for (; i < end; i++) *o++ = SlopeInterior(src, i, w);
}
#endif

// ---- Pixel gathers ----
//
// Both modes end in one picture read per texel at a data-dependent place. The wrap masks are
// paid only where they can change an index: the output is two straight runs (cell i lands at
// (start + i) mod N), and in displacement mode the cells whose every possible source lies inside
// the picture read it without the mask. The loops take four texels a step, write them as two
// pairs, and keep to few live pointers so that 32-bit builds hold them all in registers.

// out[k] = picture[(i + def[src[i]]) & m] for the cells i of [i, end), k counting from 0.
static void GatherDisplacedMasked(uint16_t* out, const uint16_t* picture, const int32_t* def, const uint8_t* src,
                                  uint32_t i, uint32_t end, uint32_t m) {
  const uint32_t* d = reinterpret_cast<const uint32_t*>(def);  // the offsets as unsigned, wrapping
  for (; i + 4 <= end; i += 4, out += 4) {
    uint32_t p0 = picture[(i + d[src[i]]) & m], p1 = picture[(i + 1 + d[src[i + 1]]) & m];
    uint32_t p2 = picture[(i + 2 + d[src[i + 2]]) & m], p3 = picture[(i + 3 + d[src[i + 3]]) & m];
    uint32_t a = p0 | p1 << 16, b = p2 | p3 << 16;
    std::memcpy(out, &a, 4);
    std::memcpy(out + 2, &b, 4);
  }
  for (; i < end; i++) *out++ = picture[(i + d[src[i]]) & m];
}

// The same for cells whose sources i + def[h] all lie in 0..m: p walks the picture with i. The
// offsets are widened before the constant is added, so each read is one address computation.
static void GatherDisplacedPlain(uint16_t* out, const uint16_t* picture, const int32_t* def, const uint8_t* src,
                                 uint32_t i, uint32_t end) {
  const uint8_t* s = src + i;
  const uint16_t* p = picture + i;
  uint32_t count = end - i;
  for (; count >= 4; count -= 4, s += 4, p += 4, out += 4) {
    const ptrdiff_t d0 = def[s[0]], d1 = def[s[1]], d2 = def[s[2]], d3 = def[s[3]];
    uint32_t a = p[d0] | static_cast<uint32_t>(p[d1 + 1]) << 16;
    uint32_t b = p[d2 + 2] | static_cast<uint32_t>(p[d3 + 3]) << 16;
    std::memcpy(out, &a, 4);
    std::memcpy(out + 2, &b, 4);
  }
  for (; count > 0; count--, s++, p++) *out++ = p[def[*s]];
}

// out[k] = picture[index[k]] for k in [0, count).
static void GatherIndexed(uint16_t* out, const uint16_t* picture, const uint16_t* index, uint32_t count) {
  uint32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    uint32_t ab, cd;
    std::memcpy(&ab, index + k, 4);
    std::memcpy(&cd, index + k + 2, 4);
    uint32_t a = picture[ab & 0xFFFF] | static_cast<uint32_t>(picture[ab >> 16]) << 16;
    uint32_t b = picture[cd & 0xFFFF] | static_cast<uint32_t>(picture[cd >> 16]) << 16;
    std::memcpy(out + k, &a, 4);
    std::memcpy(out + k + 2, &b, 4);
  }
  for (; k < count; k++) out[k] = picture[index[k]];
}

#if WATER_HAVE_SSE2
#if defined(__wasm_simd128__)
// The WebAssembly build's form goes 16 texels a step in groups of four, each group written by its
// own 64-bit lane store before the next is loaded: with eight texels' addresses live at once the
// engine's register allocation spilled some of them, and a step of four paid the loop's own work
// (its interrupt check, its counters, a spilled pointer) on every four texels.
__attribute__((always_inline)) static inline void GatherFourWasm(uint16_t* out, const uint16_t* p, const int32_t* def,
                                                                 const uint8_t* s) {
  v128_t v = wasm_v128_load16_splat(p + def[s[0]]);
  v = wasm_v128_load16_lane(p + def[s[1]] + 1, v, 1);
  v = wasm_v128_load16_lane(p + def[s[2]] + 2, v, 2);
  v = wasm_v128_load16_lane(p + def[s[3]] + 3, v, 3);
  wasm_v128_store64_lane(out, v, 0);
}

static void GatherDisplacedPlainWasm(uint16_t* out, const uint16_t* picture, const int32_t* def, const uint8_t* src,
                                     uint32_t i, uint32_t end) {
  const uint8_t* s = src + i;
  const uint16_t* p = picture + i;
  uint32_t count = end - i;
  for (; count >= 16; count -= 16, s += 16, p += 16, out += 16) {
    GatherFourWasm(out, p, def, s);
    GatherFourWasm(out + 4, p + 4, def, s + 4);
    GatherFourWasm(out + 8, p + 8, def, s + 8);
    GatherFourWasm(out + 12, p + 12, def, s + 12);
  }
  for (; count >= 4; count -= 4, s += 4, p += 4, out += 4) GatherFourWasm(out, p, def, s);
  for (; count > 0; count--, s++, p++) *out++ = p[def[*s]];
}
#define WATER_PLAIN_GATHER GatherDisplacedPlainWasm
#else
// The gathers above eight texels a step, each picture entry loaded straight into its lane of a
// vector register and the eight written by one store: no shifts or ors to assemble pixel pairs,
// which left the scalar forms bound by arithmetic rather than by their loads. The heights are
// read four at a time.
static void GatherDisplacedPlainSse2(uint16_t* out, const uint16_t* picture, const int32_t* def, const uint8_t* src,
                                     uint32_t i, uint32_t end) {
  const uint8_t* s = src + i;
  const uint16_t* p = picture + i;
  uint32_t count = end - i;
  for (; count >= 8; count -= 8, s += 8, p += 8, out += 8) {
    uint32_t h, g;
    std::memcpy(&h, s, 4);
    std::memcpy(&g, s + 4, 4);
    __m128i v = _mm_cvtsi32_si128(p[def[h & 255]]);
    v = _mm_insert_epi16(v, p[def[(h >> 8) & 255] + 1], 1);
    v = _mm_insert_epi16(v, p[def[(h >> 16) & 255] + 2], 2);
    v = _mm_insert_epi16(v, p[def[h >> 24] + 3], 3);
    v = _mm_insert_epi16(v, p[def[g & 255] + 4], 4);
    v = _mm_insert_epi16(v, p[def[(g >> 8) & 255] + 5], 5);
    v = _mm_insert_epi16(v, p[def[(g >> 16) & 255] + 6], 6);
    v = _mm_insert_epi16(v, p[def[g >> 24] + 7], 7);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  }
  for (; count > 0; count--, s++, p++) *out++ = p[def[*s]];
}
#define WATER_PLAIN_GATHER GatherDisplacedPlainSse2
#endif

// The wrapped gather, eight texels a step the same way.
static void GatherDisplacedMaskedSse2(uint16_t* out, const uint16_t* picture, const int32_t* def, const uint8_t* src,
                                      uint32_t i, uint32_t end, uint32_t m) {
  const uint32_t* d = reinterpret_cast<const uint32_t*>(def);  // the offsets as unsigned, wrapping
  for (; i + 8 <= end; i += 8, out += 8) {
    const uint8_t* s = src + i;
    __m128i v = _mm_cvtsi32_si128(picture[(i + d[s[0]]) & m]);
    v = _mm_insert_epi16(v, picture[(i + 1 + d[s[1]]) & m], 1);
    v = _mm_insert_epi16(v, picture[(i + 2 + d[s[2]]) & m], 2);
    v = _mm_insert_epi16(v, picture[(i + 3 + d[s[3]]) & m], 3);
    v = _mm_insert_epi16(v, picture[(i + 4 + d[s[4]]) & m], 4);
    v = _mm_insert_epi16(v, picture[(i + 5 + d[s[5]]) & m], 5);
    v = _mm_insert_epi16(v, picture[(i + 6 + d[s[6]]) & m], 6);
    v = _mm_insert_epi16(v, picture[(i + 7 + d[s[7]]) & m], 7);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  }
  for (; i < end; i++) *out++ = picture[(i + d[src[i]]) & m];
}

// In 32-bit x86 mode the SSE2 path's slope gather keeps the scalar form, which measured 3-10 %
// faster there than inserting into lanes with the indices read one load each (the displacement
// gathers gain in both modes). The AVX2 and AVX-512 paths read them several to a load
// (GatherWords below), which is faster in both modes. The WebAssembly build's form goes as its
// plain displacement gather does, 16 texels a step in groups of four.
#if defined(__wasm_simd128__)
#define WATER_SLOPE_GATHER GatherIndexedWasm
__attribute__((always_inline)) static inline void GatherFourIndexedWasm(uint16_t* out, const uint16_t* picture,
                                                                        const uint16_t* x) {
  v128_t v = wasm_v128_load16_splat(picture + x[0]);
  v = wasm_v128_load16_lane(picture + x[1], v, 1);
  v = wasm_v128_load16_lane(picture + x[2], v, 2);
  v = wasm_v128_load16_lane(picture + x[3], v, 3);
  wasm_v128_store64_lane(out, v, 0);
}

static void GatherIndexedWasm(uint16_t* out, const uint16_t* picture, const uint16_t* index, uint32_t count) {
  uint32_t k = 0;
  for (; k + 16 <= count; k += 16) {
    GatherFourIndexedWasm(out + k, picture, index + k);
    GatherFourIndexedWasm(out + k + 4, picture, index + k + 4);
    GatherFourIndexedWasm(out + k + 8, picture, index + k + 8);
    GatherFourIndexedWasm(out + k + 12, picture, index + k + 12);
  }
  for (; k < count; k++) out[k] = picture[index[k]];
}
#elif !defined(__i386__)
#define WATER_SLOPE_GATHER GatherIndexedSse2
static void GatherIndexedSse2(uint16_t* out, const uint16_t* picture, const uint16_t* index, uint32_t count) {
  uint32_t k = 0;
  for (; k + 8 <= count; k += 8) {
    const uint16_t* x = index + k;
    __m128i v = _mm_cvtsi32_si128(picture[x[0]]);
    v = _mm_insert_epi16(v, picture[x[1]], 1);
    v = _mm_insert_epi16(v, picture[x[2]], 2);
    v = _mm_insert_epi16(v, picture[x[3]], 3);
    v = _mm_insert_epi16(v, picture[x[4]], 4);
    v = _mm_insert_epi16(v, picture[x[5]], 5);
    v = _mm_insert_epi16(v, picture[x[6]], 6);
    v = _mm_insert_epi16(v, picture[x[7]], 7);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), v);
  }
  for (; k < count; k++) out[k] = picture[index[k]];
}
#else
#define WATER_SLOPE_GATHER GatherIndexed
#endif
#endif

#if WATER_HAVE_SSE2
// out[k] = base[index[k]] for k in [0, count), the 16-bit indices read four (in 32-bit mode two)
// per load and split in registers, each entry loaded straight into its lane: where the indices
// are read one load each, a step of eight makes 16 loads against the 10 of a table lookup, and
// the loads bound it. Signed indices reach below base (the displacement offsets around a cell).
template <bool Signed>
static inline ptrdiff_t WordAt(uint32_t words, unsigned shift) {
  return Signed ? static_cast<ptrdiff_t>(static_cast<int16_t>(words >> shift))
                : static_cast<ptrdiff_t>(static_cast<uint16_t>(words >> shift));
}

// Inlined into each path's own code, so that the AVX-512 kernels run it VEX-encoded: called there
// as SSE2 code, with the upper halves of the vector registers in use, it ran at half speed.
// InPlace reads the indices from out itself, each step's before it writes them over, which
// leaves a 32-bit build one more register.
template <bool Signed, bool InPlace>
__attribute__((always_inline)) static inline void GatherWords(uint16_t* out, const uint16_t* base,
                                                              const uint16_t* indices, uint32_t count) {
  const uint16_t* index = InPlace ? out : indices;
  uint32_t k = 0;
  for (; k + 8 <= count; k += 8) {
#if defined(__x86_64__)
    uint64_t ab, cd;
    std::memcpy(&ab, index + k, 8);
    std::memcpy(&cd, index + k + 4, 8);
    const uint32_t a = static_cast<uint32_t>(ab), b = static_cast<uint32_t>(ab >> 32);
    const uint32_t c = static_cast<uint32_t>(cd), d = static_cast<uint32_t>(cd >> 32);
#else
    uint32_t a, b, c, d;
    std::memcpy(&a, index + k, 4);
    std::memcpy(&b, index + k + 2, 4);
    std::memcpy(&c, index + k + 4, 4);
    std::memcpy(&d, index + k + 6, 4);
#endif
    __m128i v = _mm_cvtsi32_si128(base[WordAt<Signed>(a, 0)]);
    v = _mm_insert_epi16(v, base[WordAt<Signed>(a, 16)], 1);
    v = _mm_insert_epi16(v, base[WordAt<Signed>(b, 0)], 2);
    v = _mm_insert_epi16(v, base[WordAt<Signed>(b, 16)], 3);
    v = _mm_insert_epi16(v, base[WordAt<Signed>(c, 0)], 4);
    v = _mm_insert_epi16(v, base[WordAt<Signed>(c, 16)], 5);
    v = _mm_insert_epi16(v, base[WordAt<Signed>(d, 0)], 6);
    v = _mm_insert_epi16(v, base[WordAt<Signed>(d, 16)], 7);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), v);
  }
  for (; k < count; k++) {
    const uint32_t x = index[k];
    out[k] = base[WordAt<Signed>(x, 0)];
  }
}

#endif

#if WATER_HAVE_AVX2
static void GatherIndexedWordsSse2(uint16_t* out, const uint16_t* picture, const uint16_t* index, uint32_t count) {
  GatherWords<false, false>(out, picture, index, count);
}

// The same with the indices already in out, read before each step writes over them: the slope
// indices written into the frame itself leave a 32-bit build's gather one more register, as the
// AVX-512 displacement's do.
static void GatherIndexedInPlaceSse2(uint16_t* out, const uint16_t* picture, const uint16_t*, uint32_t count) {
  GatherWords<false, true>(out, picture, out, count);
}
#endif

// The interior ripple step that a displacement frame's one loop of indices and gather takes with
// it (64-bit AVX-512), carried from one of its calls to the next: cells [at, end) are still to be
// stepped. The offsets read the heights the step reads (src), never the ones it writes, so the
// step may go in any order beside them.
struct RippleCursor {
  const uint8_t* src;
  uint8_t* tgt;
  uint32_t at, end, w;
};

#if WATER_HAVE_AVX2
// ---- AVX-512 (BW and VBMI) ----
//
// The ripple step and the slope indices 64 and 32 cells a step. Displacement looks each height's
// offset up in registers: the low and high bytes of the 256 offsets are four 64-byte tables each,
// and two byte permutes and a blend by the height's top bit give 64 of them at once. The picture
// indices are then read back four to a load by the gather above, so that the picture read is the
// only load a texel makes besides its share of those.
#define WATER_AVX512 "avx512f,avx512bw,avx512vbmi,avx2"

__attribute__((target(WATER_AVX512), always_inline)) static inline __m512i Widened16Avx512(const uint8_t* p) {
  return _mm512_maskz_cvtepu8_epi16(~0u, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

__attribute__((target(WATER_AVX512), always_inline)) static inline __m512i RippleHalfAvx512(const uint8_t* src,
                                                                                           const uint8_t* tgt,
                                                                                           uint32_t i, uint32_t w) {
  __m512i s = _mm512_add_epi16(_mm512_add_epi16(Widened16Avx512(src + i - w), Widened16Avx512(src + i - 1)),
                               _mm512_add_epi16(Widened16Avx512(src + i + 1), Widened16Avx512(src + i + w)));
  s = _mm512_max_epi16(_mm512_sub_epi16(_mm512_srli_epi16(s, 1), Widened16Avx512(tgt + i)), _mm512_setzero_si512());
  return _mm512_and_si512(s, _mm512_set1_epi16(0xFF));
}

__attribute__((target(WATER_AVX512))) static void RippleSpanAvx512(const uint8_t* src, uint8_t* tgt, uint32_t i,
                                                                    uint32_t end, uint32_t w) {
  // The pack works within 128-bit lanes; the permute puts the two halves back in order.
  const __m512i order = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
  for (; i + 64 <= end; i += 64) {
    __m512i packed = _mm512_packus_epi16(RippleHalfAvx512(src, tgt, i, w), RippleHalfAvx512(src, tgt, i + 32, w));
    _mm512_storeu_si512(tgt + i, _mm512_maskz_permutexvar_epi64(0xFF, order, packed));
  }
  RippleSpanAvx2(src, tgt, i, end, w);
}

// The ripple step of a field of n cells past the caches: each step asks for the source and target
// bytes `ahead` cells on (the last cell at most), so that they come from memory while the steps
// before them run.
__attribute__((target(WATER_AVX512))) static void RippleSpanAheadAvx512(const uint8_t* src, uint8_t* tgt, uint32_t i,
                                                                         uint32_t end, uint32_t w, uint32_t ahead,
                                                                         uint32_t n) {
  const __m512i order = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
  for (; i + 64 <= end; i += 64) {
    const uint32_t s = n - i > w + ahead ? i + w + ahead : n - 1, t = n - i > ahead ? i + ahead : n - 1;
    _mm_prefetch(reinterpret_cast<const char*>(src + s), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(tgt + t), _MM_HINT_T0);
    __m512i packed = _mm512_packus_epi16(RippleHalfAvx512(src, tgt, i, w), RippleHalfAvx512(src, tgt, i + 32, w));
    _mm512_storeu_si512(tgt + i, _mm512_maskz_permutexvar_epi64(0xFF, order, packed));
  }
  RippleSpanAvx2(src, tgt, i, end, w);
}

// The slope indices of cells i to i + 31.
__attribute__((target(WATER_AVX512), always_inline)) static inline __m512i SlopeIndices32Avx512(const uint8_t* src,
                                                                                               uint32_t i,
                                                                                               uint32_t w) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i bias = _mm512_set1_epi16(127);
  const __m512i top = _mm512_set1_epi16(255);
  __m512i up = Widened16Avx512(src + i - w), lf = Widened16Avx512(src + i - 1);
  __m512i rt = Widened16Avx512(src + i + 1), dn = Widened16Avx512(src + i + w);
  __m512i dx = _mm512_min_epi16(_mm512_max_epi16(_mm512_add_epi16(_mm512_sub_epi16(lf, rt), bias), zero), top);
  __m512i dy = _mm512_min_epi16(_mm512_max_epi16(_mm512_add_epi16(_mm512_sub_epi16(up, dn), bias), zero), top);
  return _mm512_or_si512(_mm512_slli_epi16(_mm512_srli_epi16(dy, 1), 7), _mm512_srli_epi16(dx, 1));
}

__attribute__((target(WATER_AVX512))) static void SlopeSpanAvx512(const uint8_t* src, uint16_t* out, uint32_t i,
                                                                   uint32_t end, uint32_t w) {
  for (; i + 32 <= end; i += 32, out += 32) _mm512_storeu_si512(out, SlopeIndices32Avx512(src, i, w));
  SlopeSpanAvx2(src, out, i, end, w);
}

// Byte permutes' index vectors, made when compiling.
struct alignas(64) ByteIndices {
  uint8_t v[64];
};

// Byte j < 32 = 4j, the low byte of entry j of two concatenated vectors of offsets; byte 32 + j
// = 4j + 1, its high byte.
static constexpr ByteIndices SplitOffsetBytes() {
  ByteIndices b{};
  for (int j = 0; j < 64; j++) b.v[j] = static_cast<uint8_t>(j < 32 ? 4 * j : 4 * (j - 32) + 1);
  return b;
}

static constexpr ByteIndices SplitOffsets = SplitOffsetBytes();

// Byte j = first + j / 2, from the second source (64 + ...) when j is odd.
static constexpr ByteIndices InterleavedBytes(int first) {
  ByteIndices b{};
  for (int j = 0; j < 64; j++) b.v[j] = static_cast<uint8_t>((j & 1 ? 64 : 0) + first + j / 2);
  return b;
}

// Word q of the first vector is low byte q (byte q of the first source) and high byte q (byte q
// of the second, 64 + q); the second vector takes q + 32.
static constexpr ByteIndices InterleaveOffsetBytes[2] = {InterleavedBytes(0), InterleavedBytes(32)};

// The 16-bit offsets of 64 heights, in order, as two vectors of 32: lo[k] and hi[k] hold the low
// and high bytes of the offsets of heights 64k to 64k + 63.
struct OffsetTables {
  __m512i lo[4], hi[4], interleave[2];
};

// Built in registers from the table, two byte permutes and two lane shuffles for each 64 heights:
// going through a buffer of bytes, the 64-byte loads of what two 32-byte stores had just written
// waited for the stores (the set-up was about 6 % of a 32 x 32 frame's profile).
__attribute__((target(WATER_AVX512), always_inline)) static inline void OffsetTablesOf(const int32_t* def,
                                                                                      OffsetTables* t) {
  const __m512i split = _mm512_load_si512(SplitOffsets.v);
  for (int k = 0; k < 4; k++) {
    const int32_t* d = def + 64 * k;
    const __m512i a = _mm512_permutex2var_epi8(_mm512_loadu_si512(d), split, _mm512_loadu_si512(d + 16));
    const __m512i b = _mm512_permutex2var_epi8(_mm512_loadu_si512(d + 32), split, _mm512_loadu_si512(d + 48));
    t->lo[k] = _mm512_maskz_shuffle_i64x2(0xFF, a, b, 0x44);  // the low halves of a and b
    t->hi[k] = _mm512_maskz_shuffle_i64x2(0xFF, a, b, 0xEE);  // their high halves
  }
  t->interleave[0] = _mm512_load_si512(InterleaveOffsetBytes[0].v);
  t->interleave[1] = _mm512_load_si512(InterleaveOffsetBytes[1].v);
}

__attribute__((target(WATER_AVX512), always_inline)) static inline void Offsets64(const OffsetTables& t, __m512i h,
                                                                                 __m512i* w0, __m512i* w1) {
  const __mmask64 high = _mm512_movepi8_mask(h);
  __m512i lo = _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(t.lo[0], h, t.lo[1]),
                                      _mm512_permutex2var_epi8(t.lo[2], h, t.lo[3]));
  __m512i hi = _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(t.hi[0], h, t.hi[1]),
                                      _mm512_permutex2var_epi8(t.hi[2], h, t.hi[3]));
  *w0 = _mm512_permutex2var_epi8(lo, t.interleave[0], hi);
  *w1 = _mm512_permutex2var_epi8(lo, t.interleave[1], hi);
}

// The indices of cells i + k to i + k + 63 from their heights h, at `at` = i + k + (0..31).
template <bool Masked>
__attribute__((target(WATER_AVX512), always_inline)) static inline void DisplacedIndices64(
    const OffsetTables& t, __m512i h, __m512i at, __m512i mask, __m512i* w0, __m512i* w1) {
  Offsets64(t, h, w0, w1);
  *w0 = _mm512_add_epi16(*w0, at);
  *w1 = _mm512_add_epi16(*w1, _mm512_add_epi16(at, _mm512_set1_epi16(32)));
  if (Masked) {
    *w0 = _mm512_and_si512(*w0, mask);
    *w1 = _mm512_and_si512(*w1, mask);
  }
}

// index[k] = (i + k + def[src[i + k]]) mod 2^16, masked by m when `masked`, for k in [0, count),
// count <= 256. Whole steps of 64 go without masks (a 32-bit build makes a 64-bit mask from two
// halves); the last part step reads no height past count and writes no index past it, so the
// indices may go straight into the frame.
template <bool Masked>
__attribute__((target(WATER_AVX512))) static void DisplacedIndicesAvx512(uint16_t* index, const OffsetTables& tables,
                                                                          const uint8_t* src, uint32_t i,
                                                                          uint32_t count, uint32_t m) {
#if defined(__x86_64__)
  // A copy, which the stores cannot alias: read through the reference, the tables were loaded
  // again after every store. A 32-bit build keeps them in memory either way.
  const OffsetTables t = tables;
#else
  const OffsetTables& t = tables;
#endif
  const __m512i mask = _mm512_set1_epi16(static_cast<short>(m));
  const __m512i iota = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                        12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  __m512i at = _mm512_add_epi16(iota, _mm512_set1_epi16(static_cast<short>(i)));
  const __m512i step = _mm512_set1_epi16(64);
  uint32_t k = 0;
  __m512i w0, w1;
  // Unrolled, a 32-bit build spills the steps' constants around its eight vector registers.
#pragma GCC unroll 1
  for (; k + 64 <= count; k += 64, at = _mm512_add_epi16(at, step)) {
    DisplacedIndices64<Masked>(t, _mm512_loadu_si512(src + i + k), at, mask, &w0, &w1);
    _mm512_storeu_si512(index + k, w0);
    _mm512_storeu_si512(index + k + 32, w1);
  }
  if (k == count) return;
  const uint32_t left = count - k;
  const __mmask32 lo = left >= 32 ? ~0u : (1u << left) - 1, hi = left > 32 ? (1u << (left - 32)) - 1 : 0u;
  const __mmask64 load = _mm512_kunpackd(hi, lo);
  DisplacedIndices64<Masked>(t, _mm512_maskz_loadu_epi8(load, src + i + k), at, mask, &w0, &w1);
  _mm512_mask_storeu_epi16(index + k, lo, w0);
  _mm512_mask_storeu_epi16(index + k + 32, hi, w1);
}

// Displacement for a field of at most 65536 cells: every picture index fits 16 bits, so the wrap
// is one mask in the vectors and the whole frame one kind of pass. Cells [from, to) land at out,
// which holds their picture indices until the gather writes the pixels over them. In 64-bit mode
// each step of one loop writes the indices of the 64 cells WATER_INDICES_AHEAD cells on and
// gathers 64: the offsets' permutes then run beside the gather's loads, where a loop of their
// own for each block of 256 cells added their time to the gather's (the pass over 65536 cells
// took 10.0 us rather than 11.6), and no index is read right after its store. A 32-bit build,
// whose ten tables do not fit its eight vector registers, keeps the blocks: the one loop gained
// it 3 % at most.
#define WATER_INDICES_AHEAD 128
__attribute__((target(WATER_AVX512))) static void GatherDisplacedSmallAvx512(uint16_t* out, const uint16_t* picture,
                                                                              const OffsetTables& tables,
                                                                              const uint8_t* src, uint32_t from,
                                                                              uint32_t to, uint32_t m) {
#if !defined(__x86_64__)
  for (uint32_t i = from; i < to; i += 256, out += 256) {
    const uint32_t count = to - i < 256 ? to - i : 256;
    DisplacedIndicesAvx512<true>(out, tables, src, i, count, m);
    GatherWords<false, true>(out, picture, out, count);
  }
#else
  const OffsetTables t = tables;
  const uint32_t ahead = WATER_INDICES_AHEAD, n = to - from;
  DisplacedIndicesAvx512<true>(out, t, src, from, n < ahead ? n : ahead, m);
  const __m512i mask = _mm512_set1_epi16(static_cast<short>(m));
  const __m512i iota = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                        12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m512i step = _mm512_set1_epi16(64);
  __m512i at = _mm512_add_epi16(iota, _mm512_set1_epi16(static_cast<short>(from + ahead)));
  uint32_t k = 0;
  for (; k + ahead + 64 <= n; k += 64, at = _mm512_add_epi16(at, step)) {
    __m512i w0, w1;
    DisplacedIndices64<true>(t, _mm512_loadu_si512(src + from + ahead + k), at, mask, &w0, &w1);
    _mm512_storeu_si512(out + ahead + k, w0);
    _mm512_storeu_si512(out + ahead + k + 32, w1);
    GatherWords<false, true>(out + k, picture, out + k, 64);
  }
  if (k + ahead < n) DisplacedIndicesAvx512<true>(out + k + ahead, t, src, from + k + ahead, n - k - ahead, m);
  GatherWords<false, true>(out + k, picture, out + k, n - k);
#endif
}

#if defined(__x86_64__)
// Ripple cells s to s + 63 (t the same cells of the target) as RippleSpanAvx512 steps them.
__attribute__((target(WATER_AVX512), always_inline)) static inline void RippleStep64Avx512(const uint8_t* s,
                                                                                         uint8_t* t, uint32_t w) {
  const __m512i order = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
  __m512i packed = _mm512_packus_epi16(RippleHalfAvx512(s, t, 0, w), RippleHalfAvx512(s, t, 32, w));
  _mm512_storeu_si512(t, _mm512_maskz_permutexvar_epi64(0xFF, order, packed));
}

// Heights of cells c to c + 63 of a field of n cells, the ones past n - 1 from its start.
__attribute__((target(WATER_AVX512), always_inline)) static inline __m512i WrappedHeights64(const uint8_t* src,
                                                                                          uint32_t c, uint32_t n) {
  if (n - c >= 64) return _mm512_loadu_si512(src + c);
  const uint32_t r = n - c;
  const __m512i lanes = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44,
                                        43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24,
                                        23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2,
                                        1, 0);
  const __mmask64 head = (1ull << r) - 1;
  return _mm512_mask_permutexvar_epi8(_mm512_maskz_loadu_epi8(head, src + c), ~head,
                                      _mm512_sub_epi8(lanes, _mm512_set1_epi8(static_cast<char>(r))),
                                      _mm512_loadu_si512(src));
}

// The whole displacement frame of a field of n cells (a multiple of 64 from 8192 to 65536) in
// GatherDisplacedSmallAvx512's one loop, with 64 cells of the ripple step in each step besides, so
// that the step's arithmetic runs beside the gather's loads as in the slope frame. The loop goes
// over the frame's places rather than once for each straight run: place p holds cell
// (p - start) mod n, whose picture index the mask wraps as it wraps the offsets, so only the
// step of heights that crosses the field's end reads two parts (a loop for each run had a lead
// of indices and a tail of gather that overlapped nothing). The gather's eight steps are
// unrolled: as a loop inside the loop, its counters and the step's pointers did not all fit the
// general registers and went to memory (256 x 256 frames took 1.16 times the frame floor, not
// 1.09). The step goes before the gather, which measured faster than halfway.
__attribute__((target(WATER_AVX512))) static void RippleGatherDisplacedFrameAvx512(
    uint16_t* pixels, const uint16_t* picture, const OffsetTables& tables, const uint8_t* src, uint32_t n,
    uint32_t start, RippleCursor* ripple) {
  const OffsetTables t = tables;
  const uint32_t m = n - 1, ahead = WATER_INDICES_AHEAD;
  const uint32_t rw = ripple->w, steps = ripple->end - ripple->at >= 64 ? (ripple->end - ripple->at) / 64 : 0;
  const uint8_t* rs = ripple->src + ripple->at;
  uint8_t* rt = ripple->tgt + ripple->at;
  const __m512i mask = _mm512_set1_epi16(static_cast<short>(m));
  const __m512i step = _mm512_set1_epi16(64);
  __m512i at = _mm512_add_epi16(_mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                                 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                                _mm512_set1_epi16(static_cast<short>(n - start)));
  uint32_t c = (n - start) & m;  // the cell at place 0
  __m512i w0, w1;
  for (uint32_t p = 0; p < ahead; p += 64, c = (c + 64) & m, at = _mm512_add_epi16(at, step)) {
    DisplacedIndices64<true>(t, WrappedHeights64(src, c, n), at, mask, &w0, &w1);
    _mm512_storeu_si512(pixels + p, w0);
    _mm512_storeu_si512(pixels + p + 32, w1);
  }
  const uint32_t iters = (n - ahead) / 64, both = iters < steps ? iters : steps;
  uint16_t* o = pixels;
  for (uint32_t j = 0; j < iters; j++, o += 64, c = (c + 64) & m, at = _mm512_add_epi16(at, step)) {
    DisplacedIndices64<true>(t, WrappedHeights64(src, c, n), at, mask, &w0, &w1);
    _mm512_storeu_si512(o + ahead, w0);
    _mm512_storeu_si512(o + ahead + 32, w1);
    if (j < both) {
      RippleStep64Avx512(rs, rt, rw);
      rs += 64;
      rt += 64;
    }
#pragma GCC unroll 8
    for (uint32_t q = 0; q < 64; q += 8) GatherWords<false, true>(o + q, picture, o + q, 8);
  }
  GatherWords<false, true>(o, picture, o, ahead);
  ripple->at += 64 * both;
}
#endif

// The frame's lines, asked for this many texels ahead of a block of a field past the caches.
static const uint32_t kFrameAhead = 2048;

// Asks for the 256 texels at p.
__attribute__((target(WATER_AVX512), always_inline)) static inline void AskForBlock(const uint16_t* p) {
  for (uint32_t k = 0; k < 256; k += 32) _mm_prefetch(reinterpret_cast<const char*>(p + k), _MM_HINT_T0);
}

// Cells [i, end) whose sources all lie in the picture unwrapped, for offsets within -32768..32512:
// each block of 256 reads around its first cell by 16-bit signed offsets. The offsets go through
// a buffer of their own: written into a frame beyond the caches, a texel off its alignment as an
// unscrolled frame is, they made a 256 x 32768 frame about a fifth slower. In 64-bit mode one
// loop writes the offsets of the 64 cells 128 on, from their own first cell, and gathers 64, as
// the small fields' pass does, the blocks taking what is left; the offsets go into a ring of
// 256, or InPlace where the pixels go (for a field whose frame stays in the L2 cache: 256 x 1024
// went from 1.17 to 1.13 times the frame floor). In a field past the caches (frameEnd
// set, where the bands call it) only the blocks run, each asking for the picture `ahead` texels
// past its first cell while the picture lasts (n texels), and for the frame kFrameAhead texels on
// while it lasts (up to frameEnd, the end of the straight run out lies in).
// With Ripple the one loop also steps 64 cells of `ripple` in each of its steps, as
// RippleGatherDisplacedFrameAvx512 does.
template <bool InPlace, bool Ripple = false>
__attribute__((target(WATER_AVX512))) static void GatherDisplacedNearAvx512(uint16_t* out, const uint16_t* picture,
                                                                             const OffsetTables& tables,
                                                                             const uint8_t* src, uint32_t i,
                                                                             uint32_t end, uint32_t ahead, uint32_t n,
                                                                             const uint16_t* frameEnd,
                                                                             RippleCursor* ripple = nullptr) {
  alignas(64) uint16_t index[256];
#if defined(__x86_64__)
  static_assert(WATER_INDICES_AHEAD % 64 == 0 && WATER_INDICES_AHEAD + 64 <= 256, "the ring holds both steps");
  const OffsetTables t = tables;
  const uint32_t lead = WATER_INDICES_AHEAD;
  if (!frameEnd && end - i >= lead + 64) {
    const __m512i iota = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                          13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i unused = _mm512_setzero_si512();
    __m512i w0, w1;
    for (uint32_t k = 0; k < lead; k += 64) {
      DisplacedIndices64<false>(t, _mm512_loadu_si512(src + i + k), iota, unused, &w0, &w1);
      _mm512_storeu_si512((InPlace ? out : index) + k, w0);
      _mm512_storeu_si512((InPlace ? out : index) + k + 32, w1);
    }
    const uint32_t steps = Ripple && ripple->end - ripple->at >= 64 ? (ripple->end - ripple->at) / 64 : 0;
    const uint8_t* rs = Ripple ? ripple->src + ripple->at : nullptr;
    uint8_t* rt = Ripple ? ripple->tgt + ripple->at : nullptr;
    const uint32_t rw = Ripple ? ripple->w : 0;
    uint32_t left = steps;
    for (uint32_t k = 0; end - i >= lead + 64; i += 64, out += 64, k += 64) {
      uint16_t* next = InPlace ? out + lead : index + ((k + lead) & 255);
      DisplacedIndices64<false>(t, _mm512_loadu_si512(src + i + lead), iota, unused, &w0, &w1);
      _mm512_storeu_si512(next, w0);
      _mm512_storeu_si512(next + 32, w1);
      if (!Ripple) {
        GatherWords<true, InPlace>(out, picture + i, InPlace ? out : index + (k & 255), 64);
        continue;
      }
      // In eight unrolled steps, the offsets all from cell i, the step's first; the ripple step
      // halfway measured faster here than before them.
#pragma GCC unroll 8
      for (uint32_t q = 0; q < 64; q += 8) {
        if (q == 32 && left) {
          RippleStep64Avx512(rs, rt, rw);
          rs += 64;
          rt += 64;
          left--;
        }
        GatherWords<true, InPlace>(out + q, picture + i, InPlace ? out + q : index + ((k + q) & 255), 8);
      }
    }
    if (Ripple) ripple->at += 64 * (steps - left);
  }
#else
  const OffsetTables& t = tables;
  (void)ripple;  // the 32-bit build keeps the blocks
#endif
  for (; i < end; i += 256, out += 256) {
    const uint32_t count = end - i < 256 ? end - i : 256;
    if (frameEnd) {
      if (n - i >= ahead + 256) AskForBlock(picture + i + ahead);
      if (frameEnd - out >= static_cast<ptrdiff_t>(kFrameAhead + 256)) AskForBlock(out + kFrameAhead);
    }
    DisplacedIndicesAvx512<false>(index, t, src + i, 0, count, 0);
    GatherWords<true, false>(out, picture + i, index, count);
  }
}

// Slope cells [i, end) written at out: one loop writes the indices of the 64 cells
// WATER_INDICES_AHEAD on where their pixels go and gathers 64, as the displacement pass does.
__attribute__((target(WATER_AVX512))) static void SlopeGatherInPlaceAvx512(const uint8_t* src, uint16_t* out,
                                                                            const uint16_t* picture, uint32_t i,
                                                                            uint32_t end, uint32_t w) {
  const uint32_t ahead = WATER_INDICES_AHEAD, n = end - i;
  SlopeSpanAvx512(src, out, i, i + (n < ahead ? n : ahead), w);
  uint32_t k = 0;
  for (; k + ahead + 64 <= n; k += 64) {
    _mm512_storeu_si512(out + k + ahead, SlopeIndices32Avx512(src, i + k + ahead, w));
    _mm512_storeu_si512(out + k + ahead + 32, SlopeIndices32Avx512(src, i + k + ahead + 32, w));
    GatherWords<false, true>(out + k, picture, out + k, 64);
  }
  if (k + ahead < n) SlopeSpanAvx512(src, out + k + ahead, i + k + ahead, end, w);
  GatherWords<false, true>(out + k, picture, out + k, n - k);
}
#endif

using GatherPlain = void (*)(uint16_t* out, const uint16_t* picture, const int32_t* def, const uint8_t* src,
                             uint32_t i, uint32_t end);
using GatherMasked = void (*)(uint16_t* out, const uint16_t* picture, const int32_t* def, const uint8_t* src,
                              uint32_t i, uint32_t end, uint32_t m);
using GatherIndex = void (*)(uint16_t* out, const uint16_t* picture, const uint16_t* index, uint32_t count);
using GatherSlope = void (*)(const uint8_t* src, uint16_t* out, const uint16_t* picture, uint32_t i, uint32_t end,
                             uint32_t w);

using GatherFrame = void (*)(uint16_t* pixels, const uint16_t* picture, const int32_t* def, const uint8_t* src,
                             uint32_t n, uint32_t start, DefBounds bounds, RippleCursor* ripple);
using RippleAndPixelsBands = void (*)(const uint8_t* src, uint8_t* tgt, uint32_t width, uint16_t* pixels,
                                      const uint16_t* picture, const int32_t* def, uint32_t n, uint32_t start,
                                      DefBounds bounds, bool displace);

// The pixel pass's gathers of one path; `frame`, where set, does the whole displacement pass,
// `inPlace`, where set, reads slope indices written into the frame itself, `slopeInPlace`,
// where set, writes them there and gathers them in one, and `bands`, where set, steps and draws
// the interior of a field past the caches.
struct Gathers {
  GatherMasked masked;
  GatherPlain plain;
  GatherIndex indexed;
  GatherFrame frame;
  GatherIndex inPlace;
  GatherSlope slopeInPlace;
  RippleAndPixelsBands bands;
};

// The cells [*lo, *hi) of a field of n cells that read picture[i + def[h]] inside 0..n - 1 for
// every height h, from the least and greatest offset (read every frame since a host may change
// the table).
static void PlainCells(const int32_t* def, uint32_t n, DefBounds bounds, int32_t* least, int32_t* most, uint32_t* lo,
                       uint32_t* hi) {
  bounds(def, least, most);
  const int64_t plainLo = *least < 0 ? -static_cast<int64_t>(*least) : 0;
  const int64_t plainHi = static_cast<int64_t>(n) - (*most > 0 ? *most : 0);
  *lo = static_cast<uint32_t>(plainLo < n ? plainLo : n);
  *hi = plainHi < plainLo ? *lo : static_cast<uint32_t>(plainHi);
}

// Displacement mode: cells [from, to) written from out (which is where cell `from` lands).
static void GatherDisplaced(uint16_t* out, const uint16_t* picture, const int32_t* def, const uint8_t* src,
                            uint32_t from, uint32_t to, uint32_t plainLo, uint32_t plainHi, uint32_t m,
                            const Gathers& gathers) {
  uint32_t a = plainLo < from ? from : (plainLo > to ? to : plainLo);
  uint32_t b = plainHi > to ? to : (plainHi < a ? a : plainHi);
  gathers.masked(out, picture, def, src, from, a, m);
  gathers.plain(out + (a - from), picture, def, src, a, b);
  gathers.masked(out + (b - from), picture, def, src, b, to, m);
}

#if WATER_HAVE_AVX2
// Displacement through the offsets in registers. A field of more than 65536 cells reads its
// plain cells by 16-bit offsets around each block when every offset allows that, else as SSE2
// does; the wrapped cells at either end as SSE2 does. With `ripple` set (64-bit mode), the one
// loop of indices and gather also steps the cells of the ripple step it can, 64 in each of its
// steps, and leaves the rest in the cursor.
__attribute__((target(WATER_AVX512))) static void GatherFrameAvx512(uint16_t* pixels, const uint16_t* picture,
                                                                     const int32_t* def, const uint8_t* src,
                                                                     uint32_t n, uint32_t start, DefBounds bounds,
                                                                     RippleCursor* ripple) {
  const uint32_t m = n - 1, split = n - start;
  OffsetTables t;
  OffsetTablesOf(def, &t);
  if (n <= 65536) {
#if defined(__x86_64__)
    // The ripple step comes with fields of three rows or more, which this path draws here from
    // 8192 cells on.
    if (ripple) {
      RippleGatherDisplacedFrameAvx512(pixels, picture, t, src, n, start, ripple);
      return;
    }
#endif
    GatherDisplacedSmallAvx512(pixels + start, picture, t, src, 0, split, m);
    GatherDisplacedSmallAvx512(pixels, picture, t, src, split, n, m);
    return;
  }
  int32_t least, most;
  uint32_t pLo, pHi;
  PlainCells(def, n, bounds, &least, &most, &pLo, &pHi);
  const bool near = least >= -32768 && most <= 32767 - 255;
#if defined(__x86_64__)
  const bool inPlace = n <= (1u << 18);
#else
  const bool inPlace = false;  // the one form, as the 32-bit build inlines it
#endif
  for (int run = 0; run < 2; run++) {
    const uint32_t from = run ? split : 0, to = run ? n : split;
    uint16_t* out = run ? pixels : pixels + start;
    const uint32_t a = pLo < from ? from : (pLo > to ? to : pLo);
    const uint32_t b = pHi > to ? to : (pHi < a ? a : pHi);
    GatherDisplacedMaskedSse2(out, picture, def, src, from, a, m);
    if (near && inPlace && ripple)
      GatherDisplacedNearAvx512<true, true>(out + (a - from), picture, t, src, a, b, 0, n, nullptr, ripple);
    else if (near && inPlace)
      GatherDisplacedNearAvx512<true>(out + (a - from), picture, t, src, a, b, 0, n, nullptr);
    else if (near)
      GatherDisplacedNearAvx512<false>(out + (a - from), picture, t, src, a, b, 0, n, nullptr);
    else
      GatherDisplacedPlainSse2(out + (a - from), picture, def, src, a, b);
    GatherDisplacedMaskedSse2(out + (b - from), picture, def, src, b, to, m);
  }
}
#endif

// Fields of this many cells or more (2 MiB a field) are stepped and drawn band by band where the
// path has a kernel for it: from 256 x 8192 on, a displacement frame's fields, picture and frame
// no longer fit the caches together.
static const uint32_t kBandedFieldCells = 1u << 21;

// Writes the picture pixels of cells [i, end) from their slope indices, cell k landing at
// (start + k) mod N, that is at pixels + start + k below `split` = N - start, else wrapped.
static void GatherSlopeBlock(uint16_t* pixels, const uint16_t* picture, const uint16_t* index, uint32_t i,
                             uint32_t end, uint32_t start, uint32_t split, GatherIndex gather) {
  if (end <= split) {
    gather(pixels + start + i, picture, index, end - i);
  } else if (i >= split) {
    gather(pixels + (i - split), picture, index, end - i);
  } else {
    gather(pixels + start + i, picture, index, split - i);
    gather(pixels, picture, index + (split - i), end - split);
  }
}

#if WATER_HAVE_AVX2
// A field past the caches: the interior ripple step and the interior's pixels (the whole pass in
// displacement mode) go band by band, each band's pixels straight after its step so that its
// heights come from the L1 cache, with the rows the step reads, the picture where the offsets
// reach and the frame's lines asked for ahead of the loads. start is where cell 0 lands. What was
// measured and what was not kept is in docs/speed.md.
static const uint32_t kBandCells = 4096;
static const uint32_t kRippleAhead = 4096;
static const uint32_t kPictureAhead = 2048;  // texels past the farthest offset

// On a 64-byte boundary: where code before it moved it, its slope loop ran 256 x 32768 frames
// at 1.86 times the frame floor rather than 1.69, the code unchanged.
__attribute__((target(WATER_AVX512), aligned(64))) static void RippleAndPixelsBandsAvx512(
    const uint8_t* src, uint8_t* tgt, uint32_t width, uint16_t* pixels, const uint16_t* picture, const int32_t* def,
    uint32_t n, uint32_t start, DefBounds bounds, bool displace) {
  const uint32_t m = n - 1, split = n - start;
  OffsetTables t;
  int32_t least = 0, most = 0;
  uint32_t pLo = 0, pHi = 0, pictureAhead = 0;
  bool near = false;
  if (displace) {
    OffsetTablesOf(def, &t);
    PlainCells(def, n, bounds, &least, &most, &pLo, &pHi);
    near = least >= -32768 && most <= 32767 - 255;
    pictureAhead = (most > 0 ? static_cast<uint32_t>(most) : 0) + kPictureAhead;
  }
  for (uint32_t c0 = 0; c0 < n; c0 += kBandCells) {
    const uint32_t c1 = n - c0 > kBandCells ? c0 + kBandCells : n;
    const uint32_t r0 = c0 < width ? width : c0, r1 = c1 > n - width ? n - width : c1;
    if (r0 < r1) RippleSpanAheadAvx512(src, tgt, r0, r1, width, kRippleAhead, n);
    if (!displace) {
      alignas(64) uint16_t index[256];
      for (uint32_t i = r0; i < r1; i += 256) {
        const uint32_t end = r1 - i > 256 ? i + 256 : r1;
        if (end <= split || i >= split) {
          uint16_t* out = end <= split ? pixels + start + i : pixels + (i - split);
          // The indices go where the pixels go and are read back at once: without asking for
          // the frame's lines ahead, the reads waited on them (a 256 x 32768 frame took about
          // 3.3 ms against 2.3).
          const uint32_t room = end <= split ? split - i : n - i;  // texels from out to its run's end
          if (room >= kFrameAhead + 256) AskForBlock(out + kFrameAhead);
          SlopeSpanAvx512(src, out, i, end, width);
          GatherWords<false, true>(out, picture, out, end - i);
        } else {
          SlopeSpanAvx512(src, index, i, end, width);
          GatherSlopeBlock(pixels, picture, index, i, end, start, split, GatherIndexedWordsSse2);
        }
      }
      continue;
    }
    for (int run = 0; run < 2; run++) {
      const uint32_t from = run ? (split > c0 ? split : c0) : c0, to = run ? c1 : (split < c1 ? split : c1);
      if (from >= to) continue;
      uint16_t* out = run ? pixels + (from - split) : pixels + start + from;
      const uint32_t a = pLo < from ? from : (pLo > to ? to : pLo);
      const uint32_t b = pHi > to ? to : (pHi < a ? a : pHi);
      GatherDisplacedMaskedSse2(out, picture, def, src, from, a, m);
      if (near)
        GatherDisplacedNearAvx512<false>(out + (a - from), picture, t, src, a, b, pictureAhead, n,
                                         run ? pixels + start : pixels + n);
      else
        GatherDisplacedPlainSse2(out + (a - from), picture, def, src, a, b);
      GatherDisplacedMaskedSse2(out + (b - from), picture, def, src, b, to, m);
    }
  }
}
#endif

// The ripple step and pixel pass with the interior handed to the span kernels. With three rows
// or more, the first and last rows go through the kernels too, from a copy of the three rows
// around each laid out in order: the wrapped neighbours then lie beside them as in the interior
// (the cell before the first is the last, as the wrap has it).
#if WATER_HAVE_AVX2 && defined(__x86_64__)
__attribute__((target(WATER_AVX512))) static void RippleSlopeGatherSpanAvx512(const uint8_t* src, uint8_t* tgt,
                                                                               uint16_t* out, const uint16_t* picture,
                                                                               uint32_t i, uint32_t end, uint32_t w);
#endif

static void RippleAndPixelsFast(WaterTexture* w, const Frame& f, const uint8_t* src, uint8_t* tgt,
                                unsigned short* pixels, uint32_t offset, RippleSpan ripple, SlopeSpan slope,
                                DefBounds bounds, Gathers gathers) {
  const uint32_t n = f.N, m = f.M, width = f.W;
  const bool rows3 = n > 2 * width;
  const bool banded = rows3 && gathers.bands && n >= kBandedFieldCells;
  uint8_t firstRows[3 * 256], lastRows[3 * 256];
  bool fused = false, fusedDisplace = false;
  if (rows3) {
    std::memcpy(firstRows, src + (n - width), width);
    std::memcpy(firstRows + width, src, 2 * width);
    std::memcpy(lastRows, src + (n - 2 * width), 2 * width);
    std::memcpy(lastRows + 2 * width, src, width);
    uint8_t row[2 * 256];  // the kernels read and write the target at the source's index
    std::memcpy(row + width, tgt, width);
    ripple(firstRows, row, width, 2 * width, width);
    std::memcpy(tgt, row + width, width);
    std::memcpy(row + width, tgt + (n - width), width);
    ripple(lastRows, row, width, 2 * width, width);
    std::memcpy(tgt + (n - width), row + width, width);
#if WATER_HAVE_AVX2 && defined(__x86_64__)
    // The AVX-512 slope frame steps its interior in the loop that writes and gathers its indices.
    fused = !banded && !w->DisplaceMode && gathers.slopeInPlace == SlopeGatherInPlaceAvx512;
    // Its displacement frame up to 256 x 1024 steps it in the pass's one loop.
    fusedDisplace = !banded && w->DisplaceMode && gathers.frame == GatherFrameAvx512 && n <= (1u << 18);
#endif
#if WATER_HAVE_SSE2 && defined(__wasm_simd128__)
    // The WebAssembly slope frame steps its interior block by block with the indices.
    fused = !w->DisplaceMode && slope == SlopeSpanSse2;
#endif
    if (!banded && !fused && !fusedDisplace) ripple(src, tgt, width, n - width, width);
  } else {
    for (uint32_t i = 0; i < n; i++) tgt[i] = RippleCell(src, tgt, i, width, m);
  }

  const uint16_t* picture = w->Picture;
  if (w->DisplaceMode) {
    const int32_t* def = w->DefTable;
    const uint32_t start = (offset + 1) & m;
    if (banded) {
      gathers.bands(src, tgt, width, pixels, picture, def, n, start, bounds, true);
      return;
    }
    if (gathers.frame) {
      RippleCursor cursor = {src, tgt, width, n - width, width};
      gathers.frame(pixels, picture, def, src, n, start, bounds, fusedDisplace ? &cursor : nullptr);
      if (fusedDisplace) ripple(src, tgt, cursor.at, cursor.end, width);
      return;
    }
    int32_t least, most;
    uint32_t pLo, pHi;
    PlainCells(def, n, bounds, &least, &most, &pLo, &pHi);
    const uint32_t split = n - start;
    GatherDisplaced(pixels + start, picture, def, src, 0, split, pLo, pHi, m, gathers);
    GatherDisplaced(pixels, picture, def, src, split, n, pLo, pHi, m, gathers);
    return;
  }
  // Slope mode: indices a block of at most 256 cells at a time, then the picture read for the
  // block.
  uint16_t index[256];
  const uint32_t start = offset & m;
  const uint32_t split = n - start;
  if (!rows3) {
    for (uint32_t i = 0; i < n; i += 256) {
      uint32_t end = n - i > 256 ? i + 256 : n;
      for (uint32_t k = i; k < end; k++) index[k - i] = SlopeIndex(src, k, width, m);
      GatherSlopeBlock(pixels, picture, index, i, end, start, split, gathers.indexed);
    }
    return;
  }
  slope(firstRows, index, width, 2 * width, width);
  GatherSlopeBlock(pixels, picture, index, 0, width, start, split, gathers.indexed);
  if (banded) gathers.bands(src, tgt, width, pixels, picture, nullptr, n, start, bounds, false);
  const uint32_t interiorEnd = banded ? width : n - width;  // the bands drew the interior
  for (uint32_t i = width, end; i < interiorEnd; i = end) {
    end = n - width - i > 256 ? i + 256 : n - width;
    // The cells before the wrap of the frame in one call, those after it in another.
    if (gathers.slopeInPlace && (end <= split || i >= split)) {
      end = i < split && split < n - width ? split : n - width;
      uint16_t* out = i < split ? pixels + start + i : pixels + (i - split);
#if WATER_HAVE_AVX2 && defined(__x86_64__)
      if (fused) {
        RippleSlopeGatherSpanAvx512(src, tgt, out, picture, i, end, width);
        continue;
      }
#endif
      gathers.slopeInPlace(src, out, picture, i, end, width);
      continue;
    }
    // A block that does not straddle the wrap of the frame has its indices written where its
    // pixels go.
    if (gathers.inPlace && (end <= split || i >= split)) {
      uint16_t* out = end <= split ? pixels + start + i : pixels + (i - split);
      slope(src, out, i, end, width);
      gathers.inPlace(out, picture, out, end - i);
      continue;
    }
#if WATER_HAVE_SSE2 && defined(__wasm_simd128__)
    if (fused) {
      RippleSlopeSpanWasm(src, tgt, index, i, end, width);
      GatherSlopeBlock(pixels, picture, index, i, end, start, split, gathers.indexed);
      continue;
    }
#endif
    if (fused) ripple(src, tgt, i, end, width);
    slope(src, index, i, end, width);
    GatherSlopeBlock(pixels, picture, index, i, end, start, split, gathers.indexed);
  }
  slope(lastRows, index, width, 2 * width, width);
  GatherSlopeBlock(pixels, picture, index, n - width, n, start, split, gathers.indexed);
}

#if WATER_HAVE_AVX2
// ---- AVX-512: small fields ----
//
// Up to WATER_SMALL_CELLS cells a frame is a few hundred nanoseconds, and what it does besides
// the ripple step and the gather weighs most there. So the first and last rows are stepped by the
// vector kernel's own arithmetic from masked loads of the field, with the two wrapped cells put
// into their lanes, rather than from copies of the rows around them; every picture index (or
// slope index) goes into the frame first, and one in-place gather then runs over the whole frame,
// so that the frame's wrap and the blocks leave no scalar tails.
enum { WATER_SMALL_CELLS = 4096 };

// Lanes [0, count) of a 32-lane mask, count <= 32. The rows go 32 cells a step, in 16-bit lanes:
// a 64-lane mask costs a 32-bit build two registers and a merge each time it is made.
static inline __mmask32 FirstLanes(uint32_t count) { return count >= 32 ? ~0u : (1u << count) - 1; }

// Word j = j - 1 (word 0 = 0): a vector moved up one lane.
static constexpr ByteIndices WordsUpOne() {
  ByteIndices b{};
  for (int j = 0; j < 32; j++) {
    b.v[2 * j] = static_cast<uint8_t>(j ? j - 1 : 0);
    b.v[2 * j + 1] = 0;
  }
  return b;
}
static constexpr ByteIndices UpOne = WordsUpOne();

// Bytes [0, count) from p widened to 16 bits, the lanes past count zero (and not read).
__attribute__((target(WATER_AVX512), always_inline)) static inline __m512i Loaded16(const uint8_t* p, __mmask32 k) {
  const __m512i bytes = _mm512_maskz_loadu_epi8(static_cast<__mmask64>(k), p);
  return _mm512_maskz_cvtepu8_epi16(~0u, _mm512_maskz_extracti64x4_epi64(0xF, bytes, 0));
}

// The four neighbours of cells i to i + count - 1 of the first or last row (count <= 32), every
// neighbour wrapped: the row above or below is contiguous wherever it lies, and only the field's
// first cell (left neighbour N - 1) and last cell (right neighbour 0) take a neighbour from the
// other end.
struct RowNeighbours {
  __m512i up, lf, rt, dn;
};

__attribute__((target(WATER_AVX512), always_inline)) static inline RowNeighbours WrappedNeighbours(
    const uint8_t* src, uint32_t i, uint32_t count, uint32_t w, uint32_t m) {
  const __mmask32 k = FirstLanes(count);
  RowNeighbours r;
  r.up = Loaded16(src + ((i - w) & m), k);
  r.dn = Loaded16(src + ((i + w) & m), k);
  if (i == 0) {
    const __m512i at = _mm512_maskz_permutexvar_epi16(k, _mm512_load_si512(UpOne.v), Loaded16(src, k));
    r.lf = _mm512_mask_set1_epi16(at, 1, src[m]);
  } else {
    r.lf = Loaded16(src + i - 1, k);
  }
  if (i + count == m + 1) {
    const __mmask32 last = 1u << (count - 1);
    r.rt = _mm512_mask_set1_epi16(Loaded16(src + i + 1, k & ~last), last, src[0]);
  } else {
    r.rt = Loaded16(src + i + 1, k);
  }
  return r;
}

// Slope indices of 32 cells from their neighbours widened to 16 bits, as SlopeSpanAvx512 computes
// them.
__attribute__((target(WATER_AVX512), always_inline)) static inline __m512i SlopeIndices32(const RowNeighbours& r) {
  const __m512i zero = _mm512_setzero_si512(), bias = _mm512_set1_epi16(127), top = _mm512_set1_epi16(255);
  const __m512i dx =
      _mm512_min_epi16(_mm512_max_epi16(_mm512_add_epi16(_mm512_sub_epi16(r.lf, r.rt), bias), zero), top);
  const __m512i dy =
      _mm512_min_epi16(_mm512_max_epi16(_mm512_add_epi16(_mm512_sub_epi16(r.up, r.dn), bias), zero), top);
  return _mm512_or_si512(_mm512_slli_epi16(_mm512_srli_epi16(dy, 1), 7), _mm512_srli_epi16(dx, 1));
}

// The first and last rows: the ripple step, as RippleHalfAvx512 computes it (the truncation to
// bytes keeps the low 8 bits as its mask does), and in slope mode their slope indices from the
// same neighbours into the frame, cell i at (start + i) mod N; a part of a row that meets the
// frame's wrap goes through a buffer.
template <bool Slope>
__attribute__((target(WATER_AVX512), always_inline)) static inline void RowStepAvx512(const uint8_t* src, uint8_t* tgt,
                                                                                     uint16_t* frame, uint32_t n,
                                                                                     uint32_t w, uint32_t start,
                                                                                     uint32_t i, uint32_t count) {
  const uint32_t m = n - 1;
  const __mmask32 k = FirstLanes(count);
  const RowNeighbours r = WrappedNeighbours(src, i, count, w, m);
  const __m512i s = _mm512_add_epi16(_mm512_add_epi16(r.up, r.lf), _mm512_add_epi16(r.rt, r.dn));
  const __m512i v =
      _mm512_max_epi16(_mm512_sub_epi16(_mm512_srli_epi16(s, 1), Loaded16(tgt + i, k)), _mm512_setzero_si512());
  _mm512_mask_cvtepi16_storeu_epi8(tgt + i, k, v);
  if (!Slope) return;
  const __m512i idx = SlopeIndices32(r);
  const uint32_t at = (start + i) & m;
  if (at + count <= n) {
    _mm512_mask_storeu_epi16(frame + at, k, idx);
    return;
  }
  alignas(64) uint16_t part[32];
  _mm512_store_si512(part, idx);
  for (uint32_t j = 0; j < count; j++) frame[(at + j) & m] = part[j];
}

template <bool Slope>
__attribute__((target(WATER_AVX512))) static void RowsWrappedAvx512(const uint8_t* src, uint8_t* tgt, uint16_t* frame,
                                                                     uint32_t n, uint32_t w, uint32_t start) {
  for (uint32_t row = 0; row < 2; row++) {
    const uint32_t base = row ? n - w : 0;
    for (uint32_t c = 0; c < w; c += 32)
      RowStepAvx512<Slope>(src, tgt, frame, n, w, start, base + c, w - c < 32 ? w - c : 32);
  }
}

// The ripple step and the slope indices of interior cells [i, end) together, 32 cells a step: the
// two read the same four neighbours, loaded and widened once for both. Indices go to out from
// cell i on.
__attribute__((target(WATER_AVX512), always_inline)) static inline void RippleSlopeStep32(const uint8_t* src,
                                                                                         uint8_t* tgt, uint16_t* out,
                                                                                         uint32_t i, uint32_t w) {
  const RowNeighbours r = {Widened16Avx512(src + i - w), Widened16Avx512(src + i - 1), Widened16Avx512(src + i + 1),
                           Widened16Avx512(src + i + w)};
  const __m512i s = _mm512_add_epi16(_mm512_add_epi16(r.up, r.lf), _mm512_add_epi16(r.rt, r.dn));
  const __m512i v = _mm512_max_epi16(_mm512_sub_epi16(_mm512_srli_epi16(s, 1), Widened16Avx512(tgt + i)),
                                     _mm512_setzero_si512());
  _mm512_mask_cvtepi16_storeu_epi8(tgt + i, ~0u, v);
  _mm512_storeu_si512(out, SlopeIndices32(r));
}

#if !defined(__x86_64__)
__attribute__((target(WATER_AVX512))) static void RippleSlopeSpanAvx512(const uint8_t* src, uint8_t* tgt,
                                                                         uint16_t* out, uint32_t i, uint32_t end,
                                                                         uint32_t w) {
  for (; i + 32 <= end; i += 32, out += 32) {
    RippleSlopeStep32(src, tgt, out, i, w);
  }
  if (i == end) return;
  RippleSpanAvx2(src, tgt, i, end, w);
  SlopeSpanAvx2(src, out, i, end, w);
}
#else
// The same, with the picture read over the indices as they are written, WATER_INDICES_AHEAD
// cells behind them, as the larger fields' one loop does: the gather's loads run beside the
// step's arithmetic. A 32-bit build keeps the two passes.
__attribute__((target(WATER_AVX512))) static void RippleSlopeGatherSpanAvx512(const uint8_t* src, uint8_t* tgt,
                                                                               uint16_t* out, const uint16_t* picture,
                                                                               uint32_t i, uint32_t end, uint32_t w) {
  uint16_t* done = out;
  for (; i + 32 <= end; i += 32, out += 32) {
    RippleSlopeStep32(src, tgt, out, i, w);
    if (out - done >= WATER_INDICES_AHEAD) {
      GatherWords<false, true>(done, picture, done, 32);
      done += 32;
    }
  }
  if (i != end) {
    RippleSpanAvx2(src, tgt, i, end, w);
    SlopeSpanAvx2(src, out, i, end, w);
    out += end - i;
  }
  GatherWords<false, true>(done, picture, done, static_cast<uint32_t>(out - done));
}

// Byte q = the cell whose height goes there so that the in-lane byte interleaves of the looked-up
// low and high bytes give the offsets in cell order: the low interleave takes bytes 0-7 of each
// 128-bit lane (cells 0-31), the high one bytes 8-15 (cells 32-63).
static constexpr ByteIndices InLaneHeightBytes() {
  ByteIndices b{};
  for (int q = 0; q < 64; q++) b.v[q] = static_cast<uint8_t>((q & 8 ? 32 : 0) + 8 * (q >> 4) + (q & 7));
  return b;
}
static constexpr ByteIndices InLaneHeights = InLaneHeightBytes();

static constexpr ByteIndices BytesInOrder() {
  ByteIndices b{};
  for (int q = 0; q < 64; q++) b.v[q] = static_cast<uint8_t>(q);
  return b;
}
static constexpr ByteIndices InOrder = BytesInOrder();

// The registers of the small fields' displacement loop.
struct SmallFrameIndices {
  __m512i lo[4], hi[4], order, mask, iota, bytes, first, last;
};

// Writes the picture indices of frame texels [p, p + 64), whose cells are 64 in a row from
// (p - start) mod n.
__attribute__((target(WATER_AVX512), always_inline)) static inline void SmallFrameIndices64(
    const SmallFrameIndices& r, const uint8_t* src, uint16_t* pixels, uint32_t p, uint32_t n, uint32_t start) {
  const uint32_t c = (p - start) & (n - 1);
  __m512i h;
  if (c <= n - 64) {
    h = _mm512_loadu_si512(src + c);
  } else {
    const __m512i from = _mm512_add_epi8(_mm512_set1_epi8(static_cast<char>(c - (n - 64))), r.bytes);
    h = _mm512_permutex2var_epi8(r.last, from, r.first);
  }
  h = _mm512_maskz_permutexvar_epi8(~0ull, r.order, h);
  const __mmask64 high = _mm512_movepi8_mask(h);
  const __m512i lo = _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(r.lo[0], h, r.lo[1]),
                                            _mm512_permutex2var_epi8(r.lo[2], h, r.lo[3]));
  const __m512i hi = _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(r.hi[0], h, r.hi[1]),
                                            _mm512_permutex2var_epi8(r.hi[2], h, r.hi[3]));
  const __m512i at = _mm512_add_epi16(r.iota, _mm512_set1_epi16(static_cast<short>(c)));
  const __m512i w0 = _mm512_add_epi16(_mm512_unpacklo_epi8(lo, hi), at);
  const __m512i w1 = _mm512_add_epi16(_mm512_unpackhi_epi8(lo, hi), _mm512_add_epi16(at, _mm512_set1_epi16(32)));
  _mm512_storeu_si512(pixels + p, _mm512_and_si512(w0, r.mask));
  _mm512_storeu_si512(pixels + p + 32, _mm512_and_si512(w1, r.mask));
}

// The whole displacement pass of a field of 128 to WATER_SMALL_CELLS cells in one loop over the
// frame, from its first texel on, where cell 0 lands at start: each step writes the picture
// indices of the 64 texels WATER_INDICES_AHEAD on and gathers 64. Those texels' cells are 64 in a
// row, wrapping once a frame from the field's last cell to its first (the heights then come from
// the field's last 64 and first 64 by one byte permute); their positions need no wrap, since the
// index is masked after the offset is added. One pass over the frame, where the two straight
// runs each took a call with its own first indices and last gathers (the frame's wrap most often
// leaves one of them a few cells). The heights go through one byte permute first, so that two
// in-lane interleaves, not two permutes across the register, make the 16-bit offsets. Each step
// also takes the ripple step of 64 interior cells (into tgt, which no index reads), whose loads
// and arithmetic then run beside the gather's (64 x 64 frames 6 % faster than the step apart),
// and the last texels' gather takes the first and last rows' step (32 x 32 frames about 4 %
// faster than the rows after it).
__attribute__((target(WATER_AVX512))) static void DisplacedFrameSmallAvx512(uint16_t* pixels, const uint16_t* picture,
                                                                             const OffsetTables& tables,
                                                                             const uint8_t* src, uint32_t n,
                                                                             uint32_t start, uint8_t* tgt, uint32_t w) {
  SmallFrameIndices r;
  for (int k = 0; k < 4; k++) {
    r.lo[k] = tables.lo[k];
    r.hi[k] = tables.hi[k];
  }
  r.order = _mm512_load_si512(InLaneHeights.v);
  r.mask = _mm512_set1_epi16(static_cast<short>(n - 1));
  r.iota = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9,
                            8, 7, 6, 5, 4, 3, 2, 1, 0);
  r.bytes = _mm512_load_si512(InOrder.v);
  r.first = _mm512_loadu_si512(src);
  r.last = _mm512_loadu_si512(src + n - 64);
  const uint32_t ahead = WATER_INDICES_AHEAD;
  for (uint32_t p = 0; p < ahead; p += 64) SmallFrameIndices64(r, src, pixels, p, n, start);
  uint32_t p = 0, i = w;
  const __m512i order = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
  for (; p + ahead < n; p += 64) {
    SmallFrameIndices64(r, src, pixels, p + ahead, n, start);
    if (n - w - i >= 64) {
      const __m512i packed =
          _mm512_packus_epi16(RippleHalfAvx512(src, tgt, i, w), RippleHalfAvx512(src, tgt, i + 32, w));
      _mm512_storeu_si512(tgt + i, _mm512_maskz_permutexvar_epi64(0xFF, order, packed));
      i += 64;
    }
    GatherWords<false, true>(pixels + p, picture, pixels + p, 64);
  }
  RippleSpanAvx512(src, tgt, i, n - w, w);
  // The last WATER_INDICES_AHEAD texels' gather takes the first and last rows' ripple step with
  // it, 32 texels beside each 32 cells.
  const uint32_t count = w < 32 ? w : 32;
  uint32_t c = 0;  // row cells stepped, the first row's then the last row's
  for (; p < n; p += 32) {
    GatherWords<false, true>(pixels + p, picture, pixels + p, 32);
    if (c < 2 * w) {
      RowStepAvx512<false>(src, tgt, pixels, n, w, 0, c < w ? c : n - 2 * w + c, count);
      c += count;
    }
  }
  for (; c < 2 * w; c += count) RowStepAvx512<false>(src, tgt, pixels, n, w, 0, c < w ? c : n - 2 * w + c, count);
}
#endif

// The ripple step and pixel pass of a field of at most WATER_SMALL_CELLS cells and three rows or
// more.
__attribute__((target(WATER_AVX512))) static void RippleAndPixelsSmallAvx512(WaterTexture* w, const Frame& f,
                                                                              const uint8_t* src, uint8_t* tgt,
                                                                              uint16_t* pixels, uint32_t offset) {
  const uint32_t n = f.N, m = f.M, width = f.W;
  // The rows after the interior in both modes: their masked stores reach into the interior's
  // first and last 64 bytes, which a load made after them waits for.
  if (w->DisplaceMode) {
#if defined(__x86_64__)
    if (n >= 128) {
      OffsetTables t;
      OffsetTablesOf(w->DefTable, &t);
      DisplacedFrameSmallAvx512(pixels, w->Picture, t, src, n, (offset + 1) & m, tgt, width);
      return;
    }
#endif
    RippleSpanAvx512(src, tgt, width, n - width, width);
    RowsWrappedAvx512<false>(src, tgt, pixels, n, width, 0);
    const uint32_t start = (offset + 1) & m, split = n - start;
    OffsetTables t;
    OffsetTablesOf(w->DefTable, &t);
#if defined(__x86_64__)
    // The larger fields' one loop of indices and gather, a call for each straight run of the
    // frame: the offsets' permutes run beside the gather's loads.
    GatherDisplacedSmallAvx512(pixels + start, w->Picture, t, src, 0, split, m);
    GatherDisplacedSmallAvx512(pixels, w->Picture, t, src, split, n, m);
    return;
#else
    DisplacedIndicesAvx512<true>(pixels + start, t, src, 0, split, m);
    DisplacedIndicesAvx512<true>(pixels, t, src, split, start, m);
#endif
  } else {
    const uint32_t start = offset & m, split = n - start, end = n - width;
#if defined(__x86_64__)
    const uint16_t* picture = w->Picture;
    if (end <= split) {
      RippleSlopeGatherSpanAvx512(src, tgt, pixels + start + width, picture, width, end, width);
    } else if (width >= split) {
      RippleSlopeGatherSpanAvx512(src, tgt, pixels + (width - split), picture, width, end, width);
    } else {
      RippleSlopeGatherSpanAvx512(src, tgt, pixels + start + width, picture, width, split, width);
      RippleSlopeGatherSpanAvx512(src, tgt, pixels, picture, split, end, width);
    }
    RowsWrappedAvx512<true>(src, tgt, pixels, n, width, start);
    // The two rows land at frame places (start - width) to (start + width) mod N.
    const uint32_t rows = (start - width) & m, room = n - rows;
    if (room >= 2 * width) {
      GatherWords<false, true>(pixels + rows, picture, pixels + rows, 2 * width);
    } else {
      GatherWords<false, true>(pixels + rows, picture, pixels + rows, room);
      GatherWords<false, true>(pixels, picture, pixels, 2 * width - room);
    }
    return;
#else
    if (end <= split) {
      RippleSlopeSpanAvx512(src, tgt, pixels + start + width, width, end, width);
    } else if (width >= split) {
      RippleSlopeSpanAvx512(src, tgt, pixels + (width - split), width, end, width);
    } else {
      RippleSlopeSpanAvx512(src, tgt, pixels + start + width, width, split, width);
      RippleSlopeSpanAvx512(src, tgt, pixels, split, end, width);
    }
    RowsWrappedAvx512<true>(src, tgt, pixels, n, width, start);
#endif
  }
  GatherWords<false, true>(pixels, w->Picture, pixels, n);
}
#endif

static void RippleSpanScalar(const uint8_t* src, uint8_t* tgt, uint32_t i, uint32_t end, uint32_t w) {
  for (; i < end; i++) tgt[i] = RippleInterior(src, tgt, i, w);
}

static void SlopeSpanScalar(const uint8_t* src, uint16_t* out, uint32_t i, uint32_t end, uint32_t w) {
  for (; i < end; i++) *out++ = SlopeInterior(src, i, w);
}

bool WaterPathAvailable(int path) {
  switch (path) {
    case WATER_PATH_REFERENCE:
    case WATER_PATH_SPLIT: return true;
#if WATER_HAVE_SSE2
    case WATER_PATH_SSE2: return true;
#endif
#if WATER_HAVE_AVX2
    case WATER_PATH_AVX2: __builtin_cpu_init(); return __builtin_cpu_supports("avx2");
    case WATER_PATH_AVX512:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
#endif
    default: return false;
  }
}

int WaterBestPath() {
  static const int best = [] {
    for (int p = WATER_PATH_COUNT - 1; p > 0; p--)
      if (WaterPathAvailable(p)) return p;
    return 0;
  }();
  return best;
}

void DrawWater(WaterTexture* w, unsigned short* pixels, int path) {
  Frame f;
  f.W = static_cast<uint16_t>(w->Width);
  f.H = static_cast<uint16_t>(w->Height);
  // Load guarantees these; a record that was never loaded draws nothing.
  if (!w->HeightA || !w->HeightB || !w->Picture || f.W == 0 || f.H == 0 || (f.W & (f.W - 1)) || (f.H & (f.H - 1)))
    return;
  f.N = f.W * f.H;
  f.M = f.N - 1;
  f.S = 0;  // log2(W), W being a power of two
  while ((2u << f.S) <= f.W) f.S++;
  f.A = w->HeightA;
  f.B = w->HeightB;

  DrawSources(w, f);
  PrepareOscillators(w);

  const uint8_t* src = w->Swap ? w->HeightA : w->HeightB;
  uint8_t* tgt = w->Swap ? w->HeightB : w->HeightA;
  const uint32_t offset = static_cast<uint32_t>(w->ScrollX) - (static_cast<uint32_t>(w->ScrollY) << f.S);

  if (!WaterPathAvailable(path)) path = WATER_PATH_REFERENCE;
  switch (path) {
    case WATER_PATH_SPLIT:
      RippleAndPixelsFast(w, f, src, tgt, pixels, offset, RippleSpanScalar, SlopeSpanScalar, DefBoundsBase,
                          Gathers{GatherDisplacedMasked, GatherDisplacedPlain, GatherIndexed, nullptr, nullptr,
                                  nullptr, nullptr});
      break;
#if WATER_HAVE_SSE2
    case WATER_PATH_SSE2:
      RippleAndPixelsFast(w, f, src, tgt, pixels, offset, RippleSpanSse2, SlopeSpanSse2, DefBoundsBase,
                          Gathers{GatherDisplacedMaskedSse2, WATER_PLAIN_GATHER, WATER_SLOPE_GATHER, nullptr,
                                  nullptr, nullptr, nullptr});
      break;
#endif
#if WATER_HAVE_AVX2
    case WATER_PATH_AVX2:
      RippleAndPixelsFast(w, f, src, tgt, pixels, offset, RippleSpanAvx2, SlopeSpanAvx2, DefBoundsAvx2,
                          Gathers{GatherDisplacedMaskedSse2, GatherDisplacedPlainSse2, GatherIndexedWordsSse2,
                                  nullptr, GatherIndexedInPlaceSse2, nullptr, nullptr});
      break;
    case WATER_PATH_AVX512:
      if (f.N <= WATER_SMALL_CELLS && f.N > 2 * f.W) {
        RippleAndPixelsSmallAvx512(w, f, src, tgt, pixels, offset);
        break;
      }
      RippleAndPixelsFast(w, f, src, tgt, pixels, offset, RippleSpanAvx512, SlopeSpanAvx512, DefBoundsAvx2,
                          Gathers{GatherDisplacedMaskedSse2, GatherDisplacedPlainSse2, GatherIndexedWordsSse2,
                                  GatherFrameAvx512, GatherIndexedInPlaceSse2, SlopeGatherInPlaceAvx512,
                                  RippleAndPixelsBandsAvx512});
      break;
#endif
    default: RippleAndPixelsReference(w, f, src, tgt, pixels, offset); break;
  }

  w->Swap = !w->Swap;
  w->ScrollX = static_cast<int32_t>(static_cast<uint32_t>(w->ScrollX) + static_cast<uint32_t>(w->ScrollStepX)) %
               static_cast<int32_t>(f.W);
  w->ScrollY = static_cast<int32_t>(static_cast<uint32_t>(w->ScrollY) + static_cast<uint32_t>(w->ScrollStepY));
}

void WaterTexture::Draw(unsigned short* pixels) { DrawWater(this, pixels, WaterBestPath()); }
