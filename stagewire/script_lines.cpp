#include <stagewire/script_lines.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

constexpr int MAX_LINES = 16;
constexpr int MAX_PARAMS = 32;

// Parameters in use, never more than the record's 32 slots.
static int ParamSlots(const DLRFunction_t& f) { return f.ParamCount < MAX_PARAMS ? f.ParamCount : MAX_PARAMS; }

// ---- Parameter values by type code ----

static bool CreatesValue(int32_t code) {
  return (code >= PARAM_BYTE0 && code <= PARAM_COLORB) || code == PARAM_WORD19 || code == PARAM_BLOCK20 ||
         code == PARAM_STRING;
}

// The bytes a created value of `code` takes in its line's block, rounded so the next one stays
// aligned for any of the types.
static size_t ValueBytes(int32_t code) {
  size_t n = 0;
  switch (code) {
    case PARAM_BYTE0:
    case PARAM_BYTE1:
    case PARAM_BYTE7: n = 1; break;
    case PARAM_WORD2:
    case PARAM_WORD3:
    case PARAM_WORD4:
    case PARAM_WORD5:
    case PARAM_WORD6:
    case PARAM_WORD19: n = 4; break;
    case PARAM_PT2D: n = sizeof(PT2D); break;
    case PARAM_PT2DF: n = sizeof(PT2DF); break;
    case PARAM_PT3D: n = sizeof(PT3D); break;
    case PARAM_PT3DF: n = sizeof(PT3DF); break;
    case PARAM_VECTOR: n = sizeof(VECTOR); break;
    case PARAM_COLORF: n = sizeof(COLORF); break;
    case PARAM_COLORB: n = sizeof(COLORB); break;
    case PARAM_BLOCK20: n = 24; break;
    case PARAM_STRING: n = sizeof(KQString); break;
    default: break;
  }
  const size_t align = alignof(std::max_align_t);
  return (n + align - 1) / align * align;
}

// Makes the value a new line gets for a parameter of `code` at `at`, which has ValueBytes(code).
static void* CreateValue(int32_t code, void* at) {
  switch (code) {
    case PARAM_BYTE0:
    case PARAM_BYTE1:
    case PARAM_BYTE7:
      return new (at) uint8_t(0);
    case PARAM_WORD2:
    case PARAM_WORD3:
    case PARAM_WORD4:
    case PARAM_WORD5:
    case PARAM_WORD6:
    case PARAM_WORD19:
      return new (at) uint32_t(0);
    case PARAM_PT2D:
      return new (at) PT2D;
    case PARAM_PT2DF:
      return new (at) PT2DF;
    case PARAM_PT3D:
      return new (at) PT3D;
    case PARAM_PT3DF:
      return new (at) PT3DF;
    case PARAM_VECTOR:
      return new (at) VECTOR;
    case PARAM_COLORF: {
      COLORF* c = new (at) COLORF;
      *c = COLORF();
      return c;
    }
    case PARAM_COLORB: {
      COLORB* c = new (at) COLORB;
      COLORB zero;
      zero.r = zero.g = zero.b = zero.a = 0;
      *c = zero;
      return c;
    }
    case PARAM_BLOCK20:
      return std::memset(at, 0, 24);
    case PARAM_STRING:
      return new (at) KQString;
    default:
      return nullptr;
  }
}

// Ends the life of a value CreateValue made; its bytes belong to the line's block.
static void DestroyValue(int32_t code, void* value) {
  switch (code) {
    case PARAM_PT2D:
      static_cast<PT2D*>(value)->~PT2D();
      break;
    case PARAM_PT2DF:
      static_cast<PT2DF*>(value)->~PT2DF();
      break;
    case PARAM_PT3D:
      static_cast<PT3D*>(value)->~PT3D();
      break;
    case PARAM_PT3DF:
      static_cast<PT3DF*>(value)->~PT3DF();
      break;
    case PARAM_VECTOR:
      static_cast<VECTOR*>(value)->~VECTOR();
      break;
    case PARAM_COLORF:
      static_cast<COLORF*>(value)->~COLORF();
      break;
    case PARAM_COLORB:
      static_cast<COLORB*>(value)->~COLORB();
      break;
    case PARAM_STRING:
      static_cast<KQString*>(value)->~KQString();
      break;
    default:
      break;
  }
}

