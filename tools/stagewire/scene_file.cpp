#include "scene_file.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace scene {

namespace {

// The index in this table is the tag number used everywhere else, 0 for 01.00 up to 4 for 01.40.
// WriteText prints it as the minor version (tag 3 gives "version 1.3"), and tests such as tag >= 2
// need the entries in ascending order.
const char* const kTags[] = {"vorl_SCN_01.00", "vorl_SCN_01.10", "vorl_SCN_01.20", "vorl_SCN_01.30",
                             "vorl_SCN_01.40"};

// Field limits in characters: the tag and sprite-list entries, the other scene texts, and the
// names of a script block (a longer name is read whole and binds nothing).
enum { SHORT_TEXT = 63, LONG_TEXT = 127, NAME_TEXT = 31 };

// Only A to Z are folded, by adding 32 ('S' 83 becomes 's' 115), so the result does not depend on
// the locale and bytes from 0x80 up must match exactly.
bool SameIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Gives -1 for an unknown tag; both readers test for that before the number is used as an index.
int TagIndex(const std::string& text) {
  for (int i = 0; i < 5; i++)
    if (SameIgnoringAsciiCase(text, kTags[i])) return i;
  return -1;
}

// Bytes a stored value of `code` takes, a code-22 text aside; code 7 only above version 1.1.
int StoredSize(int32_t code, int tag) {
  switch (code) {
    case 2: case 6: case 14: return 4;
    // Below tag 2 the value takes no room at all: Block then skips the code and WriteValue writes
    // nothing for it.
    case 7: return tag >= 2 ? 1 : 0;
    case 8: case 9: return 8;
    case 10: case 11: return 12;
    case 12: case 13: return 16;
    // This is the largest case, six 32-bit words, so Value::words must have room for at least six.
    case 20: return 24;
    default: return 0;
  }
}

// ---- Reading the bytes ----

struct In {
  // Held by reference, so the string must outlive the cursor.
  const std::string& b;
  // Never passes b.size(). The subtraction in Take and the final substr in ReadBinary both depend
  // on that.
  size_t pos = 0;

  // All or nothing: when fewer than n bytes are left, nothing is copied and the cursor jumps to
  // the end, so a later read of one or more bytes fails too.
  bool Take(void* out, size_t n) {
    if (b.size() - pos < n) {
      pos = b.size();
      return false;
    }
    std::memcpy(out, b.data() + pos, n);
    pos += n;
    return true;
  }
  // Puts the lowest byte first whatever the host's byte order: 01 02 00 00 gives 1 + 2 * 256 =
  // 513.
  bool U32(uint32_t* v) {
    uint8_t x[4];
    if (!Take(x, 4)) return false;
    *v = uint32_t(x[0]) | uint32_t(x[1]) << 8 | uint32_t(x[2]) << 16 | uint32_t(x[3]) << 24;
    return true;
  }
  bool I32(int32_t* v) {
    uint32_t u;
    if (!U32(&u)) return false;
    // Copies the bit pattern, so FF FF FF FF becomes -1 with no numeric conversion.
    std::memcpy(v, &u, 4);
    return true;
  }
  bool Words(uint32_t* w, int n) {
    for (int i = 0; i < n; i++)
      if (!U32(&w[i])) return false;
    return true;
  }
  bool Ints(int32_t* w, int n) {
    for (int i = 0; i < n; i++)
      if (!I32(&w[i])) return false;
    return true;
  }
  // A whole zero-terminated field; false when the bytes end before its zero.
  bool Field(std::string* s) {
    // An empty field is just its zero byte. At the end of the data the search finds nothing, so
    // even an empty field fails there.
    size_t end = b.find('\0', pos);
    if (end == std::string::npos) {
      pos = b.size();
      return false;
    }
    s->assign(b, pos, end - pos);
    pos = end + 1;
    return true;
  }
};

// Adds error reports to In. Each wrapper notes the offset where its field begins before it reads,
// because a failed read has already moved the cursor to the end. A false result means *error is
// filled, so callers just pass it up.
struct BinaryReader {
  In in;
  BindFunc bind;
  void* context;
  ReadError* error;
  // Stays -1 while the scene header is read; ReadBinary sets it to the index of each record before
  // reading that record.
  int record = -1;

  // Its result is false in every case, so that callers can write "return Fail(...)".
  bool Fail(size_t at, const std::string& why) {
    error->reason = why;
    error->record = record;
    error->offset = static_cast<long>(at);
    return false;
  }
  bool Ends(size_t at, const char* what) { return Fail(at, std::string("the file ends inside ") + what); }

  bool I32(int32_t* v, const char* what) {
    size_t at = in.pos;
    return in.I32(v) || Ends(at, what);
  }
  bool Words(uint32_t* w, int n, const char* what) {
    size_t at = in.pos;
    return in.Words(w, n) || Ends(at, what);
  }
  bool Ints(int32_t* w, int n, const char* what) {
    size_t at = in.pos;
    return in.Ints(w, n) || Ends(at, what);
  }
  // A scene text, refused when longer than its field as the merge refuses it.
  bool Text(std::string* s, size_t limit, const char* what) {
    size_t at = in.pos;
    if (!in.Field(s)) return Ends(at, what);
    // The field is read whole first, so the message can give its real length. A text of exactly
    // limit characters passes.
    if (s->size() > limit)
      return Fail(at, std::string(what) + " holds " + std::to_string(s->size()) + " characters, more than " +
                          std::to_string(limit));
    return true;
  }

