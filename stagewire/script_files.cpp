#include <stagewire/script_files.h>

#include <stagewire/file_types.h>
#include <stagewire/read_words.h>
#include <platform/system.h>
#include <stagewire/plugins.h>
#include <stagewire/script_lines.h>

#include <cstring>
#include <new>

constexpr int NAME_FIELD = 32;
constexpr int TEXT_FIELD = 128;
constexpr int MAX_PARAMS = 32;
constexpr int MAX_LINES = 16;

// Parameters in use, never more than the record's 32 slots.
static int ParamSlots(const DLRFunction_t& f) { return f.ParamCount < MAX_PARAMS ? f.ParamCount : MAX_PARAMS; }

// ---- Little-endian fields ----

static void WriteWords(FILE* file, const uint32_t* words, int count) {
  uint8_t b[16];
  for (int i = 0; i < count; i++) {
    b[4 * i] = static_cast<uint8_t>(words[i]);
    b[4 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    b[4 * i + 2] = static_cast<uint8_t>(words[i] >> 16);
    b[4 * i + 3] = static_cast<uint8_t>(words[i] >> 24);
  }
  std::fwrite(b, 1, static_cast<size_t>(count) * 4, file);
}

// Reads one string field. false only when the stream ended inside it; a field too long for the
// buffer is consumed whole, stored cut, and reported through *cut.
static bool ReadField(FILE* file, char* buffer, size_t size, bool* cut) {
  *cut = false;
  if (ReadStringField(file, buffer, size)) return true;
  if (std::feof(file) || std::ferror(file)) return false;
  *cut = true;
  return true;
}

// Writes at most `limit` characters of text (stopping at a zero), then the terminating zero.
static void WriteField(FILE* file, const char* text, size_t limit) {
  size_t length = 0;
  if (text)
    while (length < limit && text[length]) length++;
  if (length) std::fwrite(text, 1, length, file);
  std::fputc(0, file);
}

// ---- Stored values ----
// Each component of the value types is a 32-bit word on file. Components are moved with memcpy
// so the same code serves the signed and the float types.

// Reads the stored form of a parameter of `code` into `value`, the line's created value; a null
// `value` consumes the bytes into scratch storage. false on a short read.
static bool ReadValue(FILE* file, int32_t code, void* value, float version) {
  uint32_t w[4];
  switch (code) {
    case PARAM_WORD2:
    case PARAM_WORD6:
      if (!ReadWords(file, w, 1)) return false;
      if (value) std::memcpy(value, w, 4);
      return true;
    case PARAM_BYTE7: {
      if (!(version > 1.1f)) return true;
      int c = std::fgetc(file);
      if (c == EOF) return false;
      if (value) *static_cast<uint8_t*>(value) = static_cast<uint8_t>(c);
      return true;
    }
    case PARAM_PT2D:
    case PARAM_PT2DF:
    case PARAM_PT3D:
    case PARAM_PT3DF:
    case PARAM_VECTOR:
    case PARAM_COLORF: {
      static const int words[] = {2, 2, 3, 3, 4, 4};
      int n = words[code - PARAM_PT2D];
      if (!ReadWords(file, w, n)) return false;
      if (!value) return true;
      if (code == PARAM_PT2D) {
        PT2D* p = static_cast<PT2D*>(value);
        std::memcpy(&p->x, &w[0], 4);
        std::memcpy(&p->y, &w[1], 4);
      } else if (code == PARAM_PT2DF) {
        PT2DF* p = static_cast<PT2DF*>(value);
        std::memcpy(&p->x, &w[0], 4);
        std::memcpy(&p->y, &w[1], 4);
      } else if (code == PARAM_PT3D) {
        PT3D* p = static_cast<PT3D*>(value);
        std::memcpy(&p->x, &w[0], 4);
        std::memcpy(&p->y, &w[1], 4);
        std::memcpy(&p->z, &w[2], 4);
      } else if (code == PARAM_PT3DF) {
        PT3DF* p = static_cast<PT3DF*>(value);
        std::memcpy(&p->x, &w[0], 4);
        std::memcpy(&p->y, &w[1], 4);
        std::memcpy(&p->z, &w[2], 4);
      } else if (code == PARAM_VECTOR) {
        VECTOR* p = static_cast<VECTOR*>(value);
        std::memcpy(&p->x, &w[0], 4);
        std::memcpy(&p->y, &w[1], 4);
        std::memcpy(&p->z, &w[2], 4);
        std::memcpy(&p->w, &w[3], 4);
      } else {
        COLORF* p = static_cast<COLORF*>(value);
        std::memcpy(&p->r, &w[0], 4);
        std::memcpy(&p->g, &w[1], 4);
        std::memcpy(&p->b, &w[2], 4);
        std::memcpy(&p->a, &w[3], 4);
      }
      return true;
    }
    case PARAM_COLORB: {
      uint8_t b[4];
      if (std::fread(b, 1, 4, file) != 4) return false;
      if (value) {
        COLORB* p = static_cast<COLORB*>(value);
        p->r = b[0];
        p->g = b[1];
        p->b = b[2];
        p->a = b[3];
      }
      return true;
    }
    case PARAM_BLOCK20: {
      // 24 bytes whose structure only the plug-in knows: kept in file order.
      uint8_t b[24];
      if (std::fread(b, 1, 24, file) != 24) return false;
      if (value) std::memcpy(value, b, 24);
      return true;
    }
    case PARAM_STRING: {
      char text[TEXT_FIELD];
      bool cut;
      if (!ReadField(file, text, sizeof text, &cut)) return false;
      if (value) *static_cast<KQString*>(value) = text;
      return true;
    }
    default:
      return true;  // not stored
  }
}

static void WriteValue(FILE* file, int32_t code, const void* value, float version) {
  uint32_t w[4];
  switch (code) {
    case PARAM_WORD2:
    case PARAM_WORD6:
      std::memcpy(w, value, 4);
      WriteWords(file, w, 1);
      break;
    case PARAM_BYTE7:
      if (version > 1.1f) std::fputc(*static_cast<const uint8_t*>(value), file);
      break;
    case PARAM_PT2D:
    case PARAM_PT2DF:
      // Both are two 32-bit components, x then y, and nothing else.
      std::memcpy(w, value, 8);
      WriteWords(file, w, 2);
      break;
    case PARAM_PT3D:
    case PARAM_PT3DF:
      std::memcpy(w, value, 12);
      WriteWords(file, w, 3);
      break;
    case PARAM_VECTOR:
    case PARAM_COLORF:
      std::memcpy(w, value, 16);
      WriteWords(file, w, 4);
      break;
    case PARAM_COLORB: {
      const COLORB* p = static_cast<const COLORB*>(value);
      uint8_t b[4] = {p->r, p->g, p->b, p->a};
      std::fwrite(b, 1, 4, file);
      break;
    }
    case PARAM_BLOCK20:
      std::fwrite(value, 1, 24, file);
      break;
    case PARAM_STRING: {
      const KQString* s = static_cast<const KQString*>(value);
      size_t limit = s->Len > 0 ? static_cast<size_t>(s->Len) : 0;
      WriteField(file, s->Text, limit < TEXT_FIELD - 1 ? limit : TEXT_FIELD - 1);
      break;
    }
    default:
      break;
  }
}

// ---- Binding ----

static bool SameNoCase(const char* a, const char* b, size_t size) {
  for (size_t i = 0; i < size; i++) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
    if (!x) return true;
  }
  return true;
}