// Copies the value at `data` (of the code's type; text for code 22) into a created value.
static void CopyValue(int32_t code, void* value, const void* data) {
  switch (code) {
    case PARAM_BYTE0:
    case PARAM_BYTE1:
    case PARAM_BYTE7:
      std::memcpy(value, data, 1);
      break;
    case PARAM_WORD2:
    case PARAM_WORD3:
    case PARAM_WORD4:
    case PARAM_WORD5:
    case PARAM_WORD6:
    case PARAM_WORD19:
      std::memcpy(value, data, 4);
      break;
    case PARAM_PT2D:
      *static_cast<PT2D*>(value) = *static_cast<const PT2D*>(data);
      break;
    case PARAM_PT2DF:
      *static_cast<PT2DF*>(value) = *static_cast<const PT2DF*>(data);
      break;
    case PARAM_PT3D: {
      PT3D* to = static_cast<PT3D*>(value);
      const PT3D* from = static_cast<const PT3D*>(data);
      to->x = from->x;
      to->y = from->y;
      to->z = from->z;
      break;
    }
    case PARAM_PT3DF:
      *static_cast<PT3DF*>(value) = *static_cast<const PT3DF*>(data);
      break;
    case PARAM_VECTOR:
      *static_cast<VECTOR*>(value) = *static_cast<const VECTOR*>(data);
      break;
    case PARAM_COLORF:
      *static_cast<COLORF*>(value) = *static_cast<const COLORF*>(data);
      break;
    case PARAM_COLORB:
      *static_cast<COLORB*>(value) = *static_cast<const COLORB*>(data);
      break;
    case PARAM_BLOCK20:
      std::memcpy(value, data, 24);
      break;
    case PARAM_STRING:
      *static_cast<KQString*>(value) = static_cast<const char*>(data);
      break;
    default:
      break;
  }
}

// ---- Lines ----

bool NameIs(const KQString& name, const char* text, size_t length) {
  return name.Text && name.Len >= 0 && static_cast<size_t>(name.Len) == length &&
         std::memcmp(name.Text, text, length) == 0;
}

static ScriptTable_t* TableFor(BASEOBJECT* object) {
  if (!object->ScriptTable) {
    object->ScriptTable = NewScriptTable();
    if (object->ScriptTable) object->Brain = ScriptBrain;
  }
  return object->ScriptTable;
}

static bool TableFull(const ScriptTable_t* table) { return table->LineCount < 0 || table->LineCount >= MAX_LINES; }

// Functions may delete lines or replace tables of their own object while they are called. What
// is released meanwhile is only retired, and freed when the outermost call returns: the walk
// that called them can then tell by address whether its table and its line are still there.
static int Walking;                        // ScriptBrain and DelScriptLine calls under way
static ScriptFunction_t* RetiredRecords;   // chained through NextRetired
static ScriptTable_t* RetiredTables;       // chained through Lines[0].Target

// A line's record and the values created for it share one block: a merge of many lines then
// costs one allocation per line for them. The copy's strings keep texts of their own, made by
// KQString assignment, so a plug-in may assign to its line's copy as to any KQString.
static KQString* RecordString(DLRFunction_t& f, int k) {
  return k == 0 ? &f.Name : (k <= MAX_PARAMS ? &f.ParamNames[k - 1] : &f.ExtraText);
}
constexpr int RECORD_STRINGS = MAX_PARAMS + 2;

static size_t RecordBytes() {
  const size_t align = alignof(std::max_align_t);
  return (sizeof(ScriptFunction_t) + align - 1) / align * align;
}

// ---- Blocks of the lines a merge makes ----
// A merge makes one line per script entry, and a clear releases them all again. Their blocks are
// cut one after another from chunks, in address order, so that a clear walks them in the order
// they were made; when the last of them is released (a clear of the whole world, usually) the
// chunks are taken again from the start for the next merge. The chunks stay allocated: handing
// them back after every clear made the next merge fault every page in again. A line released on
// its own (DelScriptLine) frees its texts and values at once; its bytes come back with the rest.
// Lines made outside a merge have blocks of their own, as do a merge's lines when no memory for a
// chunk is left.
struct LineChunk {
  LineChunk* Next;  // the chunk taken after this one
  size_t Size;      // bytes for blocks, after the header
  size_t Used;
};

