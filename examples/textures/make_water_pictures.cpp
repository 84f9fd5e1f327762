// Draws the PCX pictures behind the bundled water descriptions: pebbles, pool tiles and gravel
// for the displacement mode, and two 128 x 128 slope tables (a sky, a dusk) for the slope mode.
// Every pattern tiles, since the water wraps around its edges.
//   make_water_pictures FOLDER     writes pebbles.PCX, tiles.PCX, gravel.PCX, skyglow.PCX, dusk.PCX
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/pcx_writer.h"

static uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

static double Unit(uint32_t h) { return (h & 0xFFFF) / 65535.0; }

static uint8_t Clamp255(double v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Stones on a jittered grid, found by the nearest and second-nearest centre on a torus. Palette:
// 7 stone colours x 32 shades, then 32 shades of the grout between them.
static std::string Pebbles(int size, int cell, uint32_t seed, const double hues[7][3], const double grout[3]) {
  const int cells = size / cell;
  std::vector<uint8_t> indices(static_cast<size_t>(size) * size);
  for (int y = 0; y < size; y++) {
    for (int x = 0; x < size; x++) {
      double d1 = 1e9, d2 = 1e9, dx1 = 0, dy1 = 0;
      uint32_t id = 0;
      int cx = x / cell, cy = y / cell;
      for (int j = -1; j <= 1; j++) {
        for (int i = -1; i <= 1; i++) {
          int gx = (cx + i + cells) % cells, gy = (cy + j + cells) % cells;
          uint32_t h = Hash(gx, gy, seed);
          double px = (cx + i + 0.2 + 0.6 * Unit(h)) * cell, py = (cy + j + 0.2 + 0.6 * Unit(h >> 16)) * cell;
          double dx = x + 0.5 - px, dy = y + 0.5 - py, d = std::sqrt(dx * dx + dy * dy);
          if (d < d1) {
            d2 = d1;
            d1 = d, dx1 = dx, dy1 = dy, id = h;
          } else if (d < d2) {
            d2 = d;
          }
        }
      }
      double edge = (d2 - d1) * 0.5;
      uint8_t index;
      if (edge < 1.2) {
        index = static_cast<uint8_t>(224 + (Hash(x, y, seed + 1) & 15));
      } else {
        // A dome lit from the upper left, darker toward the rim.
        double r = cell * 0.55;
        double nx = dx1 / r, ny = dy1 / r, nz2 = 1 - nx * nx - ny * ny;
        double nz = nz2 > 0 ? std::sqrt(nz2) : 0;
        double light = 0.35 + 0.65 * std::fmax(0.0, (-0.5 * nx - 0.5 * ny + 0.7 * nz) / 1.0);
        double rim = std::fmin(1.0, edge / 3.0);
        double speck = (Hash(x, y, seed + 2) & 3) / 40.0;
        int shade = static_cast<int>(31 * std::fmin(1.0, light * (0.6 + 0.4 * rim) + speck));
        index = static_cast<uint8_t>((id >> 8) % 7 * 32 + shade);
      }
      indices[static_cast<size_t>(y) * size + x] = index;
    }
  }
  std::vector<uint8_t> palette(768);
  for (int h = 0; h < 8; h++) {
    for (int s = 0; s < 32; s++) {
      const double* c = h < 7 ? hues[h] : grout;
      double k = 0.25 + 0.85 * s / 31.0;
      for (int ch = 0; ch < 3; ch++) palette[(h * 32 + s) * 3 + ch] = Clamp255(c[ch] * k);
    }
  }
  return support::MakePcxIndexed(size, size, 8, 1, indices, palette, true);
}

// Square pool tiles with grout lines and a darker band of mosaic every fourth row of tiles.
static std::string Tiles(int size, int tile) {
  std::vector<uint8_t> indices(static_cast<size_t>(size) * size);
  for (int y = 0; y < size; y++) {
    for (int x = 0; x < size; x++) {
      int tx = x / tile, ty = y / tile, ix = x % tile, iy = y % tile;
      uint8_t index;
      if (ix == 0 || iy == 0) {
        index = 0;  // grout
      } else if (ty % 4 == 2) {
        index = static_cast<uint8_t>(1 + ((tx + (ix * 2 / tile) + (iy * 2 / tile)) & 1));  // mosaic band
      } else {
        index = static_cast<uint8_t>(3 + (Hash(tx, ty, 5) % 3));  // plain tiles in three tints
      }
      // A soft bevel: lighter near a tile's top-left edges.
      if (index != 0 && (ix == 1 || iy == 1)) index = static_cast<uint8_t>(index + 8);
      indices[static_cast<size_t>(y) * size + x] = index;
    }
  }
  const uint8_t colours[][3] = {{200, 205, 200}, {20, 70, 150}, {40, 110, 190}, {120, 190, 225},
                                {105, 180, 220}, {135, 200, 230}};
  std::vector<uint8_t> palette(768);
  for (int i = 0; i < 6; i++) {
    for (int ch = 0; ch < 3; ch++) {
      palette[i * 3 + ch] = colours[i][ch];
      palette[(i + 8) * 3 + ch] = Clamp255(colours[i][ch] * 1.15 + 20);
    }
  }
  return support::MakePcxIndexed(size, size, 8, 1, indices, palette, true);
}

// A slope table: row dy / 2 and column dx / 2 of the surface slope, a calm surface at (63, 63).
// The colour runs from horizon to zenith down the rows, with a sun reflected at one slope.
static std::string SlopeTable(const double horizon[3], const double zenith[3], const double sun[3], double sunX,
                              double sunY) {
  std::vector<uint8_t> rgb(128 * 128 * 3);
  for (int r = 0; r < 128; r++) {
    for (int c = 0; c < 128; c++) {
      // Most slopes of gentle ripples stay within a dozen steps of the centre, so the colours
      // change fastest there.
      double t = 0.5 + 0.5 * std::tanh((r - 63) / 14.0);
      double d2 = (c - sunX) * (c - sunX) + (r - sunY) * (r - sunY);
      double glow = std::exp(-d2 / 60.0);
      double halo = std::exp(-d2 / 600.0) * 0.3;
      double side = 0.85 + 0.15 * std::tanh((c - 63) / 16.0);
      for (int ch = 0; ch < 3; ch++) {
        double base = (horizon[ch] * (1 - t) + zenith[ch] * t) * side;
        rgb[(r * 128 + c) * 3 + ch] = Clamp255(base + (sun[ch] - base) * glow + sun[ch] * halo);
      }
    }
  }
  return support::MakePcxRgb(128, 128, rgb, true);
}

static bool Save(const std::string& folder, const char* name, const std::string& bytes) {
  std::string path = folder + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "make_water_pictures: %s: cannot write\n", path.c_str());
  return ok;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_water_pictures FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const double stones[7][3] = {{170, 160, 145}, {120, 125, 130}, {185, 140, 105}, {150, 150, 120},
                               {200, 190, 175}, {110, 100, 95},  {160, 120, 110}};
  const double mud[3] = {70, 60, 45};
  const double sand[7][3] = {{215, 195, 150}, {190, 170, 130}, {175, 160, 140}, {225, 210, 170},
                             {160, 140, 110}, {200, 180, 150}, {230, 220, 190}};
  const double silt[3] = {120, 105, 80};
  const double skyHorizon[3] = {205, 225, 240}, skyZenith[3] = {25, 70, 150}, skySun[3] = {255, 250, 225};
  const double duskHorizon[3] = {250, 160, 90}, duskZenith[3] = {60, 30, 90}, duskSun[3] = {255, 235, 170};
  bool ok = Save(folder, "pebbles.PCX", Pebbles(256, 32, 11, stones, mud));
  ok = Save(folder, "tiles.PCX", Tiles(128, 16)) && ok;
  ok = Save(folder, "gravel.PCX", Pebbles(64, 8, 23, sand, silt)) && ok;
  ok = Save(folder, "skyglow.PCX", SlopeTable(skyHorizon, skyZenith, skySun, 78, 50)) && ok;
  ok = Save(folder, "dusk.PCX", SlopeTable(duskHorizon, duskZenith, duskSun, 50, 52)) && ok;
  return ok ? 0 : 1;
}
