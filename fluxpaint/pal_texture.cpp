#include <fluxpaint/pal_texture.h>

#include <fluxpaint/animated_texture.h>

#include <cstdlib>

unsigned char PalTexture::Load(FILE*, long*, long*, long*, long, long) { return 0; }
void PalTexture::Free() {}
void PalTexture::Draw(unsigned short*) {}
void PalTexture::InitParticules() {}
PalTexture& PalTexture::operator=(const PalTexture&) = default;
void PalTexture::WaitSeparator(FILE* file, unsigned char* buffer, unsigned char separator) {
  SkipToSeparator(file, buffer, separator);
}
void PalTexture::CorrectValue(long* value, long width) { RescaleValue(value, width); }
void PalTexture::CorrectValuef(float* value, long width) { RescaleValuef(value, width); }