  // Reads the line count and then, for each line, two names followed by values that carry no type
  // or length of their own. Their layout comes from the codes bind returns, so a wrong answer from
  // bind shifts every read after it.
  bool Block(Record& r, int tag) {
    int32_t count = 0;
    if (!I32(&count, "the script block's line count")) return false;
    // The raw count is kept because WriteBinary stores it again: a count of -1 goes back as -1,
    // not as 0.
    if (count <= 0) {
      r.lineCount = count;
      return true;
    }
    // Every entry takes at least two bytes, so a count beyond the data ends at the bytes' end.
    for (int32_t i = 0; i < count; i++) {
      Line line;
      size_t at = in.pos;
      if (!in.Field(&line.library) || !in.Field(&line.function)) return Ends(at, "a script line's names");
      Binding binding;
      // With no bind function, or with a name over 31 characters, the Binding stays as
      // constructed. When it has no records, no value bytes are taken and the next line is read
      // straight after these names.
      if (bind && line.library.size() <= NAME_TEXT && line.function.size() <= NAME_TEXT)
        binding = bind(line.library, line.function, context);
      line.libraryLoaded = binding.libraryLoaded;
      // Depends on the binding having records, not on values being read: a record whose codes
      // store nothing still makes the line bound.
      line.bound = !binding.records.empty();
      // The codes of all records are read one after another into one flat list, and the borders
      // between records are not kept.
      for (const std::vector<int32_t>& codes : binding.records)
        for (int32_t code : codes) {
          Value v;
          v.code = code;
          size_t start = in.pos;
          if (code == 22) {
            if (!in.Field(&v.text)) return Ends(start, "a script line's text value");
          } else {
            int size = StoredSize(code, tag);
            // A code without a stored size adds no Value, so line.values can be shorter than the
            // list of codes and must not be matched to it by index.
            if (size == 0) continue;
            if (code == 7 || code == 14) {
              // Each byte gets a word of its own: 0A 14 1E FF becomes 10, 20, 30, 255. WriteValue
              // and ValueText expect that form, not four bytes packed in one word.
              uint8_t bytes[4] = {};
              if (!in.Take(bytes, static_cast<size_t>(size))) return Ends(start, "a script line's values");
              for (int k = 0; k < size; k++) v.words[k] = bytes[k];
            } else if (!in.Words(v.words, size / 4)) {
              return Ends(start, "a script line's values");
            }
          }
          line.values.push_back(v);
        }
      r.lines.push_back(line);
    }
    return true;
  }

