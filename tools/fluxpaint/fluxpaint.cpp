// fluxpaint: the host's view of the animated-texture library.
//   fluxpaint info DESCRIPTION
//       prints the type, size and speed of a texture description
//   fluxpaint render DESCRIPTION [--frames N] [--format 555|565] [-o OUT.webp] [--png DIR]
//                    [--still FILE.png] [--raw FILE]
//       loads the description as a host would, draws N frames (default 120) and writes them as a
//       lossless animated WebP (default: the description's name with .webp, in the current
//       folder); --png also writes DIR/frame_NNNN.png, --still the last frame as one PNG, --raw
//       the frames as raw little-endian 16-bit pixels, one frame after the other.
// Picture names inside a description are opened from the current directory, as the library does.
//
// Pacing: a host draws the next frame once GetSpeed() milliseconds have passed since the last
// one, so each preview frame lasts GetSpeed() ms, but at least 20 ms: browsers slow down
// animations whose frames are shorter.
#include <fluxpaint/animated_texture.h>
#include <platform/utility.h>

#include "studio.h"

#include <png.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

static const char* TypeName(long type) {
  switch (type) {
    case ATEX_WATER: return "WATER";
    case ATEX_PAL: return "PAL";
    case ATEX_SKY: return "SKY";
    default: return "none";
  }
}

static int Usage() {
  std::fprintf(stderr,
               "usage: fluxpaint info DESCRIPTION\n"
               "       fluxpaint render DESCRIPTION [--frames N] [--format 555|565] [-o OUT.webp] [--png DIR] "
               "[--still FILE.png] [--raw FILE]\n"
               "       fluxpaint studio [FOLDER] [--port N] [--page DIR]\n");
  return 2;
}

