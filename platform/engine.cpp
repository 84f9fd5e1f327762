#include <platform/engine.h>

#include <cstdlib>
#include <cstring>

WORLD* World = nullptr;
char* DataDir = nullptr;
char* SpritesDir = nullptr;
char* PolicesDir = nullptr;
COLORF Ambient;
COLORF AmbientMobile;

BASEOBJECT::BASEOBJECT() : Flags(0), ScriptTable(nullptr), Brain(nullptr), Brain2(nullptr), Name{} {}
BASEOBJECT::~BASEOBJECT() {}

void BASEOBJECT::SetPositionXYZ(float x, float y, float z) {
  Position.x = x;
  Position.y = y;
  Position.z = z;
}

void BASEOBJECT::SetTriple(long a, long b, long c) {
  Triple.x = static_cast<int32_t>(a);
  Triple.y = static_cast<int32_t>(b);
  Triple.z = static_cast<int32_t>(c);
}

OBJECT::OBJECT() : Next(nullptr), PartCount(0), Parts(nullptr), Kind(0), File{} {}

OBJECT::~OBJECT() {
  for (int32_t i = 0; i < PartCount; i++) std::free(Parts[i].Elements);
  std::free(Parts);
}

void OBJECT::SetPosition(PT3DF position) { SetPositionXYZ(position.x, position.y, position.z); }
