// scenegen SOURCE OUTDIR: turns a readable scene source (see harbour.txt) into a binary scene
// file in OUTDIR, with the object files and the stand-in files the scene names.
//
// The source is words and numbers separated by white space; "quoted text" is one word and # starts
// a comment. Top-level words: scene FILE, version 1.N, sprites NAME FILE, ambient R G B A,
// mobile R G B A, background R G B A (bytes), objectfile FILE COUNT..., stub FILE.
// A record starts with object KIND NAME, light KIND NAME, camera NAME, path NAME, actor KIND NAME
// or skip KIND NAME, and takes: flags N, at X Y Z, colour R G B A, triple A B C, file FILE,
// direction X Y Z, level L, param P, cone A1 A2, values V1 V2, node X Y Z (repeated),
// animation NAME (repeated), and script lines: line LIBRARY FUNCTION followed by typed values
// i32 N | f32 X | byte N | pt2d A B | pt2df X Y | pt3d A B C | pt3df X Y Z | vector X Y Z W |
// colorf R G B A | colorb R G B A | block24 six floats | text "..."
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Out {
  std::string bytes;
  void I32(int32_t v) {
    for (int i = 0; i < 4; i++) bytes.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
  }
  void F32(float v) {
    int32_t bits;
    std::memcpy(&bits, &v, 4);
    I32(bits);
  }
  void U8(uint8_t v) { bytes.push_back(static_cast<char>(v)); }
  void Str(const std::string& s) {
    bytes += s;
    bytes.push_back('\0');
  }
};

struct Line {
  std::string library, function;
  Out values;
};

struct Record {
  std::string what;  // object, light, camera, path, actor, skip
  int32_t kind = 0, flags = 0;
  std::string name, file;
  float at[3] = {}, colour[4] = {}, direction[3] = {}, level = 0, param = 0, cone[2] = {}, values[2] = {};
  int32_t triple[3] = {};
  std::vector<float> nodes;
  std::vector<std::string> animations;
  std::vector<Line> lines;
};

std::vector<std::string> words;
size_t at = 0;
std::string source;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "scenegen: %s: %s\n", source.c_str(), why.c_str());
  std::exit(1);
}

bool Tokenize(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      i++;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n') i++;
    } else if (c == '"') {
      size_t end = text.find('"', i + 1);
      if (end == std::string::npos) return false;
      words.push_back(text.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      size_t start = i;
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) i++;
      words.push_back(text.substr(start, i - start));
    }
  }
  return true;
}

bool More() { return at < words.size(); }
std::string Word() {
  if (!More()) Fail("ends in the middle of an entry");
  return words[at++];
}
double Number() {
  std::string w = Word();
  char* end = nullptr;
  double v = std::strtod(w.c_str(), &end);
  if (w.size() > 1 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) v = static_cast<double>(std::strtoll(w.c_str(), &end, 16));
  if (!end || *end) Fail("\"" + w + "\" is not a number");
  return v;
}
float F() { return static_cast<float>(Number()); }
int32_t I() { return static_cast<int32_t>(Number()); }

bool IsValueType(const std::string& w) {
  for (const char* t : {"i32", "f32", "byte", "pt2d", "pt2df", "pt3d", "pt3df", "vector", "colorf", "colorb", "block24", "text"})
    if (w == t) return true;
  return false;
}