constexpr size_t FIRST_CHUNK = 64 * 1024;
constexpr size_t LARGEST_CHUNK = 4 * 1024 * 1024;

constexpr size_t WRITE_AHEAD = 8 * 1024;

static int SceneLinesOpen;      // merges under way
static LineChunk* FirstChunk;   // every chunk, in the order they are taken
static LineChunk* LastChunk;    // the one blocks are cut from now
static size_t ChunkBytes;       // what the chunks hold together
static long PooledBlocks;       // blocks cut from chunks and not yet released

// The largest block, a record whose every parameter creates the largest value, fits the first chunk.
static_assert(sizeof(ScriptFunction_t) + MAX_PARAMS * 64 + 64 <= FIRST_CHUNK, "a line's block fits any chunk");

static size_t ChunkHeader() {
  const size_t align = alignof(std::max_align_t);
  return (sizeof(LineChunk) + align - 1) / align * align;
}

void OpenSceneLines() { SceneLinesOpen++; }
void CloseSceneLines() { SceneLinesOpen--; }

// `bytes` (a multiple of the alignment) from the chunks, or null when memory for a new chunk runs
// out: the caller then asks the heap for a block of its own.
static char* PooledBlock(size_t bytes) {
  LineChunk* c = LastChunk;
  while (c && c->Size - c->Used < bytes) {
    c = c->Next;
    if (c) c->Used = 0;  // a chunk after the one in use holds nothing live
  }
  if (!c) {
    size_t size = ChunkBytes < FIRST_CHUNK ? FIRST_CHUNK : (ChunkBytes > LARGEST_CHUNK ? LARGEST_CHUNK : ChunkBytes);
    c = static_cast<LineChunk*>(
        ::operator new(ChunkHeader() + size, std::align_val_t(alignof(std::max_align_t)), std::nothrow));
    if (!c) return nullptr;
    c->Next = nullptr;
    c->Size = size;
    c->Used = 0;
    if (LastChunk) {
      // Chunks after the one in use were all too small for this block; the new one goes last.
      LineChunk* end = LastChunk;
      while (end->Next) end = end->Next;
      end->Next = c;
    } else {
      FirstChunk = c;
    }
    ChunkBytes += size;
  }
  LastChunk = c;
  char* block = reinterpret_cast<char*>(c) + ChunkHeader() + c->Used;
  c->Used += bytes;
  PooledBlocks++;
  // The next lines' blocks follow this one. A clear left them out of the caches long ago, so the
  // bytes a few blocks on are asked for now, to be written; the wait for them then passes while
  // the merge reads and the engine works, not at the first store. Past the chunk's end the
  // addresses are only unused hints.
  for (size_t i = 0; i < bytes; i += 64) __builtin_prefetch(block + WRITE_AHEAD + i, 1);
  return block;
}

// With no block left in the chunks, the next merge starts again at the first.
static void ReleasePooledBlock() {
  if (--PooledBlocks > 0) return;
  LastChunk = FirstChunk;
  if (LastChunk) LastChunk->Used = 0;
}

// A table's block: the table the object points at, then where its bytes came from.
struct TableBlock {
  ScriptTable_t Table;
  bool Pooled;
};
static_assert(offsetof(TableBlock, Table) == 0, "a table's block starts with the table");

static size_t TableBytes() {
  const size_t align = alignof(std::max_align_t);
  return (sizeof(TableBlock) + align - 1) / align * align;
}

// A merge's tables are cut from the chunks just before their object's first line, so a clear
// reads each table and then the lines it holds from one run of memory.
ScriptTable_t* NewScriptTable() {
  char* bytes = SceneLinesOpen ? PooledBlock(TableBytes()) : nullptr;
  const bool pooled = bytes != nullptr;
  if (!bytes)
    bytes = static_cast<char*>(::operator new(TableBytes(), std::align_val_t(alignof(std::max_align_t)), std::nothrow));
  if (!bytes) return nullptr;
  TableBlock* block = new (bytes) TableBlock();
  block->Pooled = pooled;
  return &block->Table;
}

void FreeScriptTable(ScriptTable_t* table) {
  if (!table) return;
  TableBlock* block = reinterpret_cast<TableBlock*>(table);
  const bool pooled = block->Pooled;
  block->~TableBlock();
  if (pooled)
    ReleasePooledBlock();
  else
    ::operator delete(block, std::align_val_t(alignof(std::max_align_t)));
}

