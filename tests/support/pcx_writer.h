// Writes small PCX pictures for tests, examples and fuzz seeds. Header-only, no test framework.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace support {

// Knobs for unusual or malformed files.
struct PcxOptions {
  int bytesPerLine = 0;         // bytes a plane per line; 0: the least even count that holds a line
  int xMin = 0, yMin = 0;       // origin stored in the header
  bool runsCrossLines = false;  // RLE-code all lines as one stream, so runs go on past line ends
};

// Stores value as two little-endian bytes at offset of a file (for patching headers).
inline void PutLe16(std::string& file, size_t offset, int value) {
  file[offset] = static_cast<char>(value & 0xFF);
  file[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
}

namespace pcx_detail {

inline void AppendRle(std::string& out, const std::vector<uint8_t>& data) {
  size_t i = 0;
  while (i < data.size()) {
    uint8_t v = data[i];
    size_t run = 1;
    while (i + run < data.size() && data[i + run] == v && run < 63) run++;
    if (run > 1 || v >= 0xC0) out += static_cast<char>(0xC0 | run);
    out += static_cast<char>(v);
    i += run;
  }
}

inline std::string Header(int width, int height, int bits, int planes, int bytesPerLine, bool rle,
                          const PcxOptions& o, const std::vector<uint8_t>* palette16) {
  std::string h(128, '\0');
  h[0] = 0x0A;
  h[1] = 5;
  h[2] = rle ? 1 : 0;
  h[3] = static_cast<char>(bits);
  PutLe16(h, 4, o.xMin);
  PutLe16(h, 6, o.yMin);
  PutLe16(h, 8, o.xMin + width - 1);
  PutLe16(h, 10, o.yMin + height - 1);
  PutLe16(h, 12, 72);
  PutLe16(h, 14, 72);
  if (palette16)
    for (size_t i = 0; i < 48 && i < palette16->size(); i++) h[16 + i] = static_cast<char>((*palette16)[i]);
  h[65] = static_cast<char>(planes);
  PutLe16(h, 66, bytesPerLine);
  PutLe16(h, 68, 1);
  return h;
}

// lines[y] holds every plane of row y, each of bytesPerLine bytes.
inline std::string Body(const std::vector<std::vector<uint8_t>>& lines, bool rle, bool crossLines) {
  std::string out;
  if (!rle) {
    for (const auto& l : lines) out.append(l.begin(), l.end());
  } else if (crossLines) {
    std::vector<uint8_t> all;
    for (const auto& l : lines) all.insert(all.end(), l.begin(), l.end());
    AppendRle(out, all);
  } else {
    for (const auto& l : lines) AppendRle(out, l);
  }
  return out;
}

inline int LineBytes(int width, int bits, const PcxOptions& o) {
  if (o.bytesPerLine > 0) return o.bytesPerLine;
  int need = (width * bits + 7) / 8;
  return need + (need & 1);
}

}  // namespace pcx_detail

// A 24-bit picture; rgb holds width * height * 3 bytes, row after row, R, G, B.
inline std::string MakePcxRgb(int width, int height, const std::vector<uint8_t>& rgb, bool rle,
                              const PcxOptions& o) {
  int bpl = pcx_detail::LineBytes(width, 8, o);
  std::vector<std::vector<uint8_t>> lines;
  for (int y = 0; y < height; y++) {
    std::vector<uint8_t> line;
    for (int c = 0; c < 3; c++) {
      std::vector<uint8_t> plane(static_cast<size_t>(bpl > width ? bpl : width), 0);
      for (int x = 0; x < width; x++) plane[x] = rgb[(static_cast<size_t>(y) * width + x) * 3 + c];
      plane.resize(static_cast<size_t>(bpl));
      line.insert(line.end(), plane.begin(), plane.end());
    }
    lines.push_back(line);
  }
  return pcx_detail::Header(width, height, 8, 3, bpl, rle, o, nullptr) +
         pcx_detail::Body(lines, rle, o.runsCrossLines);
}

inline std::string MakePcxRgb(int width, int height, const std::vector<uint8_t>& rgb, bool rle = true) {
  return MakePcxRgb(width, height, rgb, rle, PcxOptions());
}

// A paletted picture: 8 bits x 1 plane (the 256-entry palette goes after 0x0C at the end), or
// 1, 2 or 4 bits x 1 plane, or 1 bit x 2 to 4 planes (the first 16 palette entries go into the
// header). indices holds width * height palette indices, palette RGB triples.
inline std::string MakePcxIndexed(int width, int height, int bitsPerPixel, int planes,
                                  const std::vector<uint8_t>& indices, const std::vector<uint8_t>& palette,
                                  bool rle, const PcxOptions& o) {
  int bpl = pcx_detail::LineBytes(width, bitsPerPixel, o);
  int need = (width * bitsPerPixel + 7) / 8;
  std::vector<std::vector<uint8_t>> lines;
  for (int y = 0; y < height; y++) {
    std::vector<uint8_t> line;
    for (int p = 0; p < planes; p++) {
      std::vector<uint8_t> plane(static_cast<size_t>(bpl > need ? bpl : need), 0);
      for (int x = 0; x < width; x++) {
        unsigned index = indices[static_cast<size_t>(y) * width + x];
        if (planes > 1) index = (index >> p) & 1;
        int bit = x * bitsPerPixel;
        unsigned mask = (1u << bitsPerPixel) - 1;
        if (bitsPerPixel == 8)
          plane[x] = static_cast<uint8_t>(index);
        else
          plane[bit >> 3] |= static_cast<uint8_t>((index & mask) << (8 - bitsPerPixel - (bit & 7)));
      }
      plane.resize(static_cast<size_t>(bpl));
      line.insert(line.end(), plane.begin(), plane.end());
    }
    lines.push_back(line);
  }
  bool big = bitsPerPixel == 8;
  std::string file = pcx_detail::Header(width, height, bitsPerPixel, planes, bpl, rle, o, big ? nullptr : &palette) +
                     pcx_detail::Body(lines, rle, o.runsCrossLines);
  if (big) {
    std::string tail(769, '\0');
    tail[0] = 0x0C;
    for (size_t i = 0; i < 768 && i < palette.size(); i++) tail[1 + i] = static_cast<char>(palette[i]);
    file += tail;
  }
  return file;
}

inline std::string MakePcxIndexed(int width, int height, int bitsPerPixel, int planes,
                                  const std::vector<uint8_t>& indices, const std::vector<uint8_t>& palette,
                                  bool rle = true) {
  return MakePcxIndexed(width, height, bitsPerPixel, planes, indices, palette, rle, PcxOptions());
}

}  // namespace support
