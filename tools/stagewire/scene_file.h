// A scene file as plain records: read from its bytes the way the scene merge reads them, written
// back byte for byte, and turned into and out of the readable text form (docs/scenes.md).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace scene {

// One stored value of a script line. Numbers are kept as their raw 32-bit words, so every bit
// pattern (NaN payloads, negative zero) survives; a code-22 value keeps its text bytes whole.
struct Value {
  int32_t code = 0;  // the parameter type code: 2, 6, 7, 8 .. 14, 20 or 22
  uint32_t words[6] = {};
  std::string text;
};

struct Line {
  std::string library, function;
  std::vector<Value> values;  // for every function record the line binds, its stored values in order
  bool bound = false;         // a loaded library had a function of that name
  bool libraryLoaded = false;
};

// What a record's kind makes, for the version it is read with.
enum Body { BODY_NONE, BODY_OBJECT_FILE, BODY_OBJECT, BODY_LIGHT, BODY_CAMERA, BODY_PATH, BODY_ACTOR };
Body BodyOf(int32_t kind, int tag);

struct Record {
  int32_t kind = 0, flags = 0;
  std::string name;
  uint32_t at[3] = {}, colour[4] = {};  // float bits
  int32_t triple[3] = {};
  std::string file;
  uint32_t direction[4] = {}, level = 0, param = 0, cone[2] = {}, values[2] = {};
  bool hasNodes = false;        // a path whose node data the engine read
  std::vector<uint32_t> nodes;  // x, y, z float bits per node
  std::vector<std::string> animations;
  int32_t animationCount = 0;  // kept only when there are no animations (a count of 0 or less)
  std::vector<Line> lines;
  int32_t lineCount = 0;  // kept only when there are no lines
  long offset = 0;        // where the record starts in the scene file
  int textLine = 0;       // where it starts in a text, for messages
};

struct Sprite {
  std::string name, file;
};

struct Scene {
  int tag = 4;           // 0 .. 4 for versions 1.0 .. 1.4
  std::string tagText;   // the tag as stored; its letter case may differ from the usual spelling
  int32_t spriteCount = 0, recordCount = 0;  // kept only without entries
  std::vector<Sprite> sprites;
  uint32_t ambient[4] = {}, mobile[4] = {};
  uint8_t background[4] = {};
  std::vector<Record> records;
  std::string trailing;  // bytes after the last record, which the merge never reads
};

// The parameter type codes of every function record a script line binds to, as the loaded
// plug-ins define them. `libraryLoaded` tells a missing library from a missing function.
struct Binding {
  bool libraryLoaded = false;
  std::vector<std::vector<int32_t>> records;  // one list of codes per matching record
};
typedef Binding (*BindFunc)(const std::string& library, const std::string& function, void* context);

struct ReadError {
  std::string reason;
  int record = -1;  // index of the record where reading stopped, -1 before the records
  long offset = 0;  // byte offset where the unreadable field starts
};

// Reads scene bytes exactly as the merge does, binding script lines through bind. false with
// *error when the merge would stop reading; *out then ends with the record it stopped in.
bool ReadBinary(const std::string& bytes, BindFunc bind, void* context, Scene* out, ReadError* error);
std::string WriteBinary(const Scene& s);

std::string WriteText(const Scene& s);
// false with "line:column: reason" in *error.
bool ReadText(const std::string& text, Scene* out, std::string* error);

// Text bytes of a scene read as Windows-1252, written as UTF-8. The five bytes that code page
// leaves unassigned become the control characters of the same number, so nothing is lost.
std::string Utf8FromCp1252(const std::string& bytes);
// Text bytes as UTF-8 with control characters, unassigned bytes, quotes and backslashes written
// as escapes (\xHH, \", \\): what the text form holds between quotes, and safe on a terminal.
std::string Printable(const std::string& bytes);
// Text that should already be UTF-8 (a file name from the command line), with every byte that
// is not part of a UTF-8 character replaced by U+FFFD.
std::string ValidUtf8(const std::string& text);

}  // namespace scene
