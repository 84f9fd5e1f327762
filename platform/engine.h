// Stand-in for the 3D engine: a world of objects, lights, cameras, paths and actors that keeps
// what it is given, so tests and tools can show it. Only what the scene and script code uses,
// plus RunFrame, the engine's frame step that calls the script callbacks.
#pragma once
#include <platform/export.h>
#include <platform/value_types.h>
#include <cstddef>
#include <cstdint>

struct ScriptTable_t;  // the script code's per-object table of lines
class BASEOBJECT;
class OBJECT;
class CAMERA;
class PATH;

typedef void (*BrainFunc)(BASEOBJECT* object);

// An instruction script line's payload: two words the engine interprets.
struct INSTRUCTION {
  uint32_t Word1;
  uint32_t Word2;
};

// A path node kind, as passed to WORLD::AddPath.
struct Node_t {
  int32_t Kind;
  Node_t(long kind = 0) : Kind(static_cast<int32_t>(kind)) {}
};

// What a BASEOBJECT is, so that a walker of the chain can tell the kinds apart.
enum : int32_t { ENGINE_OBJECT = 0, ENGINE_LIGHT = 1, ENGINE_CAMERA = 2, ENGINE_ACTOR = 3, ENGINE_PATH = 4 };

class ENGINE_API BASEOBJECT {
 public:
  int32_t Flags;
  ScriptTable_t* ScriptTable;  // null while the object has no script lines
  BrainFunc Brain;             // script callbacks, called by WORLD::RunFrame
  BrainFunc Brain2;
  int32_t Type;   // ENGINE_OBJECT .. ENGINE_PATH
  char Name[128];
  PT3DF Position;
  PT3D Triple;

  BASEOBJECT();
  virtual ~BASEOBJECT();
  virtual void SetPositionXYZ(float x, float y, float z);
  virtual void SetTriple(long a, long b, long c);
  BASEOBJECT(const BASEOBJECT&) = delete;
  BASEOBJECT& operator=(const BASEOBJECT&) = delete;
};

struct ELEMENT {
  uint8_t ElementFlags;
};

struct PART {
  int32_t ElementCount;
  ELEMENT* Elements;
};

class ENGINE_API OBJECT : public BASEOBJECT {
 public:
  OBJECT* Next;  // next in the world's chain
  COLORF Color;
  int32_t PartCount;
  PART* Parts;
  int32_t Kind;   // the kind given to AddObject or AddLight
  char File[128];

  OBJECT();
  ~OBJECT() override;
  void SetPosition(PT3DF position);
};

class ENGINE_API LIGHT : public OBJECT {
 public:
  float LightParam;
  float ConeAngle1;
  float ConeAngle2;
  VECTOR Direction;
  float Level;
  COLORF LightColor;

  LIGHT();
  ~LIGHT() override;
  void SetDirection(float x, float y, float z);
  void SetConeAngle(float angle1, float angle2);
  void SetColor(float level, float c1, float c2, float c3, float c4);
};

class ENGINE_API CAMERA : public OBJECT {
 public:
  VECTOR Eye;
  PT3D Target;
  int32_t Value1;
  int32_t Value2;

  CAMERA();
  ~CAMERA() override;
};

class ENGINE_API ANIMATION {
 public:
  char Name[128];
  ANIMATION();
};

// A singly linked list of animations.
class ENGINE_API ANIMATIONLIST {
 public:
  ANIMATION* Animation;
  ANIMATIONLIST* Next;
  ANIMATIONLIST();
};

class ENGINE_API ACTOR : public OBJECT {
 public:
  ANIMATIONLIST* Animations;

  ACTOR();
  ~ACTOR() override;
  // Appends an animation of that name to the end of *list; null when out of memory.
  ANIMATION* AddAnimationToList(ANIMATIONLIST** list, char* name);

 private:
  ANIMATIONLIST* LastAnimation;  // tail of Animations, so appending stays linear
};

// A path is not in the object chain; the world keeps its paths in Paths.
class ENGINE_API PATH : public BASEOBJECT {
 public:
  int32_t Kind;  // the kind given to AddPath
  Node_t Node;
  int32_t NodeCount;
  PT3DF* Nodes;

