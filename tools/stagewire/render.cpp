// `stagewire render SCENE --frames N -o map.png`: the world after N frames seen from straight
// above, as a still picture for documentation and previews. The picture is drawn here with a
// small rasteriser of our own (filled polygons and discs, no smoothing) and written with libpng,
// which the tools already use: the output is the same bytes on every machine, so tests can pin
// its pixels, and no drawing library or font is needed.
//
// The map: 512 x 512 pixels; world x to the right and z downwards; the square around every
// thing's position (a camera's eye, each path node) with a margin of a tenth of the larger span,
// two units at least. A pixel's centre is world x = left + (px + 0.5) * scale, z = top + (py +
// 0.5) * scale. Under the things: the world's background colour and a grid line every grid step
// (1, 2 or 5 times a power of ten, about 10 lines across).
#include <platform/engine.h>


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../common/png_file.h"
#include "../common/tool_files.h"
#include "scene_file.h"
#include "world_host.h"
#include "world_state.h"

namespace {

const int kSize = 512;

struct Rgb {
  double r, g, b;
};

struct Canvas {
  std::vector<uint8_t> rgb = std::vector<uint8_t>(kSize * kSize * 3);
  double left = 0, top = 0, scale = 1;  // world units a pixel

  double Px(double x) const { return (x - left) / scale; }
  double Py(double z) const { return (z - top) / scale; }
  void Blend(int x, int y, Rgb c, double alpha) {
    if (x < 0 || y < 0 || x >= kSize || y >= kSize) return;
    uint8_t* p = &rgb[(static_cast<size_t>(y) * kSize + x) * 3];
    const double v[3] = {c.r, c.g, c.b};
    for (int i = 0; i < 3; i++) {
      double to = std::clamp(v[i], 0.0, 1.0) * 255;
      p[i] = static_cast<uint8_t>(std::lround(p[i] + (to - p[i]) * alpha));
    }
  }
  // A convex or concave polygon in world x/z, filled where a pixel's centre is inside (even-odd).
  void Polygon(const std::vector<std::pair<double, double>>& world, Rgb c, double alpha) {
    if (world.size() < 3) return;
    std::vector<std::pair<double, double>> p;
    for (const auto& [x, z] : world) p.emplace_back(Px(x), Py(z));
    double lo = p[0].second, hi = p[0].second;
    for (const auto& q : p) lo = std::min(lo, q.second), hi = std::max(hi, q.second);
    int y0 = std::max(0, static_cast<int>(std::ceil(lo - 0.5))), y1 = std::min(kSize - 1, static_cast<int>(std::floor(hi - 0.5)));
    std::vector<double> xs;
    for (int y = y0; y <= y1; y++) {
      double cy = y + 0.5;
      xs.clear();
      for (size_t i = 0; i < p.size(); i++) {
        const auto& a = p[i];
        const auto& b = p[(i + 1) % p.size()];
        if ((a.second <= cy) != (b.second <= cy)) xs.push_back(a.first + (cy - a.second) / (b.second - a.second) * (b.first - a.first));
      }
      std::sort(xs.begin(), xs.end());
      for (size_t i = 0; i + 1 < xs.size(); i += 2) {
        int x0 = std::max(0, static_cast<int>(std::ceil(xs[i] - 0.5)));
        int x1 = std::min(kSize - 1, static_cast<int>(std::floor(xs[i + 1] - 0.5)));
        for (int x = x0; x <= x1; x++) Blend(x, y, c, alpha);
      }
    }
  }
  void Disc(double x, double z, double radiusPx, Rgb c, double alpha) {
    double cx = Px(x), cy = Py(z);
    for (int y = static_cast<int>(cy - radiusPx - 1); y <= static_cast<int>(cy + radiusPx + 1); y++)
      for (int px = static_cast<int>(cx - radiusPx - 1); px <= static_cast<int>(cx + radiusPx + 1); px++) {
        double dx = px + 0.5 - cx, dy = y + 0.5 - cy;
        if (dx * dx + dy * dy <= radiusPx * radiusPx) Blend(px, y, c, alpha);
      }
  }
  // A line of the given width in pixels, as a thin rectangle.
  void Line(double x0, double z0, double x1, double z1, double widthPx, Rgb c, double alpha) {
    double dx = x1 - x0, dz = z1 - z0, length = std::hypot(dx, dz);
    if (length == 0) return Disc(x0, z0, widthPx / 2, c, alpha);
    double nx = -dz / length * widthPx / 2 * scale, nz = dx / length * widthPx / 2 * scale;
    Polygon({{x0 + nx, z0 + nz}, {x1 + nx, z1 + nz}, {x1 - nx, z1 - nz}, {x0 - nx, z0 - nz}}, c, alpha);
  }
};

const shown::Field* Find(const shown::Thing& t, const char* key) {
  for (const shown::Field& f : t.fields)
    if (f.key == key && !f.isText) return &f;
  return nullptr;
}
double At(const shown::Field* f, size_t i, double fallback = 0) {
  return f && i < f->numbers.size() && std::isfinite(f->numbers[i]) ? f->numbers[i] : fallback;
}

// A colour of floats, or of bytes when any part is above 1; black (unset) shows grey.
Rgb ColourOf(const shown::Field* f) {
  double r = At(f, 0), g = At(f, 1), b = At(f, 2);
  if (r == 0 && g == 0 && b == 0) return {0.6, 0.65, 0.7};
  double k = r > 1 || g > 1 || b > 1 ? 1 / 255.0 : 1;
  return {r * k, g * k, b * k};
}

void Draw(const std::vector<shown::Thing>& things, Canvas& c) {
  // The square around every position.
  double x0 = INFINITY, x1 = -INFINITY, z0 = INFINITY, z1 = -INFINITY;
  auto take = [&](double x, double z) {
    if (!std::isfinite(x) || !std::isfinite(z)) return;
    x0 = std::min(x0, x), x1 = std::max(x1, x), z0 = std::min(z0, z), z1 = std::max(z1, z);
  };
  for (const shown::Thing& t : things) {
    const shown::Field* p = Find(t, t.what == "camera" ? "eye" : "position");
    take(At(p, 0), At(p, 2));
    if (const shown::Field* n = Find(t, "nodes"))
      for (size_t i = 0; i + 2 < n->numbers.size(); i += 3) take(n->numbers[i], n->numbers[i + 2]);
  }
  if (x0 > x1) x0 = x1 = z0 = z1 = 0;
  double span = std::max(x1 - x0, z1 - z0), margin = std::max(2.0, span / 10), side = span + 2 * margin;
  c.left = (x0 + x1) / 2 - side / 2;
  c.top = (z0 + z1) / 2 - side / 2;
  c.scale = side / kSize;

  const double background[3] = {World->Background.r / 255.0, World->Background.g / 255.0, World->Background.b / 255.0};
  for (size_t i = 0; i < c.rgb.size(); i++) c.rgb[i] = static_cast<uint8_t>(std::lround(background[i % 3] * 255));
  double step = std::pow(10, std::floor(std::log10(side / 10)));
  if (side / step > 50) step *= 5;
  else if (side / step > 20) step *= 2;
  Rgb grid = {0.55, 0.65, 0.75};
  for (double g = std::ceil(c.left / step) * step; g <= c.left + side; g += step)
    c.Line(g, c.top, g, c.top + side, 1, grid, 0.18);
  for (double g = std::ceil(c.top / step) * step; g <= c.top + side; g += step)
    c.Line(c.left, g, c.left + side, g, 1, grid, 0.18);

  const double deg = 3.14159265358979323846 / 180;
  // Paths and light cones first, the things over them.
  for (const shown::Thing& t : things) {
    if (t.what == "path") {
      const shown::Field* n = Find(t, "nodes");
      for (size_t i = 0; n && i + 5 < n->numbers.size(); i += 3)
        c.Line(n->numbers[i], n->numbers[i + 2], n->numbers[i + 3], n->numbers[i + 5], 3, {0.3, 0.9, 0.6}, 1);
      for (size_t i = 0; n && i + 2 < n->numbers.size(); i += 3) c.Disc(n->numbers[i], n->numbers[i + 2], 3, {0.3, 0.9, 0.6}, 1);
    } else if (t.what == "light") {
      const shown::Field *d = Find(t, "direction"), *cone = Find(t, "cone"), *p = Find(t, "position");
      double half = std::max({At(cone, 0), At(cone, 1), 10.0}) / 2 * deg;
      double dx = At(d, 0), dy = At(d, 1), dz = At(d, 2), length = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (length == 0 || half >= 80 * deg) continue;
      dx /= length, dy /= length, dz /= length;
      Rgb colour = ColourOf(Find(t, "light colour"));
      double px = At(p, 0), py = At(p, 1), pz = At(p, 2);
      if (dy < -0.1 && py > 0) {
        // A cone pointing down lights a patch of the ground: the ellipse where it meets y = 0,
        // drawn through the cone's rim at that height.
        std::vector<std::pair<double, double>> rim;
        double ux = 0, uy = dz, uz = -dy;  // a side of the direction
        double ul = std::sqrt(uy * uy + uz * uz);
        if (ul < 1e-6) ux = 1, uy = 0, uz = 0, ul = 1;
        ux /= ul, uy /= ul, uz /= ul;
        double wx = dy * uz - dz * uy, wy = dz * ux - dx * uz, wz = dx * uy - dy * ux;
        for (int k = 0; k < 48; k++) {
          double a = k * 2 * 3.14159265358979323846 / 48;
          double rx = dx * std::cos(half) + (ux * std::cos(a) + wx * std::sin(a)) * std::sin(half);
          double ry = dy * std::cos(half) + (uy * std::cos(a) + wy * std::sin(a)) * std::sin(half);
          double rz = dz * std::cos(half) + (uz * std::cos(a) + wz * std::sin(a)) * std::sin(half);
          if (ry > -1e-3) ry = -1e-3;
          double s = -py / ry;
          rim.emplace_back(px + rx * s, pz + rz * s);
        }
        c.Polygon(rim, colour, 0.35);
      } else {
        // Otherwise the cone's shadow on the map, six units long.
        double fl = std::hypot(dx, dz), ax = dx / fl, az = dz / fl;
        if (fl == 0) continue;
        std::vector<std::pair<double, double>> wedge = {{px, pz}};
        for (int k = -8; k <= 8; k++) {
          double a = k * half / 8;
          wedge.emplace_back(px + 6 * (ax * std::cos(a) - az * std::sin(a)), pz + 6 * (ax * std::sin(a) + az * std::cos(a)));
        }
        c.Polygon(wedge, colour, 0.35);
      }
    } else if (t.what == "camera") {
      const shown::Field *e = Find(t, "eye"), *g = Find(t, "target"), *v = Find(t, "values");
      double ex = At(e, 0), ez = At(e, 2), dx = At(g, 0) - ex, dz = At(g, 2) - ez, l = std::hypot(dx, dz);
      double fov = At(v, 0, 60);
      if (!(fov >= 10 && fov <= 120)) fov = 60;
      if (l > 0) {
        dx /= l, dz /= l;
        double h = std::tan(fov / 2 * deg) * 4;
        c.Polygon({{ex, ez}, {ex + dx * 4 - dz * h, ez + dz * 4 + dx * h}, {ex + dx * 4 + dz * h, ez + dz * 4 - dx * h}},
                  {0.9, 0.9, 0.95}, 0.3);
        c.Line(ex, ez, At(g, 0), At(g, 2), 1, {0.5, 0.5, 0.9}, 0.8);
      }
    }
  }
  for (const shown::Thing& t : things) {
    const shown::Field* p = Find(t, "position");
    double x = At(p, 0), z = At(p, 2);
    if (t.what == "object") {
      // A box scaled by its parts, turned by its triple's y (degrees).
      const shown::Field* parts = Find(t, "parts");
      double half = (0.6 + 0.4 * At(parts, 0, 1)) / 2, a = At(Find(t, "triple"), 1) * deg;
      double cs = std::cos(a) * half, sn = std::sin(a) * half;
      c.Polygon({{x - cs - sn, z + sn - cs}, {x + cs - sn, z - sn - cs}, {x + cs + sn, z - sn + cs}, {x - cs + sn, z + sn + cs}},
                ColourOf(Find(t, "colour")), 1);
    } else if (t.what == "actor") {
      c.Disc(x, z, 0.5 / c.scale, ColourOf(Find(t, "colour")), 1);
    } else if (t.what == "light") {
      c.Disc(x, z, std::max(4.0, 0.4 / c.scale), ColourOf(Find(t, "light colour")), 1);
    } else if (t.what == "camera") {
      const shown::Field* e = Find(t, "eye");
      c.Disc(At(e, 0), At(e, 2), 5, {0.95, 0.95, 0.95}, 1);
    }
  }
}

// Opaque RGBA, as the other tool's pictures are.
bool WritePng(FILE* f, const Canvas& c) {
  std::vector<uint8_t> rgba(static_cast<size_t>(kSize) * kSize * 4, 255);
  for (size_t i = 0; i < static_cast<size_t>(kSize) * kSize; i++)
    for (int k = 0; k < 3; k++) rgba[i * 4 + k] = c.rgb[i * 3 + k];
  return ToolWritePng(f, kSize, kSize, rgba.data());
}

int Fail(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "stagewire: %s: %s\n", scene::ValidUtf8(what).c_str(), why.c_str());
  return 1;
}

}  // namespace

int RenderMap(const HostOptions& o) {
  std::vector<ToolInput> inputs;
  for (const std::string& in : HostInputs(o)) inputs.push_back({ToolIdentify(in), "a file being read"});
  std::string clash = ToolClash(inputs, {{"-o", o.output}});
  if (!clash.empty()) return std::fprintf(stderr, "stagewire: %s\n", clash.c_str()), 2;
  if (HostSetDirectories(o)) return 1;
  ToolOutput out;
  std::string why;
  if (!ToolOpenOutput(o.output, &out, &why)) return Fail(o.output, why);
  std::vector<std::string> messages;
  int unbound = 0;
  int rc = HostLoad(o, true, "", "", &messages, &unbound);
  if (rc == 0) {
    for (long i = 0; i < o.frames; i++) World->RunFrame();
    Canvas canvas;
    Draw(shown::Snapshot(), canvas);
    if (!WritePng(out.file, canvas)) rc = Fail(o.output, "cannot be written completely");
  }
  HostFinish();
  if (rc == 0 && !ToolCommitOutput(&out, &why)) rc = Fail(o.output, why);
  if (rc != 0) ToolDiscardOutput(&out);
  return rc;
}