  // The record joins s.records before it is read, so a failure can name it.
  bool ReadRecord(Scene& s) {
    s.records.emplace_back();
    // The reference stays valid because nothing else is added to s.records before this call
    // returns.
    Record& r = s.records.back();
    r.offset = static_cast<long>(in.pos);
    int tag = s.tag;
    if (!I32(&r.kind, "a record's kind")) return false;
    if (tag >= 1 && !I32(&r.flags, "a record's flags")) return false;
    if (!Text(&r.name, LONG_TEXT, "a record's name") || !Words(r.at, 3, "a record's position")) return false;
    if (tag >= 1 && !Words(r.colour, 4, "a record's colour")) return false;
    Body body = BodyOf(r.kind, tag);
    switch (body) {
      case BODY_NONE:
        // Such a record is its header alone, without even a script line count, so the next record
        // starts right here.
        return true;
      case BODY_OBJECT_FILE:
        if (!Ints(r.triple, 3, "an object's triple") || !Text(&r.file, LONG_TEXT, "an object's file name")) return false;
        break;
      case BODY_OBJECT:
        if (!Ints(r.triple, 3, "an object's triple")) return false;
        break;
      case BODY_LIGHT:
        if (!Words(r.direction, 4, "a light's direction") || !Words(&r.level, 1, "a light's level") ||
            !Words(&r.param, 1, "a light's parameter") || !Words(r.cone, 2, "a light's cone angles"))
          return false;
        // In version 1.0 a light's colour comes after its cone angles; from 1.1 on it was already
        // read with the header. Both go into the same field, so WriteBinary has to pick the place
        // by tag again.
        if (tag == 0 && !Words(r.colour, 4, "a light's colour")) return false;
        break;
      case BODY_CAMERA:
        if (!Ints(r.triple, 3, "a camera's triple") || !Words(r.values, 2, "a camera's values")) return false;
        break;
      case BODY_PATH: {
        if (!Ints(r.triple, 3, "a path's triple")) return false;
        // The engine reads a node count and the nodes, or nothing at all when they do not fit
        // the rest of the file; the script block then starts where the node data would have.
        size_t left = in.b.size() - in.pos;
        int32_t count = 0;
        if (left >= 4) {
          // A second cursor looks at the count, so in.pos has not moved if the nodes turn out not
          // to fit.
          In peek{in.b, in.pos};
          peek.I32(&count);
        }
        // With 28 bytes left, (28 - 4) / 12 = 2, so a count of 2 is accepted and 3 is not.
        // Dividing the space avoids the overflow that multiplying the count by 12 could cause. A
        // count of 0 also fits and sets hasNodes with an empty list, which differs from having no
        // node data at all.
        if (left >= 4 && count >= 0 && (left - 4) / 12 >= static_cast<size_t>(count)) {
          in.pos += 4;
          r.hasNodes = true;
          r.nodes.resize(static_cast<size_t>(count) * 3);
          in.Words(r.nodes.data(), count * 3);
        }
        break;
      }
      case BODY_ACTOR: {
        if (!Ints(r.triple, 3, "an actor's triple") || !Text(&r.file, LONG_TEXT, "an actor's file name")) return false;
        int32_t count = 0;
        if (!I32(&count, "an actor's animation count")) return false;
        // Kept for the same reason as the script line count: the writers need the exact value when
        // there are no animations.
        if (count <= 0) r.animationCount = count;
        for (int32_t i = 0; i < count; i++) {
          std::string a;
          if (!Text(&a, LONG_TEXT, "an animation name")) return false;
          r.animations.push_back(a);
        }
        break;
      }
    }
    return Block(r, tag);
  }
};

// ---- Writing the bytes ----

struct Out {
  std::string b;
  void U32(uint32_t v) {
    // Lowest byte first, the reverse of In::U32: 513 is written as 01 02 00 00.
    for (int i = 0; i < 4; i++) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Words(const uint32_t* w, int n) {
    for (int i = 0; i < n; i++) U32(w[i]);
  }
  void Ints(const int32_t* w, int n) {
    for (int i = 0; i < n; i++) I32(w[i]);
  }
  // The text must not contain a zero byte, or reading it back would stop there. In::Field and
  // Tokenize cannot produce one.
  void Field(const std::string& s) {
    b += s;
    b.push_back('\0');
  }
};

// Has to write exactly the bytes Block takes for the same code and tag, or everything after the
// value moves.
void WriteValue(Out& o, const Value& v, int tag) {
  if (v.code == 22) return o.Field(v.text);
  int size = StoredSize(v.code, tag);
  if (v.code == 7 || v.code == 14)
    for (int k = 0; k < size; k++) o.b.push_back(static_cast<char>(v.words[k]));
  else
    o.Words(v.words, size / 4);
}

// ---- Text ----

const uint16_t kCp1252High[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                  0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

// Only 0x80 to 0x9F go through the table: 0x80 gives 0x20AC, while 0x81 gives itself. Every byte
// therefore has its own code point, and ByteOf can turn each one back.
uint32_t CodePointOf(uint8_t byte) { return byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : byte; }

// The Windows-1252 byte of a code point, or -1.
int ByteOf(uint32_t cp) {
  // Code points 0x80 to 0x9F are not passed straight through: U+0081 is in the table as itself,
  // but U+0080 is not there and gives -1.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int i = 0; i < 32; i++)
    if (kCp1252High[i] == cp) return 0x80 + i;
  return -1;
}

// Goes up to three bytes, which covers code points below 0x10000; the largest one CodePointOf
// returns is 0x2122. For example 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

// Turns stored bytes into UTF-8 that Tokenize reads back to the same bytes inside quotes. Quotes
// and backslashes get a backslash; control bytes, 0x7F and bytes whose code point falls in 0x80 to
// 0x9F become \xHH. A zero byte is the exception, since Tokenize refuses \x00.
std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    uint32_t cp = CodePointOf(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      AppendUtf8(out, cp);
    }
  }
  return out;
}

namespace {

std::string Quote(const std::string& bytes) { return "\"" + Printable(bytes) + "\""; }

// The plain form of to_chars gives the shortest decimal that reads back to the same float, so
// 0x3DCCCCCD becomes 0.1. A NaN is written as its bits because the word "nan" would lose them.
std::string FloatText(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  char b[32];
  if (f != f) {
    std::snprintf(b, sizeof b, "nan:0x%08X", bits);
    return b;
  }
  if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
  std::to_chars_result r = std::to_chars(b, b + sizeof b, f);
  return std::string(b, r.ptr);
}

std::string Floats(const uint32_t* w, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += " " + FloatText(w[i]);
  return out;
}

std::string Ints(const int32_t* w, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += " " + std::to_string(w[i]);
  return out;
}

// Tests bits, not numeric value: negative zero (0x80000000) counts as non-zero, so WriteText does
// not drop it.
bool Zero(const uint32_t* w, int n) {
  for (int i = 0; i < n; i++)
    if (w[i]) return false;
  return true;
}
bool Zero(const int32_t* w, int n) {
  for (int i = 0; i < n; i++)
    if (w[i]) return false;
  return true;
}

// These words are part of the text format. A new code also has to be added to StoredSize and to
// the code lists in IsTypeWord and LineValues.
const char* TypeWord(int32_t code) {
  switch (code) {
    case 2: return "i32";
    case 6: return "f32";
    case 7: return "byte";
    case 8: return "pt2d";
    case 9: return "pt2df";
    case 10: return "pt3d";
    case 11: return "pt3df";
    case 12: return "vector";
    case 13: return "colorf";
    case 14: return "colorb";
    case 20: return "block24";
    case 22: return "text";
    default: return nullptr;
  }
}

std::string ValueText(const Value& v) {
  // The code must have a type word, since a null pointer cannot make a string. Each code with a
  // stored size has one, and so does 22, so values read by Block or LineValues qualify.
  std::string out = TypeWord(v.code);
  switch (v.code) {
    case 2: case 8: case 10: {
      int n = v.code == 2 ? 1 : v.code == 8 ? 2 : 3;
      for (int i = 0; i < n; i++) out += " " + std::to_string(static_cast<int32_t>(v.words[i]));
      return out;
    }
    case 7: return out + " " + std::to_string(v.words[0]);
    case 14: return out + " " + std::to_string(v.words[0]) + " " + std::to_string(v.words[1]) + " " +
                    std::to_string(v.words[2]) + " " + std::to_string(v.words[3]);
    case 22: return out + " " + Quote(v.text);
    // The tag argument matters only for code 7, which is handled above, so 4 suits each code that
    // gets here. Code 13, say, gives 16 / 4 = 4 floats.
    default: return out + Floats(v.words, StoredSize(v.code, 4) / 4);
  }
}

// ---- Reading the text ----

struct Token {
  std::string text;  // the Windows-1252 bytes of a word or a quoted text
  bool quoted = false;
  // Where the token starts, counted from 1, used for messages only.
  int line = 0, column = 0;
};

std::string Where(int line, int column) { return std::to_string(line) + ":" + std::to_string(column) + ": "; }

// Decodes one UTF-8 character at s[i]; 0 when the bytes are not UTF-8.
size_t DecodeUtf8(const std::string& s, size_t i, uint32_t* cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The leading bits give the length: 0xE2 >> 4 is 14, so three bytes. A continuation byte or
  // anything from 0xF8 up gives 0. The index i must lie inside s.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  uint32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; k++) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    v = v << 6 | (d & 0x3F);
  }
  // The smallest code point allowed for each length, which rejects overlong forms: C0 80 decodes
  // to 0, below the 0x80 that two bytes need. Surrogates and values above 0x10FFFF are refused as
  // well.
  static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < least[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n;
}

// Line breaks only separate tokens, as spaces do, so a record may be laid out over any number of
// lines; the sole exception is a quoted text, which must close on its own line. Words and quoted
// texts are converted to Windows-1252 here, so later length checks count stored bytes.
bool Tokenize(const std::string& text, std::vector<Token>* tokens, std::string* error) {
  int line = 1;
  size_t lineStart = 0;
  // Counts bytes, so a character of three UTF-8 bytes moves the column by three.
  auto column = [&](size_t i) { return static_cast<int>(i - lineStart) + 1; };
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '\n') {
      line++;
      lineStart = ++i;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      i++;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n') i++;
    } else {
      Token t;
      t.line = line;
      t.column = column(i);
      t.quoted = c == '"';
      if (t.quoted) i++;
      for (;;) {
        if (i >= text.size() || text[i] == '\n') {
          if (!t.quoted) break;
          *error = Where(t.line, t.column) + "the quoted text is not closed on its line";
          return false;
        }
        char d = text[i];
        if (t.quoted && d == '"') {
          i++;
          break;
        }
        // A word also ends at a quote or a # with no space between: a"b" gives two tokens, and a #
        // that belongs to a text needs quotes.
        if (!t.quoted && (d == ' ' || d == '\t' || d == '\r' || d == '#' || d == '"')) break;
        if (t.quoted && d == '\\') {
          char e = i + 1 < text.size() ? text[i + 1] : 0;
          if (e == '"' || e == '\\') {
            t.text.push_back(e);
            i += 2;
            continue;
          }
          unsigned value = 0;
          // Both digits must lie inside the text before they are looked at. The escape \x41 gives
          // 4 * 16 + 1 = 65, the letter A.
          bool hex = e == 'x' && i + 3 < text.size();
          for (size_t k = 2; hex && k < 4; k++) {
            char h = text[i + k];
            int digit = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                                       : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
            if (digit < 0) hex = false;
            value = value * 16 + static_cast<unsigned>(digit);
          }
          // Zero is refused because the stored texts end at their first zero byte.
          if (!hex || value == 0) {
            *error = Where(line, column(i)) + "an escape is \\\\, \\\" or \\x01 to \\xFF";
            return false;
          }
          t.text.push_back(static_cast<char>(value));
          i += 4;
          continue;
        }
        uint32_t cp;
        size_t n = DecodeUtf8(text, i, &cp);
        if (n == 0) {
          *error = Where(line, column(i)) + "the text is not UTF-8";
          return false;
        }
        int byte = ByteOf(cp);
        // Of the raw control characters only a tab is accepted, and that only inside quotes, since
        // it ends a word. The others must be escaped, as Printable does.
        if (byte < 0 || (byte < 0x20 && byte != '\t') || byte == 0x7F) {
          char u[16];
          std::snprintf(u, sizeof u, "U+%04X", cp);
          *error = Where(line, column(i)) + u + (byte < 0 ? " has no Windows-1252 byte" : " is a control character: write it as \\xHH");
          return false;
        }
        t.text.push_back(static_cast<char>(byte));
        i += n;
      }
      tokens->push_back(t);
    }
  }
  return true;
}

