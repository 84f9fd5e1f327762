// fluxpaint: the host's view of the animated-texture library.
//   fluxpaint info DESCRIPTION... [--pictures DIR]
//       prints the type, size and speed of each texture description
//   fluxpaint render DESCRIPTION [--frames N] [--skip N] [--format 555|565] [--scale N] [-o OUT.webp]
//                    [--png DIR] [--still FILE.png] [--raw FILE] [--hash] [--pictures DIR]
//       loads the description as a host would, draws N frames (default 120) and writes them as a
//       lossless animated WebP, and as PNG frames, a last-frame PNG or raw pixels when asked.
//   fluxpaint studio [FOLDER] [--port N] [--page DIR]
//       serves the studio page for the folder's descriptions on 127.0.0.1 (studio.cpp)
//
// Pictures: the library opens the picture a description names from the current folder. The tool
// makes the picture folder (the description's own folder, or --pictures) current around loading
// and gives the caller's folder back afterwards, so every other path is taken as the user typed it.
//
// Pacing: a host draws the next frame once GetSpeed() milliseconds have passed since the last
// one, so each preview frame lasts GetSpeed() ms, but at least 20 ms: browsers slow down
// animations whose frames are shorter.
#include "commands.h"
#include "fnv1a.h"
#include "png_file.h"
#include "studio.h"
#include "texture_diagnosis.h"
#include "tool_cli.h"
#include "tool_files.h"

#include <fluxpaint/animated_texture.h>
#include <platform/system.h>
#include <platform/utility.h>

#include <sys/stat.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#ifndef FP_VERSION
#define FP_VERSION "unknown"
#endif

namespace fs = std::filesystem;

int Fail(const std::string& file, const std::string& why) {
  std::fprintf(stderr, "fluxpaint: %s: %s\n", file.c_str(), why.c_str());
  return 1;
}

CLI::Validator WholeNumber(long lo, long hi) { return ToolWholeNumber(lo, hi); }

static const char* TypeName(long type) {
  switch (type) {
    case ATEX_WATER: return "WATER";
    case ATEX_PAL: return "PAL";
    case ATEX_SKY: return "SKY";
    default: return "none";
  }
}

// SKY descriptions load but make no effect object; the tool says so wherever it meets one.
static const char kSkyNote[] = "the library accepts this type word but has no effect for it: no size, no frames";


// Loads `path` with the picture folder current. The picture folder is `pictures`, or the
// description's own folder when that is empty. Returns 0, or 1 after printing why it failed.
// `picture`, when given, receives which file a WATER description's picture is.
// `path` is what messages name; `file` the file loaded, the same but for standard input.
static int LoadFile(const std::string& path, const std::string& file, const std::string& pictures, long format,
                    AnimatedTexture* texture, ToolFileId* picture) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return Fail(path, std::string("cannot open: ") + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return Fail(path, "is a folder, not a texture description");
  if (!S_ISREG(st.st_mode)) return Fail(path, "not a regular file");

  std::error_code ec;
  const fs::path home = fs::current_path(ec);
  if (ec) return Fail(".", "the current folder cannot be named: " + ec.message());
  const fs::path absolute = home / file;  // an absolute path stays as it is
  const fs::path folder = pictures.empty() ? absolute.parent_path() : fs::path(pictures);
  const std::string shown = pictures.empty() ? folder.string() : pictures;

  if (chdir(folder.c_str()) != 0)
    return Fail(shown, std::string("cannot use as the picture folder: ") + std::strerror(errno));
  InitAnimatedTextures(format);
  bool loaded = texture->Load(absolute.c_str(), 16, format) != 0;
  TextureStop stop;
  if (!loaded) stop = DiagnoseTexture(absolute.c_str(), format, shown, pictures.empty());
  // Which file the picture is, so that no output is written over it.
  const std::string name = loaded && picture ? TexturePictureName(absolute.c_str()) : std::string();
  FILE* used = name.empty() ? nullptr : SysOpenFile(name.c_str(), SYS_OPEN_ANY_CASE);
  if (used) {
    *picture = ToolIdentifyStream(used);
    std::fclose(used);
  }
  if (chdir(home.c_str()) != 0)
    return Fail(home.string(), std::string("cannot return to this folder: ") + std::strerror(errno));
  if (loaded) return 0;
  // The place where reading stopped, as line and column of the description's text.
  std::string text, unread;
  if (stop.offset >= 0 && !ToolReadWhole(absolute.string(), 16u << 20, &text, &unread)) stop.offset = -1;
  std::fprintf(stderr, "fluxpaint: %s\n", DiagnosticLine(path, text, stop).c_str());
  return 1;
}