  PATH();
  ~PATH() override;
  // Reads an int32 node count and that many PT3DF nodes from `file` at byte *offset and leaves
  // *offset just past them; false (nothing changed) when the file does not open or is short.
  bool Load(char* file, long long* offset);
};

class ENGINE_API SPRITELIST {
 public:
  int32_t Kind;
  char Name[128];
  char File[128];
  char* Directory;  // the current directory when the list was opened
  SPRITELIST* Next;
  SPRITELIST();
  ~SPRITELIST();
  SPRITELIST(const SPRITELIST&) = delete;
  SPRITELIST& operator=(const SPRITELIST&) = delete;
};

class ENGINE_API WORLD {
 public:
  char Name[128];
  OBJECT* FirstObject;  // objects, lights, cameras and actors, in creation order
  CAMERA* Camera;
  PATH** Paths;
  int32_t PathCount;
  SPRITELIST* SpriteLists;  // in creation order
  COLORB Background;
  bool PrecalculatedLights;
  uint32_t FrameCount;  // frames run since the world was made

  WORLD(char* name);
  ~WORLD();
  WORLD(const WORLD&) = delete;
  WORLD& operator=(const WORLD&) = delete;
  // Destroys every object, path and sprite list; the world stays usable.
  void FreeAll();
  // Null when `file` does not open relative to the current directory.
  SPRITELIST* AddSpriteList(long kind, char* name, char* file);
  LIGHT* AddLight(long kind, char* name);
  // Kinds 8 and 4097 read `file` (see the README for its layout); null when it does not open or
  // is short. Other kinds make an object without parts.
  OBJECT* AddObject(long kind, char* name, char* file, char* extra, unsigned short size);
  CAMERA* AddCamera(char* name, VECTOR* eye, PT3D* target, long value1, long value2);
  // Index of the new path in Paths, or -1 when out of memory.
  long AddPath(long kind, Node_t node, char* name);
  // Null when `file` does not open relative to the current directory.
  ACTOR* AddActor(char* name, char* file, unsigned short size);
  void SetBackgroundColor(COLORB color);
  void SwitchOnPrecalculatedLights();
  // One frame: for every object of the chain, then every path, calls Brain, then Brain2 unless
  // it is the same function as Brain, so one script never runs twice in a frame.
  void RunFrame();

 private:
  OBJECT* LastObject;  // tail of the chain, so adding stays constant-time
  int32_t PathCapacity;
  void Link(OBJECT* object);
};

// When set, called as each thing is created ("Add") and at the start of every operation that
// places or sets it up ("SetPosition", "SetTriple", ...), so tests and tools can see the order
// in which a loader builds the world. Null by default.
typedef void (*EngineCallHook_t)(BASEOBJECT* object, const char* operation);
extern ENGINE_API EngineCallHook_t EngineCallHook;

// When set, hears every creating, placing and setting-up call with all of its arguments, as it
// is made: `call` is the call written out, e.g. AddObject(8, "quay", "quay.obj", "", 1000) or
// SetPosition(1, 2, 3) (floats with nine significant digits, texts quoted, pointed-to records by
// their fields). `object` is the thing acted on; null for the world's own calls, which are heard
// before they create anything, failures included. Null by default.
typedef void (*EngineCallArgsHook_t)(BASEOBJECT* object, const char* call);
extern ENGINE_API EngineCallArgsHook_t EngineCallArgsHook;

// When set, the stand-in asks these in place of the system whether a named file is still the
// one it read (as SysStampPath does) and for a path's bytes (as SysReadAt does), so that a
// measurement can run the engine without file work by answering from memory. Null by default.
struct SysFileStamp;
typedef bool (*EngineStampPathHook_t)(const char* path, SysFileStamp* stamp);
typedef long long (*EngineReadAtHook_t)(const char* path, int flags, long long offset, void* buffer, size_t count,
                                        long long* fileSize);
extern ENGINE_API EngineStampPathHook_t EngineStampPathHook;
extern ENGINE_API EngineReadAtHook_t EngineReadAtHook;

extern ENGINE_API WORLD* World;
extern ENGINE_API char* DataDir;
extern ENGINE_API char* SpritesDir;
extern ENGINE_API char* PolicesDir;
extern ENGINE_API COLORF Ambient;
extern ENGINE_API COLORF AmbientMobile;