bool IsTypeWord(const Token& t) {
  if (t.quoted) return false;
  for (int32_t code : {2, 6, 7, 8, 9, 10, 11, 12, 13, 14, 20, 22})
    if (t.text == TypeWord(code)) return true;
  return false;
}

struct TextReader {
  std::vector<Token> tokens;
  size_t at = 0;
  std::string* error;
  Scene* s;

  bool Fail(const Token& t, const std::string& why) {
    *error = Where(t.line, t.column) + why;
    return false;
  }
  // Valid only after a token has been taken.
  const Token& Last() { return tokens[at - 1]; }
  bool More() const { return at < tokens.size(); }
  bool Next(const Token** t, const char* what) {
    if (!More()) {
      // No token is left to point at, so the message uses the start of the last one, or 1:1 for a
      // text without tokens.
      int line = tokens.empty() ? 1 : tokens.back().line, column = tokens.empty() ? 1 : tokens.back().column;
      *error = Where(line, column) + "the text ends where " + what + " should follow";
      return false;
    }
    *t = &tokens[at++];
    return true;
  }

  // Reads the digits without their sign into 64 bits, then applies the sign and checks the range.
  // A bare "0x" stays in base 10 and fails at the x.
  bool ParseInt(const Token& t, int64_t low, int64_t high, int64_t* out) {
    const std::string& w = t.text;
    bool negative = !w.empty() && w[0] == '-';
    size_t start = negative ? 1 : 0;
    int base = 10;
    if (w.size() > start + 2 && w[start] == '0' && (w[start + 1] == 'x' || w[start + 1] == 'X')) {
      base = 16;
      start += 2;
    }
    uint64_t v = 0;
    std::from_chars_result r = std::from_chars(w.data() + start, w.data() + w.size(), v, base);
    // Anything from 2^32 up stops here, so the negation and the subtraction below cannot overflow.
    // A quoted number is refused too.
    if (t.quoted || start == w.size() || r.ec != std::errc() || r.ptr != w.data() + w.size() || v >= (1ull << 32))
      return Fail(t, "\"" + w + "\" is not a whole number");
    int64_t value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    // 0x80000000 to 0xFFFFFFFF stand for the negative words of the same bits.
    if (base == 16 && !negative && high == INT32_MAX && value > INT32_MAX && value <= UINT32_MAX)
      value -= 1ll << 32;
    // By now 0xFFFFFFFF has become -1 for Int. Byte passes 255 as high, so there it remains
    // 4294967295 and is refused here.
    if (value < low || value > high)
      return Fail(t, w + " is not between " + std::to_string(low) + " and " + std::to_string(high));
    *out = value;
    return true;
  }
  bool Int(int32_t* out, const char* what) {
    const Token* t;
    int64_t v;
    if (!Next(&t, what) || !ParseInt(*t, INT32_MIN, INT32_MAX, &v)) return false;
    *out = static_cast<int32_t>(v);
    return true;
  }
  bool Byte(uint32_t* out, const char* what) {
    const Token* t;
    int64_t v;
    if (!Next(&t, what) || !ParseInt(*t, 0, 255, &v)) return false;
    *out = static_cast<uint32_t>(v);
    return true;
  }
  // Sets *bits only on success. The nodes and direction fields rely on this to try the next token
  // and leave it in place when it is no number.
  static bool FloatBits(const std::string& w, uint32_t* bits) {
    float f;
    if (w.compare(0, 6, "nan:0x") == 0 || w.compare(0, 6, "nan:0X") == 0) {
      uint32_t v = 0;
      std::from_chars_result r = std::from_chars(w.data() + 6, w.data() + w.size(), v, 16);
      // The prefix is 6 characters and 8 digits follow at most, hence 14.
      if (r.ec != std::errc() || r.ptr != w.data() + w.size() || w.size() > 14) return false;
      std::memcpy(&f, &v, 4);
      // The bits must really be a NaN: nan:0x3F800000 is the number 1 and is refused.
      if (f == f) return false;
      *bits = v;
      return true;
    }
    if (w == "inf" || w == "-inf") {
      f = w[0] == '-' ? -INFINITY : INFINITY;
    } else {
      // from_chars accepts no leading plus sign, so it is stepped over.
      const char* start = w.data() + (w.size() > 1 && w[0] == '+' ? 1 : 0);
      std::from_chars_result r = std::from_chars(start, w.data() + w.size(), f);
      // Refuses leftover characters, values out of range such as 1e40, and the spellings "nan" and
      // "infinity" that from_chars would take by itself.
      if (r.ec != std::errc() || r.ptr != w.data() + w.size() || f != f || std::isinf(f)) return false;
    }
    std::memcpy(bits, &f, 4);
    return true;
  }
  bool Float(uint32_t* out, const char* what) {
    const Token* t;
    if (!Next(&t, what)) return false;
    if (t->quoted || !FloatBits(t->text, out))
      return Fail(*t, "\"" + t->text + "\" is not a number (a decimal within float range, inf, -inf or nan:0xBITS)");
    return true;
  }
  bool Floats(uint32_t* out, int n, const char* what) {
    for (int i = 0; i < n; i++)
      if (!Float(&out[i], what)) return false;
    return true;
  }
  bool Ints(int32_t* out, int n, const char* what) {
    for (int i = 0; i < n; i++)
      if (!Int(&out[i], what)) return false;
    return true;
  }
  // Applies the same limits as BinaryReader::Text, so a name accepted here can also be read back
  // from the bytes.
  bool Text(std::string* out, size_t limit, const char* what) {
    const Token* t;
    if (!Next(&t, what)) return false;
    if (t->text.size() > limit)
      return Fail(*t, std::string(what) + " holds " + std::to_string(t->text.size()) + " characters, more than " +
                          std::to_string(limit));
    *out = t->text;
    return true;
  }