static int LoadTexture(const std::string& path, const std::string& pictures, long format, AnimatedTexture* texture,
                       ToolFileId* picture = nullptr) {
  if (path != "-") return LoadFile(path, path, pictures, format, texture, picture);
  // The library opens a description by name, so standard input is copied into a temporary file
  // first; its picture is opened from the current folder, or --pictures.
  static bool read = false;
  if (read) return Fail(path, "standard input can be read only once");
  read = true;
  std::string text, why;
  if (!ToolReadWhole(path, 16u << 20, &text, &why)) return Fail(path, why);
  std::error_code ec;
  const fs::path home = fs::current_path(ec);
  const fs::path temp = fs::temp_directory_path(ec) / ("fluxpaint-" + std::to_string(getpid()) + "-input.txt");
  ToolOutput copy;
  bool copied = ToolOpenOutput(temp.string(), &copy, &why);
  if (copied && std::fwrite(text.data(), 1, text.size(), copy.file) != text.size()) {
    ToolDiscardOutput(&copy);
    copied = false;
    why = "cannot be written completely";
  }
  if (copied && !ToolCommitOutput(&copy, &why)) copied = false;
  if (!copied) return Fail(temp.string(), why);
  int rc = LoadFile(path, temp.string(), pictures.empty() ? home.string() : pictures, format, texture, picture);
  std::remove(temp.c_str());
  return rc;
}

// ---- info ----

struct InfoArgs {
  std::vector<std::string> descriptions;
  std::string pictures;
};

// One line per description; a description that does not load gives its one line on stderr, and
// the others are still shown. 1 when any did not load.
static int Info(const InfoArgs& args) {
  int status = 0;
  for (const std::string& description : args.descriptions) {
    AnimatedTexture texture;
    if (LoadTexture(description, args.pictures, 565, &texture)) {
      status = 1;
      continue;
    }
    const char* path = description.c_str();
    if (texture.GetType() == ATEX_SKY) {
      std::printf("%s: SKY, draws nothing (%s)\n", path, kSkyNote);
      continue;
    }
    std::printf("%s: %s, %ldx%ld, speed %ld (a new frame every %ld ms), 16-bit frames\n", path,
                TypeName(texture.GetType()), texture.GetWidth(), texture.GetHeight(), texture.GetSpeed(),
                texture.GetSpeed());
  }
  return status;
}

static CLI::Option* AddPictures(CLI::App* sub, std::string* pictures) {
  return sub->add_option("--pictures", *pictures,
                         "folder the description's picture is opened from (default: the description's folder)")
      ->type_name("FOLDER");
}

void DeclareInfo(CLI::App& app, int* status) {
  auto args = std::make_shared<InfoArgs>();
  CLI::App* sub = app.add_subcommand("info", "print the type, size and speed of texture descriptions");
  sub->add_option("DESCRIPTION", args->descriptions, "texture description files (- for standard input)")->required()->type_name("FILE");
  AddPictures(sub, &args->pictures);
  sub->callback([args, status] { *status = Info(*args); });
}

// ---- render ----

struct RenderArgs {
  std::string description;
  std::string pictures;
  std::string out, pngDir, still, raw;
  long frames = 120, skip = 0, format = 565, scale = 1;
  bool hash = false;
};

// A WebP picture is at most this many pixels on a side.
static const long kWebpMaxSide = 16383;
// Largest enlarged frame, in pixels, so that --scale cannot ask for gigabytes.
static const int64_t kMaxScaledPixels = int64_t(1) << 26;

