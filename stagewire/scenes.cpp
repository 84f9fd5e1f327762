#include <stagewire/scenes.h>

#include <platform/directory.h>
#include <platform/engine.h>
#include <platform/system.h>
#include <stagewire/dlr_plugin.h>
#include <stagewire/file_types.h>
#include <stagewire/read_words.h>
#include <stagewire/script_files.h>
#include <stagewire/script_lines.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const char* const kTags[] = {"vorl_SCN_01.00", "vorl_SCN_01.10", "vorl_SCN_01.20", "vorl_SCN_01.30",
                             "vorl_SCN_01.40"};
const float kVersions[] = {1.0f, 1.1f, 1.2f, 1.3f, 1.4f};
enum { V10 = 0, V11 = 1, V13 = 3, V14 = 4 };

enum { SHORT_FIELD = 64, LONG_FIELD = 128 };  // 63 and 127 characters, and the zero

bool ReadI32(FILE* f, int32_t* out) {
  uint32_t w;
  if (!ReadWords(f, &w, 1)) return false;
  *out = static_cast<int32_t>(w);
  return true;
}

bool ReadF32(FILE* f, float* out) {
  uint32_t w;
  if (!ReadWords(f, &w, 1)) return false;
  std::memcpy(out, &w, 4);
  return true;
}

bool ReadPT3D(FILE* f, PT3D* p) {
  uint32_t w[3];
  if (!ReadWords(f, w, 3)) return false;
  p->x = static_cast<int32_t>(w[0]);
  p->y = static_cast<int32_t>(w[1]);
  p->z = static_cast<int32_t>(w[2]);
  return true;
}

// `count` floats (at most four) in file order.
bool ReadFloats(FILE* f, float* out, int count) {
  uint32_t w[4];
  if (!ReadWords(f, w, count)) return false;
  std::memcpy(out, w, static_cast<size_t>(count) * 4);
  return true;
}

bool ReadPT3DF(FILE* f, PT3DF* p) {
  float v[3];
  if (!ReadFloats(f, v, 3)) return false;
  p->x = v[0];
  p->y = v[1];
  p->z = v[2];
  return true;
}
bool ReadVECTOR(FILE* f, VECTOR* p) {
  float v[4];
  if (!ReadFloats(f, v, 4)) return false;
  p->x = v[0];
  p->y = v[1];
  p->z = v[2];
  p->w = v[3];
  return true;
}
bool ReadCOLORF(FILE* f, COLORF* c) {
  float v[4];
  if (!ReadFloats(f, v, 4)) return false;
  c->r = v[0];
  c->g = v[1];
  c->b = v[2];
  c->a = v[3];
  return true;
}
bool ReadCOLORB(FILE* f, COLORB* c) {
  unsigned char b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  c->r = b[0];
  c->g = b[1];
  c->b = b[2];
  c->a = b[3];
  return true;
}

bool SameTextIgnoringCase(const char* a, const char* b) {
  for (;; a++, b++) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
    if (!x) return true;
  }
}

// Truncates toward zero; NaN gives 0 and values beyond the 32-bit range saturate.
long CameraValue(float v) {
  if (v != v) return 0;  // NaN; not std::isnan, which an unoptimised build would export
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<long>(static_cast<int32_t>(v));
}

bool FileOpens(const char* name) {
  FILE* f = SysOpenFile(name, SYS_OPEN_ANY_CASE);
  if (!f) return false;
  std::fclose(f);
  return true;
}

// The scene being read. The stream is closed and reopened around a path's data; whatever is open
// is closed when the reader goes.
struct Reader {
  FILE* f = nullptr;
  char* path = nullptr;  // the scene's name, resolved before the merge changes directory
  int tag = 0;
  float version = 1.0f;
  // Every reopening reads through this buffer. Left to itself, stdio would take the file's
  // status and allocate a buffer at each reopening's first read: two reopenings per path record.
  char buffer[4096];

  FILE* Open() {
    f = SysOpenFile(path, SYS_OPEN_EXACT);
    if (f) std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
    return f;
  }
  void Close() {
    if (f) std::fclose(f);
    f = nullptr;
  }
  Reader() { OpenSceneLines(); }
  ~Reader() {
    Close();
    std::free(path);
    CloseSceneLines();
  }
};