  // Takes pairs of type word and value until a token is not a type word. No record field may
  // therefore be named like a type word, or it would be swallowed by the line before it.
  bool LineValues(Line& line) {
    while (More() && IsTypeWord(tokens[at])) {
      const Token& word = tokens[at++];
      Value v;
      for (int32_t code : {2, 6, 7, 8, 9, 10, 11, 12, 13, 14, 20, 22})
        if (word.text == TypeWord(code)) v.code = code;
      bool ok = true;
      switch (v.code) {
        case 2: case 8: case 10: {
          int32_t w[3];
          int n = v.code == 2 ? 1 : v.code == 8 ? 2 : 3;
          ok = Ints(w, n, "a whole number");
          for (int i = 0; i < n; i++) v.words[i] = static_cast<uint32_t>(w[i]);
          break;
        }
        case 7:
          // StoredSize is 0 for this code here, so WriteBinary would silently drop the value.
          if (s->tag < 2) return Fail(word, "byte values are stored from version 1.2 on");
          ok = Byte(&v.words[0], "a byte");
          break;
        case 14:
          for (int i = 0; ok && i < 4; i++) ok = Byte(&v.words[i], "a byte");
          break;
        case 22: {
          const Token* t;
          ok = Next(&t, "a text");
          // The next token is the text whatever it looks like, even an unquoted type word, and no
          // length limit applies.
          if (ok) v.text = t->text;
          break;
        }
        default:
          ok = Floats(v.words, StoredSize(v.code, 4) / 4, "a number");
      }
      if (!ok) return false;
      line.values.push_back(v);
    }
    return true;
  }

  bool RecordField(Record& r, const Token& word, std::vector<std::string>& seen) {
    const std::string& w = word.text;
    Body body = BodyOf(r.kind, s->tag);
    auto once = [&]() {
      for (const std::string& x : seen)
        if (x == w) return Fail(word, w + " is given twice in this record");
      seen.push_back(w);
      return true;
    };
    auto needs = [&](bool allowed, const char* why) { return allowed || Fail(word, w + ": " + why); };
    bool hasTriple = body != BODY_NONE && body != BODY_LIGHT;
    bool hasBlock = body != BODY_NONE;
    if (w == "flags") return needs(s->tag >= 1, "flags are stored from version 1.1 on") && once() && Int(&r.flags, "the flags");
    if (w == "at") return once() && Floats(r.at, 3, "a coordinate");
    if (w == "colour")
      return needs(s->tag >= 1 || body == BODY_LIGHT, "only a light stores a colour before version 1.1") && once() &&
             Floats(r.colour, 4, "a colour component");
    if (w == "triple") return needs(hasTriple, "this kind stores no triple") && once() && Ints(r.triple, 3, "a whole number");
    if (w == "file")
      return needs(body == BODY_OBJECT_FILE || body == BODY_ACTOR, "this kind names no file") && once() &&
             Text(&r.file, LONG_TEXT, "a file name");
    if (w == "direction") {
      if (!needs(body == BODY_LIGHT, "only a light has a direction") || !once() || !Floats(r.direction, 3, "a number"))
        return false;
      // The fourth float is stored but never used; it may be given to keep its bits.
      uint32_t bits;
      if (More() && !tokens[at].quoted && FloatBits(tokens[at].text, &bits)) r.direction[3] = bits, at++;
      return true;
    }
    if (w == "level") return needs(body == BODY_LIGHT, "only a light has a level") && once() && Float(&r.level, "a number");
    if (w == "param") return needs(body == BODY_LIGHT, "only a light has a parameter") && once() && Float(&r.param, "a number");
    if (w == "cone") return needs(body == BODY_LIGHT, "only a light has cone angles") && once() && Floats(r.cone, 2, "a number");
    if (w == "values") return needs(body == BODY_CAMERA, "only a camera has values") && once() && Floats(r.values, 2, "a number");
    if (w == "nodes") {
      if (!needs(body == BODY_PATH, "only a path of version 1.3 or later has nodes") || !once()) return false;
      r.hasNodes = true;
      uint32_t bits;
      while (More() && !tokens[at].quoted && FloatBits(tokens[at].text, &bits)) {
        r.nodes.push_back(bits);
        at++;
      }
      if (r.nodes.size() % 3) return Fail(word, "nodes takes x y z for each node");
      return true;
    }
    if (w == "animation") {
      if (!needs(body == BODY_ACTOR, "only an actor has animations") ||
          !needs(r.animationCount == 0, "animation_count is only for an actor without animations"))
        return false;
      r.animations.emplace_back();
      return Text(&r.animations.back(), LONG_TEXT, "an animation name");
    }
    if (w == "animation_count") {
      return needs(body == BODY_ACTOR, "only an actor has animations") &&
             needs(r.animations.empty(), "animation_count is only for an actor without animations") && once() &&
             Int(&r.animationCount, "a count") && (r.animationCount <= 0 || Fail(Last(), "animation_count is only for a count of 0 or less"));
    }
    if (w == "line") {
      if (!needs(hasBlock, body == BODY_NONE && r.kind == 2048 ? "a path before version 1.3 is its header alone"
                                                              : "this kind has no script block") ||
          !needs(r.lineCount == 0, "line_count is only for a record without lines"))
        return false;
      Line line;
      line.bound = true;
      const Token *library, *function;
      if (!Next(&library, "a library name") || !Next(&function, "a function name")) return false;
      line.library = library->text;
      line.function = function->text;
      if (!LineValues(line)) return false;
      // A merge reads such a name whole and binds nothing, so it would read the values as the
      // next line: the bytes would say something other than the text.
      const Token* longName = library->text.size() > NAME_TEXT ? library : function->text.size() > NAME_TEXT ? function : nullptr;
      if (longName && !line.values.empty())
        return Fail(*longName, "a name of " + std::to_string(longName->text.size()) + " characters binds nothing (at most " +
                                   std::to_string(NAME_TEXT) + "), so its line can hold no values");
      r.lines.push_back(line);
      return true;
    }
    if (w == "line_count") {
      return needs(hasBlock, "this kind has no script block") &&
             needs(r.lines.empty(), "line_count is only for a record without lines") && once() &&
             Int(&r.lineCount, "a count") &&
             (r.lineCount <= 0 || Fail(Last(), "line_count is only for a count of 0 or less"));
    }
    return Fail(word, "\"" + w + "\" is not a field of " + (body == BODY_NONE ? "this record" : "a record"));
  }