// Ends the values, then the strings that hold a text (one without owns nothing, and ending it
// would be a call into the string library for each of the 34), then gives the bytes back.
static void FreeRecord(ScriptFunction_t* own) {
  char* value = reinterpret_cast<char*>(own) + RecordBytes();
  for (int i = 0; i < MAX_PARAMS; i++) {
    int32_t code = own->StorageType[i];
    if (code < 0) continue;
    DestroyValue(code, value);
    value += ValueBytes(code);
  }
  for (int k = 0; k < RECORD_STRINGS; k++) {
    KQString* text = RecordString(own->Function, k);
    if (text->Text) text->~KQString();
  }
  // The record's other members end with nothing to do, so its own destructor is not called:
  // it would end the strings a second time.
  if (own->Pooled)
    ReleasePooledBlock();
  else
    ::operator delete(own, std::align_val_t(alignof(std::max_align_t)));
}

// A copy of `function` in a new block with room for the values its parameters create, or null
// when memory runs out. Every field is copied as record assignment copies it; each string gets
// its text and length (a string without text, or with a negative length, stays empty).
static ScriptFunction_t* NewRecord(const DLRFunction_t& function) {
  uint64_t bytes = RecordBytes();
  int count = ParamSlots(function);
  for (int i = 0; i < count; i++)
    if (CreatesValue(function.ParamTypes[i])) bytes += ValueBytes(function.ParamTypes[i]);
  if (bytes > SIZE_MAX / 2) return nullptr;
  char* block = SceneLinesOpen ? PooledBlock(static_cast<size_t>(bytes)) : nullptr;
  const bool pooled = block != nullptr;
  // Asked for by alignment: 32-bit Windows heaps hand out 8-byte boundaries, short of the
  // boundary every value is placed on.
  if (!block)
    block = static_cast<char*>(::operator new(static_cast<size_t>(bytes), std::align_val_t(alignof(std::max_align_t)),
                                              std::nothrow));
  if (!block) return nullptr;

  // The copy is made as bytes: every member but the strings is the library's as it stands, and
  // each string then gets a text of its own or none. A string without text is a null text and a
  // zero length, as KQString's constructor leaves it (the layout is the plug-in contract), so the
  // 34 strings cost no call into the string library unless they hold a text.
  ScriptFunction_t* own = reinterpret_cast<ScriptFunction_t*>(block);
  DLRFunction_t& copy = own->Function;
  std::memcpy(static_cast<void*>(&copy), &function, sizeof copy);
  std::memset(own->StorageType, -1, sizeof own->StorageType);
  own->Pooled = pooled;
  own->NextRetired = nullptr;
  DLRFunction_t& source = const_cast<DLRFunction_t&>(function);
  for (int k = 0; k < RECORD_STRINGS; k++) {
    const KQString* from = RecordString(source, k);
    KQString* to = RecordString(copy, k);
    to->Text = nullptr;
    to->Len = 0;
    if (!from->Text || from->Len < 0) continue;
    *to = *from;
    if (!to->Text) {
      // The strings after this one still hold the library's texts as copied bytes.
      for (int j = k + 1; j < RECORD_STRINGS; j++) {
        RecordString(copy, j)->Text = nullptr;
        RecordString(copy, j)->Len = 0;
      }
      FreeRecord(own);
      return nullptr;
    }
  }

  char* value = block + RecordBytes();
  for (int i = 0; i < count; i++) {
    int32_t code = copy.ParamTypes[i];
    if (!CreatesValue(code)) continue;
    copy.Values[i] = CreateValue(code, value);
    own->StorageType[i] = static_cast<int8_t>(code);
    value += ValueBytes(code);
  }
  return own;
}

void* LineValue(ScriptFunction_t* own, int index) {
  if (index < 0 || index >= MAX_PARAMS || own->StorageType[index] < 0) return nullptr;
  char* value = reinterpret_cast<char*>(own) + RecordBytes();
  for (int i = 0; i < index; i++)
    if (own->StorageType[i] >= 0) value += ValueBytes(own->StorageType[i]);
  return value;
}

static void RetireTable(ScriptTable_t* table) {
  if (!Walking) {
    FreeScriptTable(table);
    return;
  }
  table->LineCount = 0;
  table->Lines[0].Target = RetiredTables;
  RetiredTables = table;
}

static void BeginWalk() { Walking++; }