// One record: header, body, and the script block of what it created. False stops the merge.
bool ReadRecord(Reader& r) {
  FILE* f = r.f;
  int32_t kind = 0, flags = 0;
  char name[LONG_FIELD];
  PT3DF position;
  PT3D triple;
  COLORF colour;
  uint32_t head[2] = {0, 0};  // the kind, and from 1.1 on the flags
  if (!ReadWords(f, head, r.tag >= V11 ? 2 : 1)) return false;
  kind = static_cast<int32_t>(head[0]);
  if (r.tag >= V11) flags = static_cast<int32_t>(head[1]);
  if (!ReadStringField(f, name, sizeof name) || !ReadPT3DF(f, &position)) return false;
  if (r.tag >= V11 && !ReadCOLORF(f, &colour)) return false;

  OBJECT* thing = nullptr;  // what the record created
  bool setColour = true;    // a light keeps its own colour
  switch (kind) {
    case 8:
    case 4097: {
      char file[LONG_FIELD];
      if (!ReadPT3D(f, &triple) || !ReadStringField(f, file, sizeof file)) return false;
      thing = World->AddObject(kind, name, file, const_cast<char*>(""), 1000);
      if (!thing) return false;
      thing->SetTriple(triple.x, triple.y, triple.z);
      for (int32_t p = 0; p < thing->PartCount; p++)
        for (int32_t e = 0; e < thing->Parts[p].ElementCount; e++) thing->Parts[p].Elements[e].ElementFlags |= 0x10;
      thing->SetPosition(position);
      break;
    }
    case 16: {
      if (!ReadPT3D(f, &triple)) return false;
      thing = World->AddObject(16, name, const_cast<char*>(""), const_cast<char*>(""), 1000);
      if (!thing) return false;
      thing->SetPosition(position);
      thing->SetTriple(triple.x, triple.y, triple.z);
      break;
    }
    case 256:
    case 257:
    case 258:
    case 261: {
      LIGHT* light = World->AddLight(kind, name);
      if (!light) return false;
      thing = light;
      setColour = false;
      light->SetPosition(position);
      VECTOR direction;
      float values[4];  // level, parameter and the two cone angles
      if (!ReadVECTOR(f, &direction)) return false;
      light->SetDirection(direction.x, direction.y, direction.z);
      if (!ReadFloats(f, values, 4)) return false;
      float level = values[0], param = values[1], cone1 = values[2], cone2 = values[3];
      light->LightParam = param;
      light->ConeAngle1 = cone1;
      light->ConeAngle2 = cone2;
      light->SetConeAngle(light->ConeAngle1, light->ConeAngle2);
      if (r.tag == V10 && !ReadCOLORF(f, &colour)) return false;
      light->SetColor(level, colour.r, colour.g, colour.b, colour.a);
      break;
    }
    case 512: {
      VECTOR eye;
      eye = position;
      float value1, value2;
      if (!ReadPT3D(f, &triple) || !ReadF32(f, &value1) || !ReadF32(f, &value2)) return false;
      CAMERA* camera = World->AddCamera(name, &eye, &triple, CameraValue(value1), CameraValue(value2));
      if (!camera) return false;
      World->Camera = camera;
      thing = camera;
      break;
    }
    case 2048: {
      if (r.tag < V13) return true;
      if (!ReadPT3D(f, &triple)) return false;
      long index = World->AddPath(1, Node_t(1), name);
      if (index < 0 || index >= World->PathCount || !World->Paths[index]) return false;
      PATH* path = World->Paths[index];
      long here = std::ftell(f);
      if (here < 0) return false;
      long long offset = here;
      r.Close();
      path->Load(r.path, &offset);  // a path it cannot read is left without nodes
      f = r.Open();
      if (!f || offset > LONG_MAX || std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) return false;
      path->SetTriple(triple.x, triple.y, triple.z);
      path->SetPositionXYZ(position.x, position.y, position.z);
      // A path takes neither flags nor colour, only its script block.
      LoadScriptBlock(path, f, r.version);
      return !std::ferror(f) && !std::feof(f);
    }
    case 4096:
    case 4098: {
      char file[LONG_FIELD];
      if (!ReadPT3D(f, &triple) || !ReadStringField(f, file, sizeof file)) return false;
      ACTOR* actor = World->AddActor(name, file, 1000);
      if (!actor) return false;
      thing = actor;
      actor->SetTriple(triple.x, triple.y, triple.z);
      actor->SetPosition(position);
      // Each name takes at least one byte and a short read stops, so the count cannot run past
      // the file.
      int32_t count;
      if (!ReadI32(f, &count)) return false;
      for (int32_t i = 0; i < count; i++) {
        char animation[LONG_FIELD];
        if (!ReadStringField(f, animation, sizeof animation)) return false;
        actor->AddAnimationToList(&actor->Animations, animation);
      }
      break;
    }
    default:
      return true;  // nothing made, and no script block follows
  }

  thing->Flags = flags;
  if (setColour) thing->Color = colour;
  // The block reader reports only an empty block, which is no error; a block cut short by the
  // end of the file shows in the stream.
  LoadScript(thing, f, r.version);
  return !std::ferror(f) && !std::feof(f);
}

}  // namespace

