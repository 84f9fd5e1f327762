/*
 * Explains a failed texture load by reading the description again from the start, in the order
 * header, type word, size, picture, and stopping at the first thing that is wrong. The offset
 * comes from this file's own word reader until the type is known, and after that from a trial run
 * of the effect's loader. Each helper opens and closes the description for itself, so no file
 * position is shared between them. The last two functions turn the byte offset into a line and
 * column for the message.
 */
#include "texture_diagnosis.h"

#include <fluxpaint/animated_texture.h>
#include <fluxpaint/pal_texture.h>
#include <fluxpaint/water_texture.h>
#include <platform/system.h>
#include <platform/utility.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

namespace fs = std::filesystem;

namespace {

// One word as "%s" reads it: white space skipped, then everything up to the next white space,
// kept cut to 255 bytes.
bool Word(FILE* f, char (&word)[256]) {
  int c;
  while ((c = std::fgetc(f)) != EOF && std::isspace(c)) {
  }
  size_t n = 0;
  for (; c != EOF && !std::isspace(c); c = std::fgetc(f))
    if (n < 255) word[n++] = static_cast<char>(c);
  // Handing the delimiter back makes ftell after a word give the offset just behind its last byte,
  // which DiagnoseTexture reports: after "[ATEXTURE FILE]" at the start of a file that is 15, not
  // 16.
  if (c != EOF) std::ungetc(c, f);
  word[n] = 0;
  return n > 0;
}

bool SameNoCase(const char* a, const char* b) {
  for (; *a && *b; a++, b++) {
    int x = *a >= 'a' && *a <= 'z' ? *a - 32 : *a, y = *b >= 'a' && *b <= 'z' ? *b - 32 : *b;
    if (x != y) return false;
  }
  // True only when both strings ended together, so a name that is merely the beginning of the
  // other does not match.
  return *a == *b;
}

// The lower bound matters because 0 would pass the bit test. 256 & 255 is 0 and passes; 96 & 95 is
// 64 and fails.
bool PowerOfTwo(long v, long max) { return v >= 1 && v <= max && (v & (v - 1)) == 0; }

// Runs the effect's loader on the description, positioned behind the type word, only to learn
// where it stops reading.
long WhereLoaderStops(const char* path, bool water, long format) {
  FILE* f = SysOpenFile(path, SYS_OPEN_EXACT);  // only a regular file, as the library opens it
  if (!f) return -1;
  char word[256];
  long pos = -1;
  // Skips the two header words and the type word, since Load expects to start right behind them.
  if (Word(f, word) && Word(f, word) && Word(f, word)) {
    long w = 0, h = 0, s = 0;
    if (water) {
      WaterTexture t{};
      t.Load(f, &w, &h, &s, 16, format);
      // Taken whether or not Load succeeded, and before Free and fclose; the position is the only
      // result wanted here.
      pos = std::ftell(f);
      t.Free();
    } else {
      PalTexture t{};
      t.Load(f, &w, &h, &s, 16, format);
      pos = std::ftell(f);
      t.Free();
    }
  }
  std::fclose(f);
  return pos;
}

// Why the picture `name` (opened from the current folder) did not serve.
std::string PictureTrouble(const std::string& name, const std::string& pictures, bool defaulted) {
  // The picture is opened as the library opens it: by its name, else by the one name in its
  // folder that differs only in letter case.
  FILE* picture = SysOpenFile(name.c_str(), SYS_OPEN_ANY_CASE);
  if (!picture) {
    const fs::path wanted(name);
    const fs::path folder = wanted.has_parent_path() ? wanted.parent_path() : fs::path(".");
    std::string alike;
    int count = 0;
    std::error_code ec;
    // A folder that cannot be read ends the loop through ec instead of throwing, and then counts
    // as holding no similar name.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (SameNoCase(it->path().filename().string().c_str(), wanted.filename().string().c_str()))
        alike += (count++ ? ", " : "") + it->path().filename().string();
    // The exact name is tested before the count, so an entry that is there but does not open is
    // not called missing. symlink_status does not follow links, so a dangling link also counts as
    // present.
    if (fs::exists(fs::symlink_status(wanted, ec)))
      return "picture " + name + " in " + pictures + " is not a regular file that opens";
    if (count == 0)
      return "picture " + name + " missing from " + pictures +
             (defaulted ? " (the description's folder; --pictures FOLDER looks in another)" : "");
    if (count > 1)
      return "picture " + name + " in " + pictures + " is ambiguous: " + alike + " differ only in letter case";
    return "picture " + name + " in " + pictures + " (as " + alike + ") is not a regular file that opens";
  }
  std::fclose(picture);
  unsigned char* pixels = nullptr;
  {
    // The inner block destroys the image object before pixels is tested; the buffer outlives it
    // and is released separately below.
    ImageKQ image(KQString(name.c_str()), KQ_DEPTH_565, &pixels);
  }
  if (!pixels) return "picture " + name + " is not a PCX picture that can be read";
  ::operator delete(pixels);
  // An empty string means the picture opened and decoded, so the caller must look for another
  // cause.
  return std::string();
}

}  // namespace