static void EndWalk() {
  if (--Walking > 0) return;
  while (ScriptFunction_t* own = RetiredRecords) {
    RetiredRecords = own->NextRetired;
    FreeRecord(own);
  }
  while (ScriptTable_t* table = RetiredTables) {
    RetiredTables = static_cast<ScriptTable_t*>(table->Lines[0].Target);
    FreeScriptTable(table);
  }
}

void ReleaseScriptLine(ScriptLine_t* line) {
  if (line->LineKind == 1) {
    delete static_cast<INSTRUCTION*>(line->Target);
  } else if (ScriptFunction_t* own = static_cast<ScriptFunction_t*>(line->Target)) {
    if (Walking) {
      own->NextRetired = RetiredRecords;
      RetiredRecords = own;
    } else {
      FreeRecord(own);
    }
  }
  line->Target = nullptr;
}

unsigned long AddScriptLine(BASEOBJECT* object, DLRFunction_t* function, char* library) {
  if (!object || !function) return 13;
  ScriptTable_t* table = TableFor(object);
  if (!table || TableFull(table)) return 13;

  ScriptFunction_t* own = NewRecord(*function);
  if (!own) return 13;
  size_t length = 0;
  if (library)
    while (length < sizeof own->Library - 1 && library[length]) length++;
  if (length) std::memcpy(own->Library, library, length);
  own->Library[length] = 0;

  ScriptLine_t* line = &table->Lines[table->LineCount];
  line->State = 0;
  line->LineKind = 0;
  line->Reserved = 0;
  line->Target = own;
  table->LineCount++;
  return 0;
}

unsigned long AddInstruction(OBJECT* object, INSTRUCTION* instruction) {
  if (!object || !instruction) return 13;
  ScriptTable_t* table = TableFor(object);
  if (!table || TableFull(table)) return 13;
  INSTRUCTION* own = new (std::nothrow) INSTRUCTION;
  if (!own) return 13;
  own->Word1 = instruction->Word1;
  own->Word2 = instruction->Word2;
  ScriptLine_t* line = &table->Lines[table->LineCount];
  line->State = 0;
  line->LineKind = 1;
  line->Reserved = 0;
  line->Target = own;
  table->LineCount++;
  return 0;
}

unsigned long SetScriptLine(BASEOBJECT* object, char* function, char* parameter, void* data) {
  if (!object || !function || !parameter || !data || !object->ScriptTable) return 0;
  ScriptTable_t* table = object->ScriptTable;
  size_t functionLength = std::strlen(function);
  size_t parameterLength = std::strlen(parameter);
  for (int32_t i = 0; i < table->LineCount && i < MAX_LINES; i++) {
    ScriptLine_t* line = &table->Lines[i];
    ScriptFunction_t* own = static_cast<ScriptFunction_t*>(line->Target);
    if (line->LineKind != 0 || !own || !NameIs(own->Function.Name, function, functionLength)) continue;
    int count = ParamSlots(own->Function);
    char* value = reinterpret_cast<char*>(own) + RecordBytes();
    for (int j = 0; j < count; j++) {
      int32_t code = own->StorageType[j];
      if (code < 0) continue;
      if (NameIs(own->Function.ParamNames[j], parameter, parameterLength)) CopyValue(code, value, data);
      value += ValueBytes(code);
    }
  }
  return 0;
}

void ScriptBrain(BASEOBJECT* object) {
  ScriptTable_t* table = object ? object->ScriptTable : nullptr;
  if (!table) return;
  BeginWalk();
  // LineCount is read afresh for every line: a function may add or remove lines of its own
  // object while it runs.
  for (int32_t i = 0; i < table->LineCount && i < MAX_LINES; i++) {
    ScriptLine_t* line = &table->Lines[i];
    // A function line always has its copy (AddScriptLine never adds one without).
    DLRFunction_t* f = static_cast<DLRFunction_t*>(line->Target);
    if (line->LineKind != 0 || !f->Callback) continue;
    int32_t state = line->State;
    f->Callback(f->Values, line, object, static_cast<uint32_t>(state) > 1 ? 2 : state);
    // A function that replaced or ended its object's table ends this walk with it.
    if (object->ScriptTable != table) break;
    if (state == 0) {
      // The line becomes started wherever it is now; a function that removed lines before its
      // own moved it down, and one that removed its own line leaves nothing to mark.
      for (int32_t j = i < table->LineCount ? i : table->LineCount - 1; j >= 0; j--)
        if (table->Lines[j].Target == f) {
          table->Lines[j].State = 1;
          break;
        }
    }
  }
  EndWalk();
}

