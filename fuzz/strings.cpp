// The string fields of scene and script files and the file kinds by name. The input is read as
// a stream of fields by read_string and by ReadStringField with a size taken from the input;
// each stored text must be terminated inside its bound, and both readers must stay in step.
// Every field is then written back with write_string and read again, and CheckFileType is asked
// about each one.
#include <stagewire/file_types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "folders.h"

using fuzz::StreamOver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t bound = data[0] % 140;  // ReadStringField's buffer size, 0 included
  FILE* a = StreamOver(data + 1, size - 1);
  FILE* b = StreamOver(data + 1, size - 1);
  // Exactly sized heap buffers, so AddressSanitizer sees one byte too many.
  std::vector<char> one(READ_STRING_MAX + 1), two(bound ? bound : 1);
  for (int field = 0; field < 64 && !std::feof(a); field++) {
    read_string(a, one.data());
    size_t length = strnlen(one.data(), one.size());
    if (length > READ_STRING_MAX) std::abort();
    bool whole = ReadStringField(b, two.data(), bound);
    if (bound && strnlen(two.data(), bound) >= bound) std::abort();
    // Both readers consume the same field, whatever they store of it.
    if (std::ftell(a) != std::ftell(b)) std::abort();
    if (whole && bound && std::strlen(two.data()) <= READ_STRING_MAX && std::strcmp(one.data(), two.data()) != 0)
      std::abort();

    CheckFileType(one.data());
    // Written back (after its last backslash) and read again: the same text, or its tail. The
    // stream writes into a buffer with room for the longest field and its zero.
    char written[READ_STRING_MAX + 2] = {};
    FILE* out = fmemopen(written, sizeof written, "w+");
    if (!out) std::abort();
    write_string(out, one.data());
    std::rewind(out);
    char again[READ_STRING_MAX + 1];
    read_string(out, again);
    const char* slash = std::strrchr(one.data(), '\\');
    if (std::strcmp(again, slash ? slash + 1 : one.data()) != 0) std::abort();
    std::fclose(out);
  }
  std::fclose(a);
  std::fclose(b);
  return 0;
}