// Typed values of a script line, as a block stores them for this version.
void ReadValues(Line& line, int minor) {
  while (More() && IsValueType(words[at])) {
    std::string t = Word();
    Out& o = line.values;
    if (t == "i32") o.I32(I());
    else if (t == "f32") o.F32(F());
    else if (t == "byte") {
      int32_t v = I();
      if (minor >= 2) o.U8(static_cast<uint8_t>(v));  // only blocks above 1.1 store it
    } else if (t == "pt2d") { o.I32(I()); o.I32(I()); }
    else if (t == "pt2df") { o.F32(F()); o.F32(F()); }
    else if (t == "pt3d") for (int i = 0; i < 3; i++) o.I32(I());
    else if (t == "pt3df") for (int i = 0; i < 3; i++) o.F32(F());
    else if (t == "vector" || t == "colorf") for (int i = 0; i < 4; i++) o.F32(F());
    else if (t == "colorb") for (int i = 0; i < 4; i++) o.U8(static_cast<uint8_t>(I()));
    else if (t == "block24") for (int i = 0; i < 6; i++) o.F32(F());
    else if (t == "text") o.Str(Word());
  }
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: scenegen SOURCE OUTDIR\n");
    return 2;
  }
  source = argv[1];
  std::string outdir = argv[2];
  FILE* in = std::fopen(source.c_str(), "rb");
  if (!in) Fail("cannot open");
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
  std::fclose(in);
  if (!Tokenize(text)) Fail("a quoted text is not closed");

  std::string sceneFile;
  int minor = 4;
  std::vector<std::pair<std::string, std::string>> sprites;
  float ambient[4] = {}, mobile[4] = {};
  int32_t background[4] = {};
  std::vector<Record> records;
  std::vector<std::pair<std::string, std::string>> extraFiles;

  while (More()) {
    std::string w = Word();
    if (w == "scene") sceneFile = Word();
    else if (w == "version") {
      std::string v = Word();
      if (v.size() != 3 || v[0] != '1' || v[1] != '.' || v[2] < '0' || v[2] > '4') Fail("version must be 1.0 to 1.4");
      minor = v[2] - '0';
    } else if (w == "sprites") {
      std::string name = Word();
      sprites.push_back({name, Word()});
    } else if (w == "ambient") for (float& c : ambient) c = F();
    else if (w == "mobile") for (float& c : mobile) c = F();
    else if (w == "background") for (int32_t& c : background) c = I();
    else if (w == "objectfile") {
      std::string name = Word();
      std::vector<int32_t> counts;
      while (More() && std::isdigit(static_cast<unsigned char>(words[at][0]))) counts.push_back(I());
      Out o;
      o.I32(static_cast<int32_t>(counts.size()));
      for (int32_t c : counts) o.I32(c);
      extraFiles.push_back({name, o.bytes});
    } else if (w == "stub") {
      extraFiles.push_back({Word(), "stand-in file: the engine only checks that it opens\n"});
    } else if (w == "object" || w == "light" || w == "actor" || w == "skip" || w == "camera" || w == "path") {
      Record r;
      r.what = w;
      if (w == "camera") r.kind = 512;
      else if (w == "path") r.kind = 2048;
      else r.kind = I();
      r.name = Word();
      records.push_back(r);
    } else if (records.empty()) {
      Fail("\"" + w + "\" is not a top-level word");
    } else {
      Record& r = records.back();
      if (w == "flags") r.flags = I();
      else if (w == "at") for (float& c : r.at) c = F();
      else if (w == "colour") for (float& c : r.colour) c = F();
      else if (w == "triple") for (int32_t& c : r.triple) c = I();
      else if (w == "file") r.file = Word();
      else if (w == "direction") for (float& c : r.direction) c = F();
      else if (w == "level") r.level = F();
      else if (w == "param") r.param = F();
      else if (w == "cone") for (float& c : r.cone) c = F();
      else if (w == "values") for (float& c : r.values) c = F();
      else if (w == "node") for (int i = 0; i < 3; i++) r.nodes.push_back(F());
      else if (w == "animation") r.animations.push_back(Word());
      else if (w == "line") {
        Line line;
        line.library = Word();
        line.function = Word();
        ReadValues(line, minor);
        r.lines.push_back(line);
      } else Fail("\"" + w + "\" is not a record word");
    }
  }
  if (sceneFile.empty()) Fail("names no scene file");

  Out o;
  o.Str("vorl_SCN_01." + std::to_string(minor) + "0");
  o.I32(static_cast<int32_t>(sprites.size()));
  for (auto& s : sprites) {
    o.Str(s.first);
    o.Str(s.second);
  }
  for (float c : ambient) o.F32(c);
  if (minor == 4) {
    for (float c : mobile) o.F32(c);
    for (int32_t c : background) o.U8(static_cast<uint8_t>(c));
  }
  o.I32(static_cast<int32_t>(records.size()));
  for (const Record& r : records) {
    o.I32(r.kind);
    if (minor >= 1) o.I32(r.flags);
    o.Str(r.name);
    for (float c : r.at) o.F32(c);
    if (minor >= 1) for (float c : r.colour) o.F32(c);
    if (r.what == "skip" || (r.what == "path" && minor < 3)) continue;  // a header alone
    if (r.what == "light") {
      for (float c : r.direction) o.F32(c);
      o.F32(0);  // the direction's unused fourth float
      o.F32(r.level);
      o.F32(r.param);
      o.F32(r.cone[0]);
      o.F32(r.cone[1]);
      if (minor == 0) for (float c : r.colour) o.F32(c);
    } else {
      for (int32_t c : r.triple) o.I32(c);
      if (r.what == "object" && (r.kind == 8 || r.kind == 4097)) o.Str(r.file);
      if (r.what == "camera") {
        o.F32(r.values[0]);
        o.F32(r.values[1]);
      }
      if (r.what == "path") {
        o.I32(static_cast<int32_t>(r.nodes.size() / 3));
        for (float c : r.nodes) o.F32(c);
      }
      if (r.what == "actor") {
        o.Str(r.file);
        o.I32(static_cast<int32_t>(r.animations.size()));
        for (const std::string& a : r.animations) o.Str(a);
      }
    }
    o.I32(static_cast<int32_t>(r.lines.size()));
    for (const Line& l : r.lines) {
      o.Str(l.library);
      o.Str(l.function);
      o.bytes += l.values.bytes;
    }
  }

  if (!WriteFile(outdir + "/" + sceneFile, o.bytes)) Fail("cannot write " + outdir + "/" + sceneFile);
  for (auto& f : extraFiles)
    if (!WriteFile(outdir + "/" + f.first, f.second)) Fail("cannot write " + outdir + "/" + f.first);
  return 0;
}