// The first loaded library of that name, any letter case.
static DLRLibrary_t* FindLibrary(const char* name) {
  for (uint32_t i = 0; i < DLRCount && i < DLR_TABLE_SIZE; i++)
    if (SameNoCase(DLRTable[i].Name, name, sizeof DLRTable[i].Name)) return &DLRTable[i];
  return nullptr;
}

// Adds a line for `record` and reads its stored values into it. A line the table refuses still
// has its values consumed, into scratch storage. false when the stream ends inside the values;
// the unfinished line is then removed without being called.
static bool ReadLine(BASEOBJECT* object, DLRFunction_t* record, char* library, FILE* file, float version) {
  int count = ParamSlots(*record);
  ScriptFunction_t* own = nullptr;
  if (AddScriptLine(object, record, library) == 0) {
    ScriptTable_t* table = object->ScriptTable;
    own = static_cast<ScriptFunction_t*>(table->Lines[table->LineCount - 1].Target);
  }
  for (int k = 0; k < count; k++) {
    if (ReadValue(file, record->ParamTypes[k], own ? LineValue(own, k) : nullptr, version)) continue;
    if (own) {
      ScriptTable_t* table = object->ScriptTable;
      ReleaseScriptLine(&table->Lines[table->LineCount - 1]);
      table->Lines[table->LineCount - 1] = ScriptLine_t();
      table->LineCount--;
    }
    return false;
  }
  return true;
}

