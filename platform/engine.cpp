#include <platform/engine.h>
#include <platform/directory.h>
#include <platform/system.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

EngineCallHook_t EngineCallHook = nullptr;

static void Note(BASEOBJECT* object, const char* operation) {
  if (EngineCallHook) EngineCallHook(object, operation);
}

EngineCallArgsHook_t EngineCallArgsHook = nullptr;

// Writes the call out for EngineCallArgsHook; the format's arguments are the call's own.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
static void NoteArgs(BASEOBJECT* object, const char* format, ...) {
  if (!EngineCallArgsHook) return;
  char call[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(call, sizeof call, format, args);
  va_end(args);
  EngineCallArgsHook(object, call);
}

EngineStampPathHook_t EngineStampPathHook = nullptr;
EngineReadAtHook_t EngineReadAtHook = nullptr;

static bool StampPath(const char* path, SysFileStamp* stamp) {
  return EngineStampPathHook ? EngineStampPathHook(path, stamp) : SysStampPath(path, stamp);
}

static long long ReadAt(const char* path, long long offset, void* buffer, size_t count, long long* fileSize) {
  return EngineReadAtHook ? EngineReadAtHook(path, SYS_OPEN_ANY_CASE, offset, buffer, count, fileSize)
                          : SysReadAt(path, SYS_OPEN_ANY_CASE, offset, buffer, count, fileSize);
}

static const char* Text(const char* s) { return s ? s : "(null)"; }

WORLD* World = nullptr;
char* DataDir = nullptr;
char* SpritesDir = nullptr;
char* PolicesDir = nullptr;
COLORF Ambient;
COLORF AmbientMobile;

// Object files may not describe more than this; a larger one does not load.
enum { MAX_PARTS = 1 << 16, MAX_ELEMENTS = 1 << 20 };
// Paths of up to this many nodes are read with their count in one piece.
enum { SHORT_PATH = 64 };

// Copies at most size - 1 characters and always ends the copy with a zero.
static void CopyName(char* dst, size_t size, const char* src) {
  if (!size) return;
  size_t n = 0;
  if (src)
    while (n + 1 < size && src[n]) n++;
  std::memcpy(dst, src ? src : "", n);
  dst[n] = 0;
}

// The little-endian 32-bit word at b.
static uint32_t Word(const unsigned char* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

static bool ReadI32(FILE* f, int32_t* out) {
  unsigned char b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  *out = static_cast<int32_t>(Word(b));
  return true;
}

// Bytes from `position` to the end of the file; -1 when the size cannot be told (a pipe, a
// device). Asked of the open file rather than found by seeking to the end and back.
static long long BytesLeft(FILE* f, long long position) {
  long long size = SysFileSize(f);
  return size < 0 ? -1 : size - position;
}

static bool FileOpens(const char* file) {
  if (!file) return false;
  FILE* f = SysOpenFile(file, SYS_OPEN_ANY_CASE);
  if (!f) return false;
  std::fclose(f);
  return true;
}

// ---- objects ----

BASEOBJECT::BASEOBJECT() : Flags(0), ScriptTable(nullptr), Brain(nullptr), Brain2(nullptr), Type(ENGINE_OBJECT), Name{} {}
BASEOBJECT::~BASEOBJECT() {}

void BASEOBJECT::SetPositionXYZ(float x, float y, float z) {
  Note(this, "SetPositionXYZ");
  NoteArgs(this, "SetPositionXYZ(%.9g, %.9g, %.9g)", x, y, z);
  Position.x = x;
  Position.y = y;
  Position.z = z;
}

void BASEOBJECT::SetTriple(long a, long b, long c) {
  Note(this, "SetTriple");
  NoteArgs(this, "SetTriple(%ld, %ld, %ld)", a, b, c);
  Triple.x = static_cast<int32_t>(a);
  Triple.y = static_cast<int32_t>(b);
  Triple.z = static_cast<int32_t>(c);
}

OBJECT::OBJECT() : Next(nullptr), PartCount(0), Parts(nullptr), Kind(0), File{} {}

OBJECT::~OBJECT() {
  for (int32_t i = 0; i < PartCount; i++) std::free(Parts[i].Elements);
  std::free(Parts);
}

void OBJECT::SetPosition(PT3DF position) {
  Note(this, "SetPosition");
  NoteArgs(this, "SetPosition(%.9g, %.9g, %.9g)", position.x, position.y, position.z);
  Position = position;
}

// ---- files already read ----
// The records of one scene name the same object and actor files again and again. What the world
// learnt of each file is kept under the file's stamp until the world is cleared: a name whose file
// still shows that stamp is neither opened nor read again, and a file changed in between is read
// afresh. Only what opened and read whole is kept, and only from a file whose last change is far
// enough behind that another would show in its stamp.
enum { MAX_KNOWN_FILES = 256, MAX_KNOWN_PARTS = 4096 };

struct KnownFile {
  SysFileStamp Stamp;
  bool Model;  // read as an object file: PartCount and Counts hold its layout
  int32_t PartCount;
  int32_t* Counts;
};

static KnownFile KnownFiles[MAX_KNOWN_FILES];
static int KnownCount = 0;

static void ForgetKnownFiles() {
  for (int i = 0; i < KnownCount; i++) std::free(KnownFiles[i].Counts);
  KnownCount = 0;
}

// The entry for the file `name` opens now, or null; `model` asks for one with a part layout.
static KnownFile* FindKnown(const char* name, bool model) {
  SysFileStamp stamp;
  if (KnownCount == 0 || !StampPath(name, &stamp)) return nullptr;
  for (int i = 0; i < KnownCount; i++)
    if ((KnownFiles[i].Model || !model) && SysSameStamp(KnownFiles[i].Stamp, stamp)) return &KnownFiles[i];
  return nullptr;
}

// Keeps what was learnt of the open file `f`; `counts` (from malloc, or null for a file that only
// opened) becomes the entry's, or is freed when there is no room for it.
static void Remember(FILE* f, int32_t parts, int32_t* counts, bool model) {
  SysFileStamp stamp;
  KnownFile* entry = nullptr;
  if (SysStampFile(f, &stamp) && SysStampSettled(stamp)) {
    for (int i = 0; i < KnownCount && !entry; i++)
      if (SysSameStamp(KnownFiles[i].Stamp, stamp)) entry = &KnownFiles[i];
    if (!entry && KnownCount < MAX_KNOWN_FILES) {
      entry = &KnownFiles[KnownCount++];
      *entry = KnownFile();
      entry->Stamp = stamp;
    }
  }
  if (!entry || !model || entry->Model) {
    std::free(counts);
    return;
  }
  entry->Model = true;
  entry->PartCount = parts;
  entry->Counts = counts;
}

static bool KnownFileOpens(const char* file) {
  if (!file) return false;
  if (FindKnown(file, false)) return true;
  FILE* f = SysOpenFile(file, SYS_OPEN_ANY_CASE);
  if (!f) return false;
  Remember(f, 0, nullptr, false);
  std::fclose(f);
  return true;
}

// Gives the object `parts` parts of counts[i] elements each, all zeroed.
static bool MakeParts(OBJECT* object, int32_t parts, const int32_t* counts) {
  if (parts == 0) return true;
  object->Parts = static_cast<PART*>(std::calloc(static_cast<size_t>(parts), sizeof(PART)));
  if (!object->Parts) return false;
  for (int32_t i = 0; i < parts; i++) {
    int32_t n = counts[i];
    object->PartCount = i + 1;  // the part is now the object's to release
    object->Parts[i].ElementCount = n;
    if (n > 0) {
      object->Parts[i].Elements = static_cast<ELEMENT*>(std::calloc(static_cast<size_t>(n), sizeof(ELEMENT)));
      if (!object->Parts[i].Elements) {
        object->Parts[i].ElementCount = 0;
        return false;
      }
    }
  }
  return true;
}

// Reads the part layout of an object file: int32 part count, then an int32 element count per
// part. Every count is checked against the bytes left and the caps before anything is allocated;
// the counts are read in one piece.
static bool LoadParts(OBJECT* object, const char* file) {
  if (KnownFile* known = FindKnown(file, true)) return MakeParts(object, known->PartCount, known->Counts);
  FILE* f = SysOpenFile(file, SYS_OPEN_ANY_CASE);
  if (!f) return false;
  int32_t parts = 0;
  long long left = BytesLeft(f, 0);
  bool ok = left >= 4 && ReadI32(f, &parts) && parts >= 0 && parts <= MAX_PARTS && (left - 4) / 4 >= parts;
  int32_t* counts = nullptr;
  if (ok && parts > 0) {
    counts = static_cast<int32_t*>(std::malloc(static_cast<size_t>(parts) * 4));
    ok = counts && std::fread(counts, 4, static_cast<size_t>(parts), f) == static_cast<size_t>(parts);
  }
  int32_t total = 0;
  for (int32_t i = 0; ok && i < parts; i++) {
    int32_t n = static_cast<int32_t>(Word(reinterpret_cast<const unsigned char*>(&counts[i])));
    ok = n >= 0 && n <= MAX_ELEMENTS - total;
    total += ok ? n : 0;
    counts[i] = n;
  }
  ok = ok && MakeParts(object, parts, counts);
  if (ok && parts <= MAX_KNOWN_PARTS)
    Remember(f, parts, counts, true);
  else
    std::free(counts);
  std::fclose(f);
  return ok;
}

LIGHT::LIGHT() : LightParam(0), ConeAngle1(0), ConeAngle2(0), Level(0) { Type = ENGINE_LIGHT; }
LIGHT::~LIGHT() {}

void LIGHT::SetDirection(float x, float y, float z) {
  Note(this, "SetDirection");
  NoteArgs(this, "SetDirection(%.9g, %.9g, %.9g)", x, y, z);
  Direction.x = x;
  Direction.y = y;
  Direction.z = z;
}

void LIGHT::SetConeAngle(float angle1, float angle2) {
  Note(this, "SetConeAngle");
  NoteArgs(this, "SetConeAngle(%.9g, %.9g)", angle1, angle2);
  ConeAngle1 = angle1;
  ConeAngle2 = angle2;
}

void LIGHT::SetColor(float level, float c1, float c2, float c3, float c4) {
  Note(this, "SetColor");
  NoteArgs(this, "SetColor(%.9g, %.9g, %.9g, %.9g, %.9g)", level, c1, c2, c3, c4);
  Level = level;
  LightColor.r = c1;
  LightColor.g = c2;
  LightColor.b = c3;
  LightColor.a = c4;
}

CAMERA::CAMERA() : Value1(0), Value2(0) { Type = ENGINE_CAMERA; }
CAMERA::~CAMERA() {}

ANIMATION::ANIMATION() : Name{} {}
ANIMATIONLIST::ANIMATIONLIST() : Animation(nullptr), Next(nullptr) {}

ACTOR::ACTOR() : Animations(nullptr), LastAnimation(nullptr) { Type = ENGINE_ACTOR; }

ACTOR::~ACTOR() {
  while (Animations) {
    ANIMATIONLIST* next = Animations->Next;
    delete Animations->Animation;
    delete Animations;
    Animations = next;
  }
}

ANIMATION* ACTOR::AddAnimationToList(ANIMATIONLIST** list, char* name) {
  Note(this, "AddAnimationToList");
  NoteArgs(this, "AddAnimationToList(%s, \"%s\")", list == &Animations ? "&Animations" : "other", Text(name));
  if (!list) return nullptr;
  ANIMATION* animation = new (std::nothrow) ANIMATION;
  ANIMATIONLIST* node = new (std::nothrow) ANIMATIONLIST;
  if (!animation || !node) {
    delete animation;
    delete node;
    return nullptr;
  }
  CopyName(animation->Name, sizeof animation->Name, name);
  node->Animation = animation;
  ANIMATIONLIST** end = list;
  if (list == &Animations && LastAnimation && *list) {
    end = &LastAnimation->Next;
  } else {
    while (*end) end = &(*end)->Next;
  }
  *end = node;
  if (list == &Animations) LastAnimation = node;
  return animation;
}

PATH::PATH() : Kind(0), Node(0), NodeCount(0), Nodes(nullptr) { Type = ENGINE_PATH; }
PATH::~PATH() { std::free(Nodes); }

bool PATH::Load(char* file, long long* offset) {
  Note(this, "Load");
  // %ld: the Windows C library's printf may not know %lld; Load takes offsets up to LONG_MAX.
  NoteArgs(this, "Load(\"%s\", %ld)", Text(file), static_cast<long>(offset && *offset <= LONG_MAX ? *offset : -1));
  if (!file || !offset || *offset < 0 || *offset > LONG_MAX) return false;
  // One read takes the count and the nodes of a short path; a longer one reads its nodes again,
  // whole, once the count has been held against the bytes the file has left.
  unsigned char head[4 + 12 * SHORT_PATH];
  long long size = -1;
  long long got = ReadAt(file, *offset, head, sizeof head, &size);
  if (got < 4) return false;
  int32_t count = static_cast<int32_t>(Word(head));
  if (count < 0 || (size - *offset - 4) / 12 < count) return false;
  PT3DF* nodes = nullptr;
  if (count > 0) {
    static_assert(sizeof(PT3DF) == 12, "a node is three 32-bit floats, as on file");
    size_t bytes = static_cast<size_t>(count) * 12;
    nodes = static_cast<PT3DF*>(std::malloc(bytes));
    if (!nodes) return false;
    bool ok = count <= SHORT_PATH ? got >= static_cast<long long>(4 + bytes)
                                  : ReadAt(file, *offset + 4, nodes, bytes, nullptr) == static_cast<long long>(bytes);
    if (!ok) {
      std::free(nodes);
      return false;
    }
    const unsigned char* from = count <= SHORT_PATH ? head + 4 : reinterpret_cast<const unsigned char*>(nodes);
    for (int32_t i = 0; i < count; i++) {
      // Each word is put in the host's order as it is copied; a long path is turned in place.
      float v[3];
      for (int k = 0; k < 3; k++) {
        uint32_t w = Word(from + 12 * i + 4 * k);
        std::memcpy(&v[k], &w, 4);
      }
      nodes[i].x = v[0];
      nodes[i].y = v[1];
      nodes[i].z = v[2];
    }
  }
  std::free(Nodes);
  Nodes = nodes;
  NodeCount = count;
  *offset += 4 + 12 * static_cast<long long>(count);
  return true;
}

SPRITELIST::SPRITELIST() : Kind(0), Name{}, File{}, Directory(nullptr), Next(nullptr) {}
SPRITELIST::~SPRITELIST() { std::free(Directory); }

// ---- the world ----

WORLD::WORLD(char* name)
    : Name{}, FirstObject(nullptr), Camera(nullptr), Paths(nullptr), PathCount(0), SpriteLists(nullptr),
      PrecalculatedLights(false), FrameCount(0), LastObject(nullptr), PathCapacity(0) {
  CopyName(Name, sizeof Name, name);
}

WORLD::~WORLD() { FreeAll(); }

void WORLD::FreeAll() {
  while (FirstObject) {
    OBJECT* next = FirstObject->Next;
    delete FirstObject;
    FirstObject = next;
  }
  LastObject = nullptr;
  Camera = nullptr;
  for (int32_t i = 0; i < PathCount; i++) delete Paths[i];
  std::free(Paths);
  Paths = nullptr;
  PathCount = PathCapacity = 0;
  while (SpriteLists) {
    SPRITELIST* next = SpriteLists->Next;
    delete SpriteLists;
    SpriteLists = next;
  }
  PrecalculatedLights = false;
  ForgetKnownFiles();
}

void WORLD::Link(OBJECT* object) {
  Note(object, "Add");
  if (LastObject)
    LastObject->Next = object;
  else
    FirstObject = object;
  LastObject = object;
}

SPRITELIST* WORLD::AddSpriteList(long kind, char* name, char* file) {
  NoteArgs(nullptr, "AddSpriteList(%ld, \"%s\", \"%s\")", kind, Text(name), Text(file));
  if (!FileOpens(file)) return nullptr;
  SPRITELIST* list = new (std::nothrow) SPRITELIST;
  if (!list) return nullptr;
  list->Kind = static_cast<int32_t>(kind);
  CopyName(list->Name, sizeof list->Name, name);
  CopyName(list->File, sizeof list->File, file);
  list->Directory = SysCurrentDirectory();
  SPRITELIST** end = &SpriteLists;
  while (*end) end = &(*end)->Next;
  *end = list;
  return list;
}

LIGHT* WORLD::AddLight(long kind, char* name) {
  NoteArgs(nullptr, "AddLight(%ld, \"%s\")", kind, Text(name));
  LIGHT* light = new (std::nothrow) LIGHT;
  if (!light) return nullptr;
  light->Kind = static_cast<int32_t>(kind);
  CopyName(light->Name, sizeof light->Name, name);
  Link(light);
  return light;
}

OBJECT* WORLD::AddObject(long kind, char* name, char* file, char* extra, unsigned short size) {
  NoteArgs(nullptr, "AddObject(%ld, \"%s\", \"%s\", \"%s\", %u)", kind, Text(name), Text(file), Text(extra),
           static_cast<unsigned>(size));
  OBJECT* object = new (std::nothrow) OBJECT;
  if (!object) return nullptr;
  object->Kind = static_cast<int32_t>(kind);
  CopyName(object->Name, sizeof object->Name, name);
  CopyName(object->File, sizeof object->File, file);
  if ((kind == 8 || kind == 4097) && !(file && LoadParts(object, file))) {
    delete object;
    return nullptr;
  }
  Link(object);
  return object;
}

CAMERA* WORLD::AddCamera(char* name, VECTOR* eye, PT3D* target, long value1, long value2) {
  if (EngineCallArgsHook) {
    char e[128] = "null", t[128] = "null";
    if (eye) std::snprintf(e, sizeof e, "{%.9g, %.9g, %.9g, %.9g}", eye->x, eye->y, eye->z, eye->w);
    if (target) std::snprintf(t, sizeof t, "{%d, %d, %d}", target->x, target->y, target->z);
    NoteArgs(nullptr, "AddCamera(\"%s\", %s, %s, %ld, %ld)", Text(name), e, t, value1, value2);
  }
  CAMERA* camera = new (std::nothrow) CAMERA;
  if (!camera) return nullptr;
  CopyName(camera->Name, sizeof camera->Name, name);
  if (eye) camera->Eye = *eye;
  if (target) camera->Target = *target;
  camera->Value1 = static_cast<int32_t>(value1);
  camera->Value2 = static_cast<int32_t>(value2);
  Link(camera);
  return camera;
}

long WORLD::AddPath(long kind, Node_t node, char* name) {
  NoteArgs(nullptr, "AddPath(%ld, %d, \"%s\")", kind, node.Kind, Text(name));
  if (PathCount == PathCapacity) {
    if (PathCapacity > INT32_MAX / 2) return -1;
    int32_t capacity = PathCapacity ? PathCapacity * 2 : 8;
    PATH** grown = static_cast<PATH**>(std::realloc(Paths, static_cast<size_t>(capacity) * sizeof(PATH*)));
    if (!grown) return -1;
    Paths = grown;
    PathCapacity = capacity;
  }
  PATH* path = new (std::nothrow) PATH;
  if (!path) return -1;
  path->Kind = static_cast<int32_t>(kind);
  path->Node = node;
  CopyName(path->Name, sizeof path->Name, name);
  Paths[PathCount] = path;
  Note(path, "Add");
  return PathCount++;
}

ACTOR* WORLD::AddActor(char* name, char* file, unsigned short size) {
  NoteArgs(nullptr, "AddActor(\"%s\", \"%s\", %u)", Text(name), Text(file), static_cast<unsigned>(size));
  if (!KnownFileOpens(file)) return nullptr;
  ACTOR* actor = new (std::nothrow) ACTOR;
  if (!actor) return nullptr;
  CopyName(actor->Name, sizeof actor->Name, name);
  CopyName(actor->File, sizeof actor->File, file);
  Link(actor);
  return actor;
}

void WORLD::SetBackgroundColor(COLORB color) {
  NoteArgs(nullptr, "SetBackgroundColor({%u, %u, %u, %u})", color.r, color.g, color.b, color.a);
  Background = color;
}

void WORLD::SwitchOnPrecalculatedLights() {
  NoteArgs(nullptr, "SwitchOnPrecalculatedLights()");
  PrecalculatedLights = true;
}

static void RunBrains(BASEOBJECT* object) {
  BrainFunc brain = object->Brain, brain2 = object->Brain2;
  if (brain) brain(object);
  if (brain2 && brain2 != brain) brain2(object);
}

void WORLD::RunFrame() {
  // Next and PathCount are read after each call: a script may add to the world as it runs.
  for (OBJECT* o = FirstObject; o; o = o->Next) RunBrains(o);
  for (int32_t i = 0; i < PathCount; i++) RunBrains(Paths[i]);
  FrameCount++;
}