// 16-bit pixels to 8-bit RGBA, each channel widened by repeating its top bits, then enlarged
// `scale` times with nearest-neighbour pixels.
static void ToRgba(const std::vector<uint16_t>& frame, int width, int height, bool is555, int scale,
                   std::vector<uint8_t>* rgba) {
  const size_t outWidth = static_cast<size_t>(width) * scale;
  rgba->resize(outWidth * height * scale * 4);
  uint8_t* o = rgba->data();
  for (int y = 0; y < height; y++) {
    uint8_t* rowStart = o;
    for (int x = 0; x < width; x++) {
      unsigned p = frame[static_cast<size_t>(y) * width + x], r, g, b;
      if (is555) {
        r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
        g = (g << 3) | (g >> 2);
      } else {
        r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
        g = (g << 2) | (g >> 4);
      }
      const uint8_t px[4] = {static_cast<uint8_t>((r << 3) | (r >> 2)), static_cast<uint8_t>(g),
                             static_cast<uint8_t>((b << 3) | (b >> 2)), 255};
      for (int k = 0; k < scale; k++, o += 4) std::memcpy(o, px, 4);
    }
    for (int k = 1; k < scale; k++, o += outWidth * 4) std::memcpy(o, rowStart, outWidth * 4);
  }
}

static uint64_t FrameHash(const std::vector<uint16_t>& frame) { return Fnv1a64Pixels(frame.data(), frame.size()); }

static bool WritePng(FILE* f, int width, int height, const std::vector<uint8_t>& rgba) {
  return ToolWritePng(f, width, height, rgba.data());
}

// The files render writes, opened before the first frame so that an unwritable one is reported
// before any work. Each is written into a temporary file beside it, renamed over it only when the
// render succeeds; a failed render removes those temporary files and nothing else.
static bool OpenOutput(ToolOutput* o, const std::string& path, std::string* error) {
  if (path.empty()) return true;
  std::string why;
  if (ToolOpenOutput(path, o, &why)) return true;
  *error = path + ": " + why;
  return false;
}

static bool CloseOutput(ToolOutput* o, std::string* error) {
  if (!o->file) return true;
  std::string why;
  if (ToolCommitOutput(o, &why)) return true;
  if (error->empty()) *error = o->target + ": " + why;
  return false;
}

static std::string FramePath(const std::string& folder, long n) {
  char name[32];
  std::snprintf(name, sizeof name, "frame_%04ld.png", n);
  return (fs::path(folder) / name).string();
}