  bool StartRecord(const Token& word, Record* r) {
    const std::string& w = word.text;
    int64_t kind = 0;
    const Token* t = nullptr;
    if (w == "camera") kind = 512;
    else if (w == "path") kind = 2048;
    else if (!Next(&t, "the record's kind") || !ParseInt(*t, INT32_MIN, INT32_MAX, &kind)) return false;
    r->kind = static_cast<int32_t>(kind);
    Body body = BodyOf(r->kind, s->tag);
    // "camera" and "path" imply their kind and pass at once. They are the only words that leave t
    // null, so the message below can use *t. A path before version 1.3 has no body but must still
    // be written "path", so "skip" refuses 2048.
    bool fits = w == "camera" || w == "path" ||
                (w == "object" && (body == BODY_OBJECT || body == BODY_OBJECT_FILE)) ||
                (w == "light" && body == BODY_LIGHT) || (w == "actor" && body == BODY_ACTOR) ||
                (w == "skip" && body == BODY_NONE && kind != 2048);
    if (!fits) {
      const char* kinds = w == "object" ? "8, 16 or 4097" : w == "light" ? "256, 257, 258 or 261"
                        : w == "actor" ? "4096 or 4098" : "one that makes nothing (a path is written path)";
      return Fail(*t, "the kind of " + w + " is " + kinds + ", not " + t->text);
    }
    r->textLine = word.line;
    return Text(&r->name, LONG_TEXT, "the record's name");
  }

  // The version has to come first because it decides which fields exist. Scene fields follow until
  // the first record word; after that only record fields, further records and trailing bytes are
  // accepted.
  bool Parse() {
    const Token* t;
    if (!Next(&t, "the version")) return false;
    if (t->text == "version" && !t->quoted) {
      const Token* v;
      if (!Next(&v, "the version")) return false;
      static const char* const versions[] = {"1.0", "1.1", "1.2", "1.3", "1.4"};
      s->tag = -1;
      for (int i = 0; i < 5; i++)
        if (v->text == versions[i]) s->tag = i;
      if (s->tag < 0) return Fail(*v, "the version is 1.0, 1.1, 1.2, 1.3 or 1.4");
      s->tagText = kTags[s->tag];
    } else if (t->text == "tag" && !t->quoted) {
      const Token* v;
      if (!Next(&v, "the version tag")) return false;
      s->tag = TagIndex(v->text);
      if (s->tag < 0) return Fail(*v, "the tag is one of vorl_SCN_01.00 to vorl_SCN_01.40, in any letter case");
      // Keeps the letter case as given, so WriteBinary stores exactly this tag and WriteText
      // repeats it on a "tag" line.
      s->tagText = v->text;
    } else {
      return Fail(*t, "a scene text starts with its version (version 1.4, say)");
    }
    std::vector<std::string> seenTop, seen;
    bool inRecords = false;
    while (More()) {
      const Token& word = tokens[at++];
      const std::string& w = word.text;
      if (word.quoted) return Fail(word, "a field name is expected here, not a quoted text");
      bool starts = w == "object" || w == "light" || w == "camera" || w == "path" || w == "actor" || w == "skip";
      if (starts) {
        if (s->recordCount) return Fail(word, "record_count is only for a scene without records");
        inRecords = true;
        s->records.emplace_back();
        // Repeats are checked within one record, so each record starts with an empty list.
        seen.clear();
        if (!StartRecord(word, &s->records.back())) return false;
        continue;
      }
      // Tested before the record fields, so it can follow a record as well as a scene without any.
      // Every way out of the loop is a return, and no scene or record field can come after it.
      if (w == "trailing") {
        const Token* h;
        if (!Next(&h, "hexadecimal bytes")) return false;
        for (;;) {
          if (h->quoted || h->text.size() % 2) return Fail(*h, "trailing takes hexadecimal bytes, two digits each");
          // Two digits make a byte: "0aff" adds 0A and FF.
          for (size_t i = 0; i < h->text.size(); i += 2) {
            unsigned v;
            std::from_chars_result r = std::from_chars(h->text.data() + i, h->text.data() + i + 2, v, 16);
            if (r.ec != std::errc() || r.ptr != h->text.data() + i + 2)
              return Fail(*h, "trailing takes hexadecimal bytes, two digits each");
            s->trailing.push_back(static_cast<char>(v));
          }
          // Nothing but bytes follows; the word may start each of several rows.
          do {
            if (!More()) return true;
            h = &tokens[at++];
          } while (!h->quoted && h->text == "trailing");
        }
      }
      if (inRecords) {
        if (!RecordField(s->records.back(), word, seen)) return false;
        continue;
      }
      auto once = [&]() {
        for (const std::string& x : seenTop)
          if (x == w) return Fail(word, w + " is given twice");
        seenTop.push_back(w);
        return true;
      };
      if (w == "sprites") {
        if (s->spriteCount) return Fail(word, "sprites: sprite_count is only for a scene without sprite lists");
        s->sprites.emplace_back();
        if (!Text(&s->sprites.back().name, SHORT_TEXT, "a sprite list's name") ||
            !Text(&s->sprites.back().file, SHORT_TEXT, "a sprite list's file name"))
          return false;
      } else if (w == "ambient") {
        if (!once() || !Floats(s->ambient, 4, "a colour component")) return false;
      } else if (w == "mobile" || w == "background") {
        if (s->tag != 4) return Fail(word, w + ": only version 1.4 stores it");
        if (!once()) return false;
        if (w == "mobile" && !Floats(s->mobile, 4, "a colour component")) return false;
        for (int i = 0; w == "background" && i < 4; i++) {
          uint32_t b;
          if (!Byte(&b, "a byte")) return false;
          s->background[i] = static_cast<uint8_t>(b);
        }
      } else if (w == "sprite_count" || w == "record_count") {
        int32_t* count = w == "sprite_count" ? &s->spriteCount : &s->recordCount;
        if (w == "sprite_count" && !s->sprites.empty())
          return Fail(word, "sprite_count is only for a scene without sprite lists");
        if (!once() || !Int(count, "a count")) return false;
        // A positive count always comes from the listed entries; only 0 or a negative one needs a
        // field of its own.
        if (*count > 0) return Fail(Last(), w + " is only for a count of 0 or less");
      } else {
        return Fail(word, "\"" + w + "\" is not a scene field");
      }
    }
    return true;
  }
};

}  // namespace

