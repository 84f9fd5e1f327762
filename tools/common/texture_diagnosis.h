// Why a texture description did not load and where reading stopped, said once for the fluxpaint
// tool and the studio page alike: the library only reports that a description did not load, so
// this reads it again to find the reason, and runs the effect's loader to learn where it stops.
#pragma once
#include <string>

struct TextureStop {
  std::string reason;
  long offset = -1;  // the byte the reader stopped at, -1 when the description did not open
};

// Runs with the picture folder current, as the load did. `pictures` names that folder in
// reasons; `defaulted` says it is the description's own folder, so the reason can point to
// --pictures. The effect's loader draws from the library's random sequence: a caller that must
// keep the sequence saves and restores it around the call.
TextureStop DiagnoseTexture(const char* path, long format, const std::string& pictures, bool defaulted);

// Line and column (both from 1; a column counts bytes) of `offset` in `text`, and where that
// line starts and ends. An offset beyond the text stands at its end.
struct TextPlace {
  int line = 1, column = 1;
  size_t start = 0, end = 0;
};
TextPlace PlaceInText(const std::string& text, long offset);

// The one line a description error is reported in: "FILE:LINE:COLUMN: reason", or "FILE: reason"
// when there is no place (the file did not open).
std::string DiagnosticLine(const std::string& file, const std::string& text, const TextureStop& stop);

// The name of the picture a WATER description names, as the library opens it (its last three
// letters replaced by PCX); empty for another type or when the description ends first.
std::string TexturePictureName(const char* path);