static unsigned long DeleteLine(BASEOBJECT* object, long index) {
  if (!object) return 13;
  ScriptTable_t* table = object->ScriptTable;
  if (!table || index < 0 || index >= table->LineCount || index >= MAX_LINES) return 13;
  ScriptLine_t* line = &table->Lines[index];
  void* target = line->Target;
  if (line->LineKind != 1) {
    line->State = 2;
    DLRFunction_t* f = static_cast<DLRFunction_t*>(target);
    if (f && f->Callback) {
      BeginWalk();
      f->Callback(f->Values, line, object, 2);
      // The ending function may have changed its object's lines; find this line again. If it
      // or its table is gone, whoever removed it released it.
      bool gone = object->ScriptTable != table;
      index = -1;
      for (int32_t j = 0; !gone && j < table->LineCount && j < MAX_LINES; j++)
        if (table->Lines[j].Target == target) index = j;
      EndWalk();
      if (index < 0) return 0;
      line = &table->Lines[index];
    }
  }
  ReleaseScriptLine(line);
  int32_t count = table->LineCount < MAX_LINES ? table->LineCount : MAX_LINES;
  std::memmove(line, line + 1, static_cast<size_t>(count - 1 - index) * sizeof(ScriptLine_t));
  table->Lines[count - 1] = ScriptLine_t();
  table->LineCount = count - 1;
  return 0;
}

unsigned long DelScriptLine(OBJECT* object, long index) { return DeleteLine(object, index); }

// A clear ends a merge's tables in the order they were cut, each just before its lines, so the
// bytes a few objects on are the next it reads. Asking for them while this table ends hides
// most of the wait for memory; the addresses are only hints, and one past the chunk's end
// costs nothing.
constexpr size_t READ_AHEAD = 8 * 1024;
constexpr size_t READ_SPAN = 4 * 1024;

static void ReadAhead(const ScriptTable_t* table) {
  if (!reinterpret_cast<const TableBlock*>(table)->Pooled) return;
  const char* from = reinterpret_cast<const char*>(table) + READ_AHEAD;
  for (size_t i = 0; i < READ_SPAN; i += 64) __builtin_prefetch(from + i);
}

// Releasing a text hands it back to the heap, which reads and writes the bytes just before and
// at it; by the time a clear gets to them they are long out of the caches, and each release
// waited for memory. Asked for one object ahead, they arrive while the object before ends.
void PrefetchScriptTexts(const BASEOBJECT* object) {
  const ScriptTable_t* table = object ? object->ScriptTable : nullptr;
  if (!table) return;
  for (int32_t i = 0; i < table->LineCount && i < MAX_LINES; i++) {
    const ScriptLine_t& line = table->Lines[i];
    if (line.LineKind != 0 || !line.Target) continue;
    DLRFunction_t& f = static_cast<ScriptFunction_t*>(line.Target)->Function;
    for (int k = 0; k < RECORD_STRINGS; k++) {
      const char* text = RecordString(f, k)->Text;
      if (!text) continue;
      const uintptr_t at = reinterpret_cast<uintptr_t>(text);
      __builtin_prefetch(reinterpret_cast<const void*>(at - sizeof(void*)), 1);
      if ((at & 63) < sizeof(void*)) __builtin_prefetch(text, 1);
    }
  }
}

void EndScriptTable(BASEOBJECT* object) {
  if (!object) return;
  if (object->ScriptTable) ReadAhead(object->ScriptTable);
  // A function may add lines while it ends; after a few tables' worth of endings whatever is
  // left is released without a call, so this always finishes.
  for (int round = 0; round < 4 * MAX_LINES; round++) {
    ScriptTable_t* table = object->ScriptTable;
    if (!table || table->LineCount <= 0) break;
    DeleteLine(object, 0);
  }
  ScriptTable_t* table = object->ScriptTable;
  if (!table) return;
  for (int32_t i = 0; i < table->LineCount && i < MAX_LINES; i++) ReleaseScriptLine(&table->Lines[i]);
  RetireTable(table);
  object->ScriptTable = nullptr;
}
