#include <stagewire/file_types.h>

#include <platform/utility.h>

#include <cstring>

void write_string(FILE* file, char* text) {
  if (text) {
    const char* slash = std::strrchr(text, '\\');
    const char* start = slash ? slash + 1 : text;
    std::fwrite(start, 1, std::strlen(start), file);
  }
  std::fputc(0, file);
}

// The caller's buffer has no size, so at most the longest field any reader accepts is stored.
void read_string(FILE* file, char* buffer) { ReadStringField(file, buffer, READ_STRING_MAX + 1); }

bool ReadStringField(FILE* file, char* buffer, size_t size) {
  size_t stored = 0;
  bool fits = true;
  for (;;) {
    int c = std::fgetc(file);
    if (c == EOF) {
      if (size) buffer[stored] = 0;
      return false;
    }
    if (c == 0) break;
    // Bytes beyond the buffer are still consumed, so the next field starts where it should.
    if (stored + 1 < size)
      buffer[stored++] = static_cast<char>(c);
    else
      fits = false;
  }
  if (size) buffer[stored] = 0;
  return fits;
}

int CheckFileType(char* name) {
  KQString whole(name);
  if (whole.Length() <= 4) return -1;
  KQString last = whole.SubString(whole.Length() - 3, 3);
  last = last.ToUpper();
  if (!last.Text) return -1;
  static const struct {
    const char* ext;
    int code;
  } kinds[] = {{"3DR", 3}, {"ANM", 4}, {"DLR", 6}, {"SCT", 7}, {"SCN", 5}};
  for (const auto& k : kinds)
    if (last.Length() == 3 && std::memcmp(last.Text, k.ext, 3) == 0) return k.code;
  return -1;
}