static int Render(const RenderArgs& args) {
  const char* path = args.description.c_str();
  const bool is555 = args.format == 555;
  AnimatedTexture texture;
  const ToolFileId description = args.description == "-" ? ToolIdentifyStream(stdin) : ToolIdentify(args.description);
  if (args.description == "-" && args.out.empty() && !args.hash) {
    std::fprintf(stderr, "fluxpaint: render -: -o FILE names the WebP when the description is standard input\n"
                         "Try 'fluxpaint render --help' for usage.\n");
    return 2;
  }
  ToolFileId pictureFile;
  if (LoadTexture(args.description, args.pictures, args.format, &texture, &pictureFile)) return 1;
  if (texture.GetType() == ATEX_SKY) {
    // A SKY texture has no pixels: its hash is that of no bytes.
    if (args.hash)
      std::printf("%016" PRIx64 "\n", FrameHash({}));
    else
      std::printf("%s: SKY, no preview written (%s)\n", path, kSkyNote);
    return 0;
  }
  const int width = static_cast<int>(texture.GetWidth()), height = static_cast<int>(texture.GetHeight());
  const int scale = static_cast<int>(args.scale);
  const int outWidth = width * scale, outHeight = height * scale;
  const int duration = texture.GetSpeed() > 20 ? static_cast<int>(texture.GetSpeed()) : 20;
  // With --hash the WebP is written only when -o names it; otherwise it defaults to NAME.webp here.
  const std::string out =
      !args.out.empty() ? args.out : args.hash ? std::string() : fs::path(path).stem().string() + ".webp";
  const bool previews = !out.empty() || !args.pngDir.empty() || !args.still.empty();

  if (previews && static_cast<int64_t>(outWidth) * outHeight > kMaxScaledPixels)
    return Fail(path, std::to_string(outWidth) + "x" + std::to_string(outHeight) +
                          " preview pixels are too many; use a smaller --scale or --raw");
  if (!out.empty() && (outWidth > kWebpMaxSide || outHeight > kWebpMaxSide))
    return Fail(out, "a WebP picture is at most " + std::to_string(kWebpMaxSide) + " pixels on a side, this one is " +
                         std::to_string(outWidth) + "x" + std::to_string(outHeight) + "; use --png or --raw");

  // No output may be an input or another output, compared by which file each is.
  std::vector<ToolInput> inputs = {{description, "the description being read"}};
  if (pictureFile.known) inputs.push_back({pictureFile, "the picture the description uses"});
  std::vector<ToolOutputName> names;
  if (!out.empty()) names.push_back({"-o", out});
  if (!args.still.empty()) names.push_back({"--still", args.still});
  if (!args.raw.empty()) names.push_back({"--raw", args.raw});
  if (args.hash) names.push_back({"--hash", "-"});
  if (!args.pngDir.empty())
    for (long n = 0; n < args.frames; n++) names.push_back({"--png", FramePath(args.pngDir, n)});
  std::string clash = ToolClash(inputs, names);
  if (!clash.empty()) {
    std::fprintf(stderr, "fluxpaint: %s\n", clash.c_str());
    return 2;
  }
  // The summary goes to standard error when data goes to standard output ("-", or the pipe or
  // file standard output is open on). A device such as /dev/null taking both mixes nothing.
  const ToolFileId stdoutId = ToolIdentify("-");
  struct stat outStat;
  const bool stdoutDevice = fstat(1, &outStat) == 0 && S_ISCHR(outStat.st_mode);
  FILE* summary = stdout;
  for (const ToolOutputName& n : names)
    if (n.option != "--png" && n.option != "--hash" &&
        (n.path == "-" || (!stdoutDevice && ToolSameFile(ToolIdentify(n.path), stdoutId))))
      summary = stderr;

  ToolOutput webp, raw, still;
  std::string error;
  bool opened = OpenOutput(&webp, out, &error) && OpenOutput(&raw, args.raw, &error) && OpenOutput(&still, args.still, &error);
  if (opened && !args.pngDir.empty()) {
    std::error_code ec;
    fs::create_directories(args.pngDir, ec);
    if (ec)
      error = args.pngDir + ": cannot make the folder: " + ec.message();
    else if (access(args.pngDir.c_str(), W_OK | X_OK) != 0)
      error = args.pngDir + ": cannot write: " + std::strerror(errno);
  }

  WebPAnimEncoder* encoder = nullptr;
  WebPConfig config;
  WebPPicture picture;
  bool pictureReady = false;
  if (error.empty() && webp.file) {
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, 1) ||
        !WebPPictureInit(&picture)) {
      error = out + ": the WebP encoder does not start";
    } else {
      pictureReady = true;
      options.anim_params.loop_count = 0;
      picture.use_argb = 1;
      picture.width = outWidth;
      picture.height = outHeight;
      encoder = WebPAnimEncoderNew(outWidth, outHeight, &options);
      if (!encoder) error = out + ": the WebP encoder does not start";
    }
  }

  std::vector<uint16_t> frame(static_cast<size_t>(width) * height);
  std::vector<uint8_t> rgba, bytes(frame.size() * 2);
  const long total = args.skip + args.frames;
  // Progress only for renders long enough to wait for.
  const bool progress = static_cast<double>(total) * width * height > 8e6;
  const bool tty = isatty(2);
  int timestamp = 0;
  for (long n = 0; n < total && error.empty(); n++) {
    texture.Draw(frame.data());
    const long shown = n - args.skip;  // index of the frame among those written, negative while warming up
    if (shown >= 0 && previews) ToRgba(frame, width, height, is555, scale, &rgba);
    if (shown >= 0 && encoder) {
      if (!WebPPictureImportRGBA(&picture, rgba.data(), outWidth * 4) ||
          !WebPAnimEncoderAdd(encoder, &picture, timestamp, &config)) {
        error = out + ": " + WebPAnimEncoderGetError(encoder);
        break;
      }
      timestamp += duration;
    }
    if (shown >= 0 && raw.file) {
      for (size_t i = 0; i < frame.size(); i++) {
        bytes[2 * i] = static_cast<uint8_t>(frame[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(frame[i] >> 8);
      }
      if (std::fwrite(bytes.data(), 1, bytes.size(), raw.file) != bytes.size())
        error = args.raw + ": cannot write: " + std::strerror(errno);
    }
    if (shown >= 0 && !args.pngDir.empty()) {
      ToolOutput frameFile;
      std::string p = FramePath(args.pngDir, shown);
      if (OpenOutput(&frameFile, p, &error)) {
        if (!WritePng(frameFile.file, outWidth, outHeight, rgba)) {
          ToolDiscardOutput(&frameFile);
          error = p + ": cannot write";
        } else {
          CloseOutput(&frameFile, &error);
        }
      }
    }
    if (progress && (n + 1 == total || (tty ? n % 10 == 9 : (n + 1) % (total / 4 > 0 ? total / 4 : 1) == 0))) {
      std::fprintf(stderr, tty ? "\rfluxpaint: %s: frame %ld/%ld" : "fluxpaint: %s: frame %ld/%ld\n", path, n + 1,
                   total);
      if (tty && n + 1 == total) std::fputc('\n', stderr);
    }
  }
  if (error.empty() && still.file && !WritePng(still.file, outWidth, outHeight, rgba)) error = args.still + ": cannot write";
  if (pictureReady) WebPPictureFree(&picture);

  if (encoder) {
    WebPData data;
    WebPDataInit(&data);
    if (error.empty() &&
        (!WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr) || !WebPAnimEncoderAssemble(encoder, &data)))
      error = out + ": " + WebPAnimEncoderGetError(encoder);
    WebPAnimEncoderDelete(encoder);
    if (error.empty() && std::fwrite(data.bytes, 1, data.size, webp.file) != data.size)
      error = out + ": cannot write: " + std::strerror(errno);
    WebPDataClear(&data);
  }
  // Every output is complete on its disk before any replaces its target, so a failed write
  // leaves all the targets as they were.
  for (ToolOutput* o : {&webp, &raw, &still})
    if (error.empty() && o->file && (std::fflush(o->file) != 0 || std::ferror(o->file)))
      error = o->target + ": cannot write: " + std::strerror(errno);
  for (ToolOutput* o : {&webp, &raw, &still})
    if (error.empty()) CloseOutput(o, &error);
  if (!error.empty()) {
    ToolDiscardOutput(&webp);
    ToolDiscardOutput(&raw);
    ToolDiscardOutput(&still);
    std::fprintf(stderr, "fluxpaint: %s\n", error.c_str());
    return 1;
  }

  if (args.hash) {
    std::printf("%016" PRIx64 "\n", FrameHash(frame));
    return 0;
  }
  std::string written;
  for (const std::string* p : {&out, &args.still, &args.raw, &args.pngDir})
    if (!p->empty()) written += (written.empty() ? "" : ", ") + *p;
  std::fprintf(summary, "%s: %ld frames of %dx%d", path, args.frames, width, height);
  if (scale > 1) std::fprintf(summary, " enlarged %dx to %dx%d", scale, outWidth, outHeight);
  if (args.skip > 0) std::fprintf(summary, " after %ld warm-up frames", args.skip);
  std::fprintf(summary, ", %d ms each -> %s\n", duration, written.c_str());
  return 0;
}

