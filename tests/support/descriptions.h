// Texture descriptions built from a few numbers, for tests, benchmarks and fuzz seeds. Every
// record repeats the same values; the counts written can differ from the records written, so a
// description can claim more records than it holds.
#pragma once
#include <string>

namespace support {

struct WaterDescription {
  int width = 64, height = 64, mode = 1;
  std::string picture = "pic.bmp";  // opened as pic.PCX
  int pointShape = 3, points = 0;
  int figureSize = 8, figureKind = 0, figures = 0;
  int dropShape = 3, drops = 1;

  std::string Text() const {
    std::string s = "[ATEXTURE FILE]\nWATER\nSpeed 70\nMode " + std::to_string(mode) + "\nWidth " +
                    std::to_string(width) + "\nHeight " + std::to_string(height) + "\nScrollX 0\nScrollY 0\nPicture " +
                    picture + "\nPointShape " + std::to_string(pointShape) +
                    "\nPointFrequency 9\nPointAmplitude 230\nPointCount " + std::to_string(points) + "\n";
    for (int i = 0; i < points; i++) s += "=5=7\n";
    s += "FigureSize " + std::to_string(figureSize) + "\nFigureFrequency 4\nFigureAmplitude 160\nFigureCount " +
         std::to_string(figures) + "\n";
    for (int i = 0; i < figures; i++) s += "=9=11=" + std::to_string(figureKind) + "\n";
    s += "DropShape " + std::to_string(dropShape) + "\nDropCount " + std::to_string(drops) + "\nDropHeight 160\n";
    return s;
  }
};

struct PalDescription {
  int width = 64, height = 64;
  int rectRate = 100, rects = 0, rectEmit = 1, rectX2 = 20;  // rectangles from (4, 4) to (rectX2, 20)
  int rectX1 = 4, rectY1 = 4, rectY2 = 20;
  int lineRate = 100, lines = 0, lineEmit = 1;
  int walks = 0, walkSteps = 1, walkMode = 1;
  int particleGroups = 0;

  // The body that follows the type word, as PalTexture::Load reads it.
  std::string Body() const {
    std::string s = "Speed 80 Width " + std::to_string(width) + " Height " + std::to_string(height) +
                    " DriftX 0 DriftY 1 Decay 2\nPalette RGB555\n";
    for (int i = 0; i < 256; i++) s += std::to_string(i * 128) + (i % 16 == 15 ? "\n" : " ");
    s += "RectRate " + std::to_string(rectRate) + " RectIntensity 255 RectCount " + std::to_string(rects) + "\n";
    for (int i = 0; i < rects; i++)
      s += "Rect X1=" + std::to_string(rectX1) + " Y1=" + std::to_string(rectY1) + " X2=" + std::to_string(rectX2) +
           " Y2=" + std::to_string(rectY2) + " Count=" + std::to_string(rectEmit) + "\n";
    s += "LineRate " + std::to_string(lineRate) + " LineIntensity 220 LineCount " + std::to_string(lines) + "\n";
    for (int i = 0; i < lines; i++) s += "Line X=0 Y=30 DX=60 DY=0 Count=" + std::to_string(lineEmit) + "\n";
    s += "WalkJitter 120 WalkIntensity 255 WalkCount " + std::to_string(walks) + "\n";
    for (int i = 0; i < walks; i++)
      s += "Walk X1=10 Y1=60 X2=40 Y2=5 Steps=" + std::to_string(walkSteps) + " Mode=" + std::to_string(walkMode) +
           "\n";
    s += "ParticleGroups " + std::to_string(particleGroups) +
         " ParticleIntensity 255 ParticleStartX 32 ParticleStartY 32\nParticleAccelX 0.0 ParticleAccelY 0.3\n";
    return s;
  }
  std::string Text() const { return "[ATEXTURE FILE]\nPAL\n" + Body(); }
};

// `n` records of `items` values each, written as tightly as the readers allow: "=" and one digit
// per value, with no space between records.
inline std::string TightRecords(int n, int items) {
  std::string r;
  for (int i = 0; i < n; i++)
    for (int k = 0; k < items; k++) {
      r += '=';
      r += std::to_string(k + 1);
    }
  return r;
}

}  // namespace support
