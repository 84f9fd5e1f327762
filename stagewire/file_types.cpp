#include <stagewire/file_types.h>

void write_string(FILE*, char*) {}
void read_string(FILE*, char* buffer) { buffer[0] = 0; }
int CheckFileType(char*) { return -1; }
bool ReadStringField(FILE*, char* buffer, size_t size) {
  if (size) buffer[0] = 0;
  return false;
}
