// Builds the little-endian bytes of scene files, script blocks and the engine stand-in's own
// files for tests, benchmarks and fuzz seeds.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

namespace support {

class Bytes {
 public:
  Bytes& I32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; i++) s_.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
    return *this;
  }
  Bytes& F32(float v) {
    int32_t bits;
    std::memcpy(&bits, &v, 4);
    return I32(bits);
  }
  Bytes& U8(uint8_t v) {
    s_.push_back(static_cast<char>(v));
    return *this;
  }
  // A zero-terminated string field.
  Bytes& Str(const std::string& text) {
    s_ += text;
    s_.push_back('\0');
    return *this;
  }
  Bytes& Raw(const std::string& bytes) {
    s_ += bytes;
    return *this;
  }
  Bytes& Pt3(int32_t a, int32_t b, int32_t c) { return I32(a).I32(b).I32(c); }
  Bytes& Pt3f(float x, float y, float z) { return F32(x).F32(y).F32(z); }
  Bytes& F4(float a, float b, float c, float d) { return F32(a).F32(b).F32(c).F32(d); }
  Bytes& B4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return U8(a).U8(b).U8(c).U8(d); }

  // A scene's common record header; versions before 1.1 (minor 0) store no flags or colour.
  Bytes& Header(int minor, int32_t kind, int32_t flags, const std::string& name, float x, float y, float z,
                float r = 0, float g = 0, float b = 0, float a = 0) {
    I32(kind);
    if (minor >= 1) I32(flags);
    Str(name).Pt3f(x, y, z);
    if (minor >= 1) F4(r, g, b, a);
    return *this;
  }
  // A script block without lines.
  Bytes& NoScript() { return I32(0); }

  const std::string& str() const { return s_; }
  size_t size() const { return s_.size(); }

 private:
  std::string s_;
};

// The tag of scene version 1.<minor>, e.g. SceneTag(4) is "vorl_SCN_01.40".
inline std::string SceneTag(int minor) { return "vorl_SCN_01." + std::to_string(minor) + "0"; }

// The start of a scene without sprite lists up to its record count; 1.4 adds the mobile ambient
// colour (0.5 each) and the background colour 1 2 3 4.
inline Bytes SceneStart(int minor, int32_t records) {
  Bytes b;
  b.Str(SceneTag(minor)).I32(0).F4(0.25f, 0.25f, 0.25f, 1.0f);
  if (minor >= 4) b.F4(0.5f, 0.5f, 0.5f, 0.5f).B4(1, 2, 3, 4);
  b.I32(records);
  return b;
}

// An object file of the engine stand-in: a part count, then each part's element count.
inline std::string ObjectFile(std::initializer_list<int32_t> elementCounts) {
  Bytes b;
  b.I32(static_cast<int32_t>(elementCounts.size()));
  for (int32_t n : elementCounts) b.I32(n);
  return b.str();
}

}  // namespace support