std::string TexturePictureName(const char* path) {
  FILE* f = SysOpenFile(path, SYS_OPEN_EXACT);  // only a regular file, as the library opens it
  if (!f) return std::string();
  char word[256] = "", type[256] = "", name[256] = "";
  bool named = Word(f, word) && Word(f, word) && Word(f, type) && SameNoCase(type, "WATER");
  // label speed label mode label width label height label scroll label scroll label NAME
  for (int i = 0; named && i < 13; i++) named = Word(f, word);
  named = named && Word(f, name);
  std::fclose(f);
  if (!named) return std::string();
  // Overwrites the last k characters in place, so the length and the terminator stay as they were:
  // "lake.bmp" becomes "lake.PCX", and the two-letter "ab" becomes "CX".
  size_t n = std::strlen(name), k = n < 3 ? n : 3;
  const char* ext = "PCX";
  std::memcpy(name + n - k, ext + 3 - k, k);
  return name;
}

TextureStop DiagnoseTexture(const char* path, long format, const std::string& pictures, bool defaulted) {
  TextureStop stop;
  FILE* f = SysOpenFile(path, SYS_OPEN_EXACT);  // only a regular file, as the library opens it
  if (!f) {
    stop.reason = std::string("cannot open: ") + std::strerror(errno);
    return stop;
  }
  char word[256] = "", second[256] = "", type[256] = "";
  // The header words must match in exact case, while the type word below is accepted in any case.
  bool header = Word(f, word) && Word(f, second) && std::strcmp(word, "[ATEXTURE") == 0 &&
                std::strcmp(second, "FILE]") == 0;
  stop.offset = std::ftell(f);
  if (!header) {
    std::fclose(f);
    stop.reason = "not a texture description (it must begin with [ATEXTURE FILE])";
    return stop;
  }
  bool typed = Word(f, type);
  stop.offset = std::ftell(f);
  std::fclose(f);
  if (!typed) {
    stop.reason = "no type word after [ATEXTURE FILE]";
    return stop;
  }
  bool water = SameNoCase(type, "WATER");
  if (!water && !SameNoCase(type, "PAL") && !SameNoCase(type, "SKY")) {
    stop.reason = std::string("unknown type word \"") + type + "\" (expected WATER, PAL or SKY)";
    return stop;
  }
  // Replaces the offset behind the type word; every reason given from here on is reported at the
  // place where the loader stopped.
  stop.offset = WhereLoaderStops(path, water, format);

  PT2D size;
  long depth = 0;
  if (!ATexGetDimension(path, &size, &depth)) {
    stop.reason = "the description ends before its size";
    return stop;
  }
  if (!PowerOfTwo(size.x, 256) || !PowerOfTwo(size.y, 32768)) {
    stop.reason = "size " + std::to_string(size.x) + "x" + std::to_string(size.y) +
                  " outside the format (width a power of two up to 256, height a power of two up to 32768)";
    return stop;
  }
  if (water) {
    std::string name = TexturePictureName(path);
    if (name.empty()) {
      stop.reason = "the description ends before its picture name";
      return stop;
    }
    stop.reason = PictureTrouble(name, pictures, defaulted);
    if (!stop.reason.empty()) return stop;
  }
  // Reached only when the header, type, size and, for WATER, the picture have passed, so what
  // remains is the numbers and data the loader reads itself.
  stop.reason =
      "the description ends early, holds no number where one is expected, or has a count larger than the file "
      "can hold (or memory ran out)";
  return stop;
}

TextPlace PlaceInText(const std::string& text, long offset) {
  TextPlace place;
  // Clamps the offset to 0 through text.size(), so the loop never reads past the text.
  const size_t at = offset < 0 ? 0 : static_cast<size_t>(offset) < text.size() ? static_cast<size_t>(offset) : text.size();
  for (size_t i = 0; i < at; i++)
    if (text[i] == '\n') {
      place.line++;
      place.start = i + 1;
    }
  place.column = static_cast<int>(at - place.start) + 1;
  place.end = text.find('\n', place.start);
  if (place.end == std::string::npos) place.end = text.size();
  return place;
}

std::string DiagnosticLine(const std::string& file, const std::string& text, const TextureStop& stop) {
  if (stop.offset < 0) return file + ": " + stop.reason;
  TextPlace place = PlaceInText(text, stop.offset);
  return file + ":" + std::to_string(place.line) + ":" + std::to_string(place.column) + ": " + stop.reason;
}