void DeclareRender(CLI::App& app, int* status) {
  auto args = std::make_shared<RenderArgs>();
  CLI::App* sub = app.add_subcommand("render", "draw frames of a texture description into an animated WebP");
  sub->add_option("DESCRIPTION", args->description, "texture description file (- for standard input)")
      ->required()
      ->type_name("FILE");
  sub->add_option("--frames", args->frames, "frames to write, 1 to 100000 (default 120)")
      ->type_name("N")
      ->check(WholeNumber(1, 100000));
  sub->add_option("--skip", args->skip, "frames to draw first without writing them, 0 to 100000 (default 0)")
      ->type_name("N")
      ->check(WholeNumber(0, 100000));
  sub->add_option("--format", args->format, "pixel layout: 565 (default) or 555")
      ->type_name("555|565")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return text == "555" || text == "565" ? std::string() : "expected 555 or 565, got '" + text + "'";
          },
          ""));
  sub->add_option("--scale", args->scale, "enlarge the pictures N times, nearest neighbour, 1 to 16 (default 1)")
      ->type_name("N")
      ->check(WholeNumber(1, 16));
  sub->add_option("-o,--output", args->out,
                  "animated WebP to write, - for standard output (default: NAME.webp in the current folder)")
      ->type_name("FILE");
  sub->add_option("--png", args->pngDir, "also write every frame as FOLDER/frame_NNNN.png")->type_name("FOLDER");
  sub->add_option("--still", args->still, "also write the last frame as a PNG (- for standard output)")->type_name("FILE");
  sub->add_option("--raw", args->raw, "also write the frames as raw 16-bit little-endian pixels (- for standard output)")
      ->type_name("FILE");
  sub->add_flag("--hash", args->hash,
                "print only the 64-bit FNV-1a hash of the last frame's pixels (bytes little-endian, row after "
                "row) as 16 hex digits; the WebP is written only when -o names it");
  AddPictures(sub, &args->pictures);
  sub->footer(std::string("SKY: ") + kSkyNote + "; render writes no preview for it.");
  sub->callback([args, status] { *status = Render(*args); });
}