unsigned long ClearScene() {
  if (!World) {
    static char name[] = "The World";
    World = new (std::nothrow) WORLD(name);
    return 0;
  }
  // Every line of every object and path gets its phase-2 call before the world is emptied.
  // The next one's texts are asked for before each ends (PrefetchScriptTexts); it is found
  // afresh each time, as a line's end may change the world.
  for (OBJECT* o = World->FirstObject; o; o = o->Next) {
    PrefetchScriptTexts(o->Next);
    EndScriptTable(o);
  }
  for (int32_t i = 0; i < World->PathCount; i++) {
    if (i + 1 < World->PathCount) PrefetchScriptTexts(World->Paths[i + 1]);
    EndScriptTable(World->Paths[i]);
  }
  World->FreeAll();
  return 0;
}

unsigned long MergeScene(char* file) {
  if (!World || !file) return 13;
  Reader r;
  // Resolved now: a path record reopens the scene after the current directory has changed.
  r.path = SysAbsolutePath(file);
  if (!r.path || !r.Open()) return 13;

  char tag[SHORT_FIELD];
  if (!ReadStringField(r.f, tag, sizeof tag)) return 13;
  r.tag = -1;
  for (int i = 0; i < 5; i++)
    if (SameTextIgnoringCase(tag, kTags[i])) r.tag = i;
  if (r.tag < 0) return 13;
  r.version = kVersions[r.tag];

  bool ok = true;
  int32_t count = 0;
  ok = ReadI32(r.f, &count);
  for (int32_t i = 0; ok && i < count; i++) {
    char name[SHORT_FIELD], sprites[SHORT_FIELD];
    ok = ReadStringField(r.f, name, sizeof name) && ReadStringField(r.f, sprites, sizeof sprites);
    if (!ok) break;
    // The attempt only picks the directory the engine opens the list in. A null directory, or
    // one that is not there, leaves the current one.
    SysChangeDirectory(PolicesDir);
    if (!FileOpens(sprites)) SysChangeDirectory(SpritesDir);
    World->AddSpriteList(1, name, sprites);
  }

  COLORF colour;
  ok = ok && ReadCOLORF(r.f, &colour);
  if (ok) Ambient = colour;
  if (ok && r.tag == V14) {
    COLORB background;
    ok = ReadCOLORF(r.f, &colour);
    if (ok) AmbientMobile = colour;
    ok = ok && ReadCOLORB(r.f, &background);
    if (ok) World->SetBackgroundColor(background);
  } else if (ok) {
    AmbientMobile = 0.0f;
  }

  ok = ok && ReadI32(r.f, &count);
  if (ok) SysChangeDirectory(DataDir);
  // Every record takes bytes and a short read stops, so the count cannot run past the file.
  for (int32_t i = 0; ok && i < count; i++) ok = ReadRecord(r);

  r.Close();
  if (!ok) return 13;  // what was made so far stays in the world
  World->SwitchOnPrecalculatedLights();
  return 0;
}

unsigned long LoadScene(char* file) {
  ClearScene();
  return MergeScene(file);
}

unsigned long SaveScene(char*) { return 13; }
