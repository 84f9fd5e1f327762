// fluxpaint: the host's view of the animated-texture library.
//   fluxpaint info DESCRIPTION   prints the type, size and speed of a texture description
#include <fluxpaint/animated_texture.h>

#include <cstdio>
#include <cstring>

static const char* TypeName(long type) {
  switch (type) {
    case ATEX_WATER: return "WATER";
    case ATEX_PAL: return "PAL";
    case ATEX_SKY: return "SKY";
    default: return "none";
  }
}

static int Usage() {
  std::fprintf(stderr, "usage: fluxpaint info DESCRIPTION\n");
  return 2;
}

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "info") != 0) return Usage();
  const char* path = argv[2];
  InitAnimatedTextures(565);
  PT2D size;
  long depth = 0;
  if (!ATexGetDimension(path, &size, &depth)) {
    std::fprintf(stderr, "fluxpaint: %s: not a texture description (missing, wrong header or no size)\n", path);
    return 1;
  }
  AnimatedTexture texture;
  if (!texture.Load(path, 16, 565)) {
    std::fprintf(stderr, "fluxpaint: %s: the description does not load\n", path);
    return 1;
  }
  std::printf("%s: %s, declared %dx%d, loaded %ldx%ld, speed %ld, %ld-bit frames\n", path, TypeName(texture.GetType()),
              size.x, size.y, texture.GetWidth(), texture.GetHeight(), texture.GetSpeed(), depth);
  return 0;
}
