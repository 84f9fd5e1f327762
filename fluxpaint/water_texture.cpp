#include <fluxpaint/water_texture.h>

#include <fluxpaint/animated_texture.h>

#include <cstdlib>

unsigned char WaterTexture::Load(FILE*, long*, long*, long*, long, long) { return 0; }
void WaterTexture::CalculateDefTable() {}
void WaterTexture::Free() {}
void WaterTexture::Draw(unsigned short*) {}
WaterTexture& WaterTexture::operator=(const WaterTexture&) = default;
void WaterTexture::WaitSeparator(FILE* file, unsigned char* buffer, unsigned char separator) {
  SkipToSeparator(file, buffer, separator);
}
void WaterTexture::CorrectValue(long* value, long width) { RescaleValue(value, width); }