// The version changes the answer only for kind 2048, which gains a body at tag 3. Any kind not
// listed gives BODY_NONE, a header without triple or script block.
Body BodyOf(int32_t kind, int tag) {
  switch (kind) {
    case 8: case 4097: return BODY_OBJECT_FILE;
    case 16: return BODY_OBJECT;
    case 256: case 257: case 258: case 261: return BODY_LIGHT;
    case 512: return BODY_CAMERA;
    case 2048: return tag >= 3 ? BODY_PATH : BODY_NONE;
    case 4096: case 4098: return BODY_ACTOR;
    default: return BODY_NONE;
  }
}

// Returns false with *error filled at the first problem; *s then holds what was read so far,
// including the record that was begun.
bool ReadBinary(const std::string& bytes, BindFunc bind, void* context, Scene* s, ReadError* error) {
  *s = Scene();
  BinaryReader r{In{bytes}, bind, context, error};
  if (!r.Text(&s->tagText, SHORT_TEXT, "the version tag")) return false;
  s->tag = TagIndex(s->tagText);
  if (s->tag < 0) return r.Fail(0, "not a scene: unknown version tag");
  int32_t count = 0;
  if (!r.I32(&count, "the sprite-list count")) return false;
  if (count <= 0) s->spriteCount = count;
  for (int32_t i = 0; i < count; i++) {
    Sprite sp;
    if (!r.Text(&sp.name, SHORT_TEXT, "a sprite list's name") || !r.Text(&sp.file, SHORT_TEXT, "a sprite list's file name"))
      return false;
    s->sprites.push_back(sp);
  }
  if (!r.Words(s->ambient, 4, "the ambient colour")) return false;
  if (s->tag == 4) {
    if (!r.Words(s->mobile, 4, "the mobile ambient colour")) return false;
    size_t at = r.in.pos;
    if (!r.in.Take(s->background, 4)) return r.Ends(at, "the background colour");
  }
  if (!r.I32(&count, "the record count")) return false;
  if (count <= 0) s->recordCount = count;
  // Every record takes bytes, so a count beyond the data ends at the bytes' end.
  for (int32_t i = 0; i < count; i++) {
    // Set before the call so that a failure inside reports this index.
    r.record = i;
    if (!r.ReadRecord(*s)) return false;
  }
  // Bytes after the last record are kept as they are, so that WriteBinary can append them again.
  s->trailing = bytes.substr(r.in.pos);
  return true;
}

// The tag must be 0 to 4, since it may index kTags. The order and the version conditions have to
// mirror ReadBinary and ReadRecord step by step.
std::string WriteBinary(const Scene& s) {
  Out o;
  o.Field(s.tagText.empty() ? kTags[s.tag] : s.tagText);
  // The list decides when it has entries; the kept count is used only for an empty one. Records,
  // animations and script lines follow the same rule.
  o.I32(s.sprites.empty() ? s.spriteCount : static_cast<int32_t>(s.sprites.size()));
  for (const Sprite& sp : s.sprites) {
    o.Field(sp.name);
    o.Field(sp.file);
  }
  o.Words(s.ambient, 4);
  if (s.tag == 4) {
    o.Words(s.mobile, 4);
    o.b.append(reinterpret_cast<const char*>(s.background), 4);
  }
  o.I32(s.records.empty() ? s.recordCount : static_cast<int32_t>(s.records.size()));
  for (const Record& r : s.records) {
    Body body = BodyOf(r.kind, s.tag);
    o.I32(r.kind);
    if (s.tag >= 1) o.I32(r.flags);
    o.Field(r.name);
    o.Words(r.at, 3);
    if (s.tag >= 1) o.Words(r.colour, 4);
    switch (body) {
      // This continues the loop over the records, so no script line count is written, just as
      // ReadRecord reads none.
      case BODY_NONE: continue;
      case BODY_OBJECT_FILE: o.Ints(r.triple, 3); o.Field(r.file); break;
      case BODY_OBJECT: o.Ints(r.triple, 3); break;
      case BODY_LIGHT:
        o.Words(r.direction, 4);
        o.U32(r.level);
        o.U32(r.param);
        o.Words(r.cone, 2);
        if (s.tag == 0) o.Words(r.colour, 4);
        break;
      case BODY_CAMERA: o.Ints(r.triple, 3); o.Words(r.values, 2); break;
      case BODY_PATH:
        o.Ints(r.triple, 3);
        // Without nodes not even a count is written, as in the reader's case of node data that
        // does not fit. With them, 6 stored words make a count of 2.
        if (r.hasNodes) {
          o.I32(static_cast<int32_t>(r.nodes.size() / 3));
          o.Words(r.nodes.data(), static_cast<int>(r.nodes.size()));
        }
        break;
      case BODY_ACTOR:
        o.Ints(r.triple, 3);
        o.Field(r.file);
        o.I32(r.animations.empty() ? r.animationCount : static_cast<int32_t>(r.animations.size()));
        for (const std::string& a : r.animations) o.Field(a);
        break;
    }
    o.I32(r.lines.empty() ? r.lineCount : static_cast<int32_t>(r.lines.size()));
    for (const Line& l : r.lines) {
      o.Field(l.library);
      o.Field(l.function);
      for (const Value& v : l.values) WriteValue(o, v, s.tag);
    }
  }
  o.b += s.trailing;
  return o.b;
}