// ---- studio ----

void DeclareStudio(CLI::App& app, int* status) {
  auto options = std::make_shared<StudioOptions>();
  CLI::App* sub = app.add_subcommand("studio", "serve the studio page for a folder of descriptions on 127.0.0.1");
  sub->add_option("FOLDER", options->folder, "descriptions and pictures to serve (default: the current folder)")
      ->type_name("FOLDER");
  sub->add_option("--port", options->port, "port to listen on, 1 to 65535 (default: a free one)")
      ->type_name("N")
      ->check(WholeNumber(1, 65535));
  sub->add_option("--page", options->page, "the built page (default: the installed one beside the tool, else build/wasm/studio of the source tree)")
      ->type_name("FOLDER");
  sub->callback([options, status] { *status = RunStudio(*options); });
}

// ---- the command line ----

static void (*const kCommands[])(CLI::App&, int*) = {DeclareInfo, DeclareRender, DeclareStudio};

// A usage error: what was wrong, then where the usage is. Returns 2.
static int UsageError(CLI::App& app, const std::string& what) {
  std::string help = "fluxpaint --help";
  for (CLI::App* sub : app.get_subcommands([](CLI::App* s) { return s->parsed(); }))
    help = "fluxpaint " + sub->get_name() + " --help";
  std::fprintf(stderr, "fluxpaint: %s\nTry '%s' for usage.\n", what.c_str(), help.c_str());
  return 2;
}

int main(int argc, char** argv) {
  CLI::App app("fluxpaint: loads texture descriptions through the animated-texture library, as a host does");
  app.name("fluxpaint");
  app.set_help_flag("-h,--help", "print this help and exit");
  app.set_version_flag("--version", "fluxpaint " FP_VERSION, "print the version and exit");
  app.require_subcommand(1);
  int status = 0;
  for (auto declare : kCommands) declare(app, &status);

  // Say plainly what CLI11 would report as a missing subcommand or stray arguments.
  if (argc > 1 && argv[1][0] == '-' && std::strcmp(argv[1], "-h") != 0 && std::strcmp(argv[1], "--help") != 0 &&
      std::strcmp(argv[1], "--version") != 0)
    return UsageError(app, std::string(argv[1]) + ": not an option of fluxpaint itself; options go after the subcommand");
  if (argc > 1 && argv[1][0] != '-') {
    bool known = false;
    std::string names;
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
      known = known || sub->get_name() == argv[1];
      names += (names.empty() ? "" : ", ") + sub->get_name();
    }
    if (!known) return UsageError(app, std::string("unknown subcommand '") + argv[1] + "' (expected " + names + ")");
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return 0;
  } catch (const CLI::ParseError& e) {
    return UsageError(app, ToolParseMessage(e));
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "fluxpaint: out of memory\n");
    return 1;
  }
  return status;
}
