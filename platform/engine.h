// Stand-in for the 3D engine: a world of objects, lights, cameras, paths and actors that keeps
// what it is given, so tests and tools can show it. Only what the scene and script code uses.
#pragma once
#include <platform/export.h>
#include <platform/value_types.h>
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

class ENGINE_API BASEOBJECT {
 public:
  int32_t Flags;
  ScriptTable_t* ScriptTable;  // null while the object has no script lines
  BrainFunc Brain;             // called by the engine each frame (see WORLD::RunFrame)
  BrainFunc Brain2;
  char Name[128];
  PT3DF Position;
  PT3D Triple;

  BASEOBJECT();
  virtual ~BASEOBJECT();
  virtual void SetPositionXYZ(float x, float y, float z);
  virtual void SetTriple(long a, long b, long c);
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
  int32_t Kind;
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
  ANIMATION* AddAnimationToList(ANIMATIONLIST** list, char* name);
};

class ENGINE_API PATH : public BASEOBJECT {
 public:
  int32_t NodeCount;
  PT3DF* Nodes;
  int32_t Kind;

  PATH();
  ~PATH() override;
  // Reads an int32 node count and that many PT3DF nodes from `file` at byte *offset and leaves
  // *offset just past them; false when the file does not open or is short.
  bool Load(char* file, long long* offset);
};

class ENGINE_API SPRITELIST {
 public:
  char Name[128];
  char File[128];
  char Directory[1024];  // the current directory when the list was opened
  SPRITELIST* Next;
  SPRITELIST();
};

class ENGINE_API WORLD {
 public:
  char Name[128];
  OBJECT* FirstObject;  // objects, lights, cameras and actors, in creation order
  CAMERA* Camera;
  PATH** Paths;
  int32_t PathCount;
  SPRITELIST* SpriteLists;
  COLORB Background;
  bool PrecalculatedLights;

  WORLD(char* name);
  ~WORLD();
  void FreeAll();
  SPRITELIST* AddSpriteList(long kind, char* name, char* file);
  LIGHT* AddLight(long kind, char* name);
  OBJECT* AddObject(long kind, char* name, char* file, char* extra, unsigned short size);
  CAMERA* AddCamera(char* name, VECTOR* eye, PT3D* target, long value1, long value2);
  long AddPath(long kind, Node_t node, char* name);
  ACTOR* AddActor(char* name, char* file, unsigned short size);
  void SetBackgroundColor(COLORB color);
  void SwitchOnPrecalculatedLights();
};

extern ENGINE_API WORLD* World;
extern ENGINE_API char* DataDir;
extern ENGINE_API char* SpritesDir;
extern ENGINE_API char* PolicesDir;
extern ENGINE_API COLORF Ambient;
extern ENGINE_API COLORF AmbientMobile;