static bool SameNoCase(const char* a, const char* b) {
  for (; *a && *b; a++, b++) {
    int x = *a >= 'a' && *a <= 'z' ? *a - 32 : *a, y = *b >= 'a' && *b <= 'z' ? *b - 32 : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

static bool PowerOfTwo(long v, long max) { return v >= 1 && v <= max && (v & (v - 1)) == 0; }

// The library only says that a description did not load; this reads it again to say why.
static std::string WhyNotLoaded(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return std::string("cannot open: ") + std::strerror(errno);
  char word[256] = "", second[256] = "", type[256] = "";
  bool header = std::fscanf(f, "%255s %255s", word, second) == 2 && std::strcmp(word, "[ATEXTURE") == 0 &&
                std::strcmp(second, "FILE]") == 0;
  if (!header) {
    std::fclose(f);
    return "not a texture description (it must begin with [ATEXTURE FILE])";
  }
  if (std::fscanf(f, "%255s", type) != 1) {
    std::fclose(f);
    return "no type word after [ATEXTURE FILE]";
  }
  bool water = SameNoCase(type, "WATER");
  if (!water && !SameNoCase(type, "PAL") && !SameNoCase(type, "SKY")) {
    std::fclose(f);
    return std::string("unknown type word \"") + type + "\" (expected WATER, PAL or SKY)";
  }
  std::fclose(f);

  PT2D size;
  long depth = 0;
  if (!ATexGetDimension(path, &size, &depth)) return "the description ends before its size";
  if (!PowerOfTwo(size.x, 256) || !PowerOfTwo(size.y, 32768))
    return "size " + std::to_string(size.x) + "x" + std::to_string(size.y) +
           " outside the format (width a power of two up to 256, height a power of two up to 32768)";

  if (water) {
    // label speed label mode label width label height label scroll label scroll label NAME
    f = std::fopen(path, "rb");
    char name[256] = "";
    bool named = f != nullptr;
    for (int i = 0; named && i < 3 + 13; i++) named = std::fscanf(f, "%255s", word) == 1;
    named = named && std::fscanf(f, "%255s", name) == 1;
    if (f) std::fclose(f);
    if (!named) return "the description ends before its picture name";
    size_t n = std::strlen(name), k = n < 3 ? n : 3;
    const char* ext = "PCX";
    std::memcpy(name + n - k, ext + 3 - k, k);
    FILE* picture = std::fopen(name, "rb");
    if (!picture)
      return std::string("picture ") + name + " missing (" + std::strerror(errno) +
             "; picture names are opened from the current directory)";
    std::fclose(picture);
    unsigned char* pixels = nullptr;
    {
      ImageKQ image(KQString(name), KQ_DEPTH_565, &pixels);
    }
    if (!pixels) return std::string("picture ") + name + " is not a PCX picture that can be read";
    ::operator delete(pixels);
  }
  return "the description ends early, holds no number where one is expected, or has a count larger than "
         "the file can hold (or memory ran out)";
}

static void ToRgba(const std::vector<uint16_t>& frame, bool is555, std::vector<uint8_t>* rgba) {
  rgba->resize(frame.size() * 4);
  for (size_t i = 0; i < frame.size(); i++) {
    unsigned p = frame[i], r, g, b;
    if (is555) {
      r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
      g = (g << 3) | (g >> 2);
    } else {
      r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
      g = (g << 2) | (g >> 4);
    }
    uint8_t* o = rgba->data() + i * 4;
    o[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
    o[1] = static_cast<uint8_t>(g);
    o[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
    o[3] = 255;
  }
}

static bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info;
  if (ok && setjmp(png_jmpbuf(png))) ok = false;
  if (ok) {
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; y++)
      png_write_row(png, const_cast<png_bytep>(rgba.data() + static_cast<size_t>(y) * width * 4));
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0 && ok;
}

static int Fail(const std::string& file, const std::string& why) {
  std::fprintf(stderr, "fluxpaint: %s: %s\n", file.c_str(), why.c_str());
  return 1;
}

static int Info(const char* path) {
  InitAnimatedTextures(565);
  AnimatedTexture texture;
  if (!texture.Load(path, 16, 565)) return Fail(path, WhyNotLoaded(path));
  if (texture.GetType() == ATEX_SKY) {
    std::printf("%s: SKY, draws nothing\n", path);
    return 0;
  }
  std::printf("%s: %s, %ldx%ld, speed %ld (a new frame every %ld ms), 16-bit frames\n", path,
              TypeName(texture.GetType()), texture.GetWidth(), texture.GetHeight(), texture.GetSpeed(),
              texture.GetSpeed());
  return 0;
}

static int Render(int argc, char** argv) {
  const char* path = argv[2];
  long frames = 120, format = 565;
  std::string out, pngDir, stillPath, rawPath;
  for (int i = 3; i < argc; i++) {
    std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* v = argv[++i];
    char* end = nullptr;
    if (a == "--frames") {
      frames = std::strtol(v, &end, 10);
      if (*end || frames < 1 || frames > 100000) return Usage();
    } else if (a == "--format") {
      format = std::strtol(v, &end, 10);
      if (*end || (format != 555 && format != 565)) return Usage();
    } else if (a == "-o") {
      out = v;
    } else if (a == "--png") {
      pngDir = v;
    } else if (a == "--still") {
      stillPath = v;
    } else if (a == "--raw") {
      rawPath = v;
    } else {
      return Usage();
    }
  }
  if (out.empty()) out = std::filesystem::path(path).stem().string() + ".webp";

  InitAnimatedTextures(format);
  AnimatedTexture texture;
  if (!texture.Load(path, 16, format)) return Fail(path, WhyNotLoaded(path));
  const int width = static_cast<int>(texture.GetWidth()), height = static_cast<int>(texture.GetHeight());
  if (texture.GetType() == ATEX_SKY) {
    std::printf("%s: SKY draws nothing, no preview written\n", path);
    return 0;
  }
  const int duration = texture.GetSpeed() > 20 ? static_cast<int>(texture.GetSpeed()) : 20;

  FILE* raw = nullptr;
  if (!rawPath.empty() && !(raw = std::fopen(rawPath.c_str(), "wb"))) return Fail(rawPath, std::strerror(errno));
  if (!pngDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(pngDir, ec);
    if (ec) return Fail(pngDir, ec.message());
  }

  WebPAnimEncoderOptions options;
  WebPConfig config;
  WebPPicture picture;
  if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, 1) ||
      !WebPPictureInit(&picture))
    return Fail(out, "the WebP encoder does not start");
  options.anim_params.loop_count = 0;
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
  if (!encoder) return Fail(out, "the WebP encoder does not start");
  picture.use_argb = 1;
  picture.width = width;
  picture.height = height;

  std::vector<uint16_t> frame(static_cast<size_t>(width) * height);
  std::vector<uint8_t> rgba, bytes(frame.size() * 2);
  // Progress only for renders long enough to wait for.
  const bool progress = static_cast<double>(frames) * width * height > 8e6;
  const bool tty = isatty(2);
  std::string error;
  int timestamp = 0;
  for (long n = 0; n < frames && error.empty(); n++) {
    texture.Draw(frame.data());
    ToRgba(frame, format == 555, &rgba);
    if (!WebPPictureImportRGBA(&picture, rgba.data(), width * 4) ||
        !WebPAnimEncoderAdd(encoder, &picture, timestamp, &config)) {
      error = out + ": " + WebPAnimEncoderGetError(encoder);
      break;
    }
    timestamp += duration;
    if (raw) {
      for (size_t i = 0; i < frame.size(); i++) {
        bytes[2 * i] = static_cast<uint8_t>(frame[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(frame[i] >> 8);
      }
      if (std::fwrite(bytes.data(), 1, bytes.size(), raw) != bytes.size()) error = rawPath + ": " + std::strerror(errno);
    }
    if (!pngDir.empty()) {
      char name[32];
      std::snprintf(name, sizeof name, "frame_%04ld.png", n);
      std::string p = (std::filesystem::path(pngDir) / name).string();
      if (!WritePng(p, width, height, rgba)) error = p + ": cannot write";
    }
    if (progress && (tty ? n % 10 == 9 || n + 1 == frames : (n + 1) % (frames / 4 > 0 ? frames / 4 : 1) == 0)) {
      std::fprintf(stderr, tty ? "\rfluxpaint: %s: frame %ld/%ld" : "fluxpaint: %s: frame %ld/%ld\n", path, n + 1,
                   frames);
      if (tty && n + 1 == frames) std::fputc('\n', stderr);
    }
  }
  if (error.empty() && !stillPath.empty() && !WritePng(stillPath, width, height, rgba))
    error = stillPath + ": cannot write";
  WebPPictureFree(&picture);
  if (raw && std::fclose(raw) != 0 && error.empty()) error = rawPath + ": " + std::strerror(errno);

  WebPData data;
  WebPDataInit(&data);
  if (error.empty() && (!WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr) ||
                        !WebPAnimEncoderAssemble(encoder, &data)))
    error = out + ": " + WebPAnimEncoderGetError(encoder);
  WebPAnimEncoderDelete(encoder);
  if (error.empty()) {
    FILE* f = std::fopen(out.c_str(), "wb");
    bool ok = f && std::fwrite(data.bytes, 1, data.size, f) == data.size;
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) error = out + ": cannot write: " + std::strerror(errno);
  }
  WebPDataClear(&data);
  if (!error.empty()) {
    std::fprintf(stderr, "fluxpaint: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s: %ld frames of %dx%d, %d ms each -> %s\n", path, frames, width, height, duration, out.c_str());
  return 0;
}

// fluxpaint studio [FOLDER] [--port N] [--page DIR]
static int Studio(int argc, char** argv) {
  StudioOptions options;
  bool named = false;
  for (int i = 2; i < argc; i++) {
    std::string a = argv[i];
    if ((a == "--port" || a == "--page") && i + 1 < argc) {
      const char* v = argv[++i];
      char* end = nullptr;
      if (a == "--page") {
        options.page = v;
        continue;
      }
      long port = std::strtol(v, &end, 10);
      if (*end || port < 1 || port > 65535) return Usage();
      options.port = static_cast<int>(port);
    } else if (!named && (a.empty() || a[0] != '-')) {
      options.folder = a;
      named = true;
    } else {
      return Usage();
    }
  }
  return RunStudio(options);
}

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "studio") == 0) return Studio(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "info") == 0) return Info(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "render") == 0) return Render(argc, argv);
  return Usage();
}