// Leaves out most record fields whose bits are all zero; on reading, such a field keeps whatever a
// new Record starts with. The tag must be 0 to 4 here as well.
std::string WriteText(const Scene& s) {
  std::string t;
  if (s.tagText.empty() || s.tagText == kTags[s.tag])
    t += "version 1." + std::to_string(s.tag) + "\n";
  else
    t += "tag " + Quote(s.tagText) + "\n";
  if (s.sprites.empty() && s.spriteCount) t += "sprite_count " + std::to_string(s.spriteCount) + "\n";
  for (const Sprite& sp : s.sprites) t += "sprites " + Quote(sp.name) + " " + Quote(sp.file) + "\n";
  t += "ambient" + Floats(s.ambient, 4) + "\n";
  if (s.tag == 4) {
    t += "mobile" + Floats(s.mobile, 4) + "\n";
    t += "background";
    for (uint8_t b : s.background) t += " " + std::to_string(b);
    t += "\n";
  }
  if (s.records.empty() && s.recordCount) t += "record_count " + std::to_string(s.recordCount) + "\n";
  for (const Record& r : s.records) {
    Body body = BodyOf(r.kind, s.tag);
    t += "\n";
    switch (body) {
      case BODY_OBJECT: case BODY_OBJECT_FILE: t += "object " + std::to_string(r.kind) + " "; break;
      case BODY_LIGHT: t += "light " + std::to_string(r.kind) + " "; break;
      case BODY_CAMERA: t += "camera "; break;
      case BODY_PATH: t += "path "; break;
      case BODY_ACTOR: t += "actor " + std::to_string(r.kind) + " "; break;
      case BODY_NONE: t += r.kind == 2048 ? "path " : "skip " + std::to_string(r.kind) + " "; break;
    }
    t += Quote(r.name) + "\n";
    if (r.flags) {
      char hex[16];
      // Printed as unsigned bits, so -1 becomes 0xFFFFFFFF, which ParseInt folds back to -1.
      std::snprintf(hex, sizeof hex, "0x%X", static_cast<uint32_t>(r.flags));
      t += std::string("  flags ") + hex + "\n";
    }
    if (!Zero(r.at, 3)) t += "  at" + Floats(r.at, 3) + "\n";
    if (!Zero(r.colour, 4)) t += "  colour" + Floats(r.colour, 4) + "\n";
    if (body == BODY_NONE) continue;
    if (body != BODY_LIGHT && !Zero(r.triple, 3)) t += "  triple" + Ints(r.triple, 3) + "\n";
    // Written even when the name is empty, unlike the numeric fields around it.
    if (body == BODY_OBJECT_FILE || body == BODY_ACTOR) t += "  file " + Quote(r.file) + "\n";
    if (body == BODY_LIGHT) {
      // The fourth float appears only when it has a bit set; the reader accepts three or four.
      if (!Zero(r.direction, 4)) t += "  direction" + Floats(r.direction, r.direction[3] ? 4 : 3) + "\n";
      if (r.level) t += "  level " + FloatText(r.level) + "\n";
      if (r.param) t += "  param " + FloatText(r.param) + "\n";
      if (!Zero(r.cone, 2)) t += "  cone" + Floats(r.cone, 2) + "\n";
    }
    if (body == BODY_CAMERA && !Zero(r.values, 2)) t += "  values" + Floats(r.values, 2) + "\n";
    if (body == BODY_PATH && r.hasNodes) {
      t += "  nodes";
      // Floats puts a space before each number, so the extra two only set the nodes apart for the
      // eye; Tokenize treats any run of spaces alike.
      for (size_t i = 0; i < r.nodes.size(); i += 3) t += (i ? "  " : "") + Floats(&r.nodes[i], 3);
      t += "\n";
    }
    for (const std::string& a : r.animations) t += "  animation " + Quote(a) + "\n";
    if (body == BODY_ACTOR && r.animations.empty() && r.animationCount)
      t += "  animation_count " + std::to_string(r.animationCount) + "\n";
    for (const Line& l : r.lines) {
      t += "  line " + Quote(l.library) + " " + Quote(l.function);
      for (const Value& v : l.values) t += "  " + ValueText(v);
      t += "\n";
    }
    if (r.lines.empty() && r.lineCount) t += "  line_count " + std::to_string(r.lineCount) + "\n";
  }
  if (!s.trailing.empty()) {
    t += "\n";
    // Rows of 32 bytes, 64 digits each: 70 bytes give rows of 32, 32 and 6. Parse joins rows that
    // each start with the word.
    for (size_t i = 0; i < s.trailing.size(); i += 32) {
      t += "trailing ";
      for (size_t k = i; k < i + 32 && k < s.trailing.size(); k++) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(s.trailing[k]));
        t += hex;
      }
      t += "\n";
    }
  }
  return t;
}

bool ReadText(const std::string& text, Scene* out, std::string* error) {
  *out = Scene();
  TextReader r;
  r.error = error;
  r.s = out;
  // Parsing starts only after the whole text has been split, so an error in the characters is
  // reported before any error in the fields.
  return Tokenize(text, &r.tokens, error) && r.Parse();
}

// Unlike Printable, this escapes nothing: quotes, backslashes and control bytes pass through as
// characters.
std::string Utf8FromCp1252(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) AppendUtf8(out, CodePointOf(c));
  return out;
}

// Copies well-formed characters unchanged and goes on one byte after each bad one, so a cut-off E2
// 82 at the end yields two replacement characters.
std::string ValidUtf8(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    uint32_t cp;
    size_t n = DecodeUtf8(text, i, &cp);
    if (n == 0) {
      // These three bytes are U+FFFD, the replacement character, in UTF-8.
      out += "\xEF\xBF\xBD";
      i++;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace scene
