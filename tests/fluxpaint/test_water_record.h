// A water record built by hand around vectors, for drawing tests that need no description.
#pragma once
#include <fluxpaint/water_texture.h>

#include <cstdint>
#include <vector>

namespace support {

// The WaterTexture points into the vectors beside it, so a test can set cells through a and b,
// draw, and read the result in frame.
struct WaterRecord {
  WaterTexture w{};
  std::vector<uint8_t> a, b;
  std::vector<uint16_t> picture;
  std::vector<PointSource> points;
  std::vector<FigureSource> figures;
  std::vector<uint16_t> frame;

  // A calm surface over a picture whose every pixel differs from its neighbours.
  WaterRecord(int width, int height, bool displace)
      : a(width * height), b(width * height), picture(displace ? width * height : 128 * 128), frame(width * height) {
    // 7919 is odd, so the 16-bit values repeat only after 65536 texels: texel 0 holds 13, texel 1
    // holds 7932.
    for (size_t i = 0; i < picture.size(); i++) picture[i] = static_cast<uint16_t>(i * 7919u + 13u);
    w.Width = width;
    w.Height = height;
    w.DisplaceMode = displace;
    w.HeightA = a.data();
    w.HeightB = b.data();
    w.Picture = picture.data();
    // Width must be set before this, as the offsets are computed from it.
    w.CalculateDefTable();
  }
  // A copied w would still point into the original's vectors.
  WaterRecord(const WaterRecord&) = delete;
  WaterRecord& operator=(const WaterRecord&) = delete;

  void AddPoint(int x, int y) {
    points.push_back({static_cast<int16_t>(x), static_cast<int16_t>(y)});
    // push_back may move the storage, so the pointer is taken again after each addition.
    w.Points = points.data();
    w.PointCount = static_cast<int32_t>(points.size());
  }
  void AddFigure(int x, int y, int kind) {
    figures.push_back({static_cast<int16_t>(x), static_cast<int16_t>(y), kind});
    w.Figures = figures.data();
    w.FigureCount = static_cast<int32_t>(figures.size());
  }
  // The fields stay in the record between calls, so repeated calls draw successive frames.
  void Draw(int path = WATER_PATH_REFERENCE) { DrawWater(&w, frame.data(), path); }
  static int CountNonZero(const std::vector<uint8_t>& field) {
    int n = 0;
    for (uint8_t v : field) n += v != 0;
    return n;
  }
};

}  // namespace support