unsigned long LoadScript(OBJECT* object, FILE* file, float version) {
  return LoadScriptBlock(object, file, version);
}

unsigned long LoadScriptBlock(BASEOBJECT* object, FILE* file, float version) {
  if (!object || !file) return 13;
  uint32_t word;
  if (!ReadWords(file, &word, 1)) return 13;
  int32_t count;
  std::memcpy(&count, &word, 4);
  if (count <= 0) return 13;

  EndScriptTable(object);
  ScriptTable_t* table = NewScriptTable();
  if (!table) return 13;
  object->ScriptTable = table;
  object->Brain2 = ScriptBrain;

  // Every entry takes at least two bytes, so a count beyond the data ends at the stream's end.
  for (int32_t entry = 0; entry < count; entry++) {
    char library[NAME_FIELD], function[NAME_FIELD];
    bool libraryCut, functionCut;
    if (!ReadField(file, library, sizeof library, &libraryCut) ||
        !ReadField(file, function, sizeof function, &functionCut))
      return 13;
    // A name longer than a block holds matches nothing: cut, it could name another function.
    if (libraryCut || functionCut) continue;
    DLRLibrary_t* lib = FindLibrary(library);
    if (!lib || !lib->Functions) continue;
    size_t length = std::strlen(function);
    for (int32_t j = 0; j < lib->FunctionCount; j++) {
      DLRFunction_t* record = &lib->Functions[j];
      if (NameIs(record->Name, function, length) && !ReadLine(object, record, library, file, version)) return 13;
    }
  }
  return 0;
}

// A line a block can hold and read back: a function line whose names fit their fields.
static bool Saveable(const ScriptLine_t& line) {
  const ScriptFunction_t* own = static_cast<const ScriptFunction_t*>(line.Target);
  if (line.LineKind != 0 || !own) return false;
  const KQString& name = own->Function.Name;
  if (!name.Text || name.Len < 0 || name.Len > NAME_FIELD - 1) return false;
  return std::memchr(name.Text, 0, static_cast<size_t>(name.Len)) == nullptr;
}

unsigned long SaveScript(OBJECT* object, FILE* file, float version) {
  if (!object || !file || !object->ScriptTable) return 0;
  const ScriptTable_t* table = object->ScriptTable;
  int32_t lines = table->LineCount < MAX_LINES ? table->LineCount : MAX_LINES;
  uint32_t count = 0;
  for (int32_t i = 0; i < lines; i++)
    if (Saveable(table->Lines[i])) count++;
  WriteWords(file, &count, 1);
  for (int32_t i = 0; i < lines; i++) {
    if (!Saveable(table->Lines[i])) continue;
    const ScriptFunction_t* own = static_cast<const ScriptFunction_t*>(table->Lines[i].Target);
    WriteField(file, own->Library, NAME_FIELD - 1);
    WriteField(file, own->Function.Name.Text, static_cast<size_t>(own->Function.Name.Len));
    int params = ParamSlots(own->Function);
    for (int k = 0; k < params; k++)
      if (own->StorageType[k] >= 0) WriteValue(file, own->StorageType[k], LineValue(const_cast<ScriptFunction_t*>(own), k), version);
  }
  return 0;
}

unsigned long LoadScriptFile(OBJECT* object, char* path) {
  if (!object || !path) return 13;
  FILE* file = SysOpenFile(path, SYS_OPEN_EXACT);
  if (!file) return 13;
  LoadScript(object, file, 10.0f);
  std::fclose(file);
  return 0;
}

unsigned long SaveScriptFile(OBJECT* object, char* path) {
  if (!object || !object->ScriptTable || !path) return 13;
  // Only a regular file: a FIFO would swallow the block (or wait for a reader), a device lose it.
  FILE* file = SysCreateFile(path);
  if (!file) return 13;
  SaveScript(object, file, 10.0f);
  bool failed = std::ferror(file) != 0;
  if (std::fclose(file) != 0) failed = true;
  return failed ? 13 : 0;
}
