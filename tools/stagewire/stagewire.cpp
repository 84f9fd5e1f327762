// stagewire: loads a scene the way a host does and shows the world it made, or runs it.
//   stagewire show SCENE [--plugins DIR] [--data DIR] [--sprites DIR] [--polices DIR] [--json]
//   stagewire run  SCENE --frames N [the same options]
// DIR defaults to the scene's directory. `run` runs N engine frames, prints what the scripts
// changed, then clears the scene (every line ends) and frees the plug-ins.
#include <platform/engine.h>
#include <stagewire/dlr_plugin.h>
#include <stagewire/plugins.h>
#include <stagewire/scenes.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Library {
  std::string name;
  DLRFunction_t* functions;
  long count;
};
std::vector<Library> libraries;

// One shown value: numbers, or a text.
struct Field {
  std::string key;
  std::vector<double> numbers;
  std::string text;
  bool isText = false;
  bool hex = false;  // a flags word, shown in hexadecimal as text
};

struct Thing {
  std::string what, name;
  std::vector<Field> fields;
};

Field Num(const std::string& key, std::initializer_list<double> v) { return Field{key, v, "", false}; }
Field Text(const std::string& key, const std::string& t) { return Field{key, {}, t, true}; }

std::string Number(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

std::string ValueText(const Field& f) {
  if (f.isText) return f.text;
  if (f.hex && f.numbers.size() == 1) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", static_cast<unsigned>(f.numbers[0]));
    return b;
  }
  std::string out;
  for (double v : f.numbers) {
    if (!out.empty()) out += ' ';
    out += Number(v);
  }
  return out;
}

// The library a line's function came from: the one holding a record of that name and routine.
std::string LibraryOf(const DLRFunction_t& f) {
  for (const Library& l : libraries)
    for (long i = 0; i < l.count; i++)
      if (l.functions[i].Callback == f.Callback && l.functions[i].Name.Text && f.Name.Text &&
          std::strcmp(l.functions[i].Name.Text, f.Name.Text) == 0)
        return l.name;
  return "?";
}

// A parameter's value by its type code. 4-byte codes print as integers except code 6, which the
// example plug-ins use for reals.
Field Param(const DLRFunction_t& f, int i) {
  std::string key = f.ParamNames[i].Text ? f.ParamNames[i].Text : "#" + std::to_string(i);
  const void* v = f.Values[i];
  if (!v) return Text(key, "-");
  const float* fl = static_cast<const float*>(v);
  const int32_t* in = static_cast<const int32_t*>(v);
  const uint8_t* by = static_cast<const uint8_t*>(v);
  switch (f.ParamTypes[i]) {
    case 0: case 1: case 7: return Num(key, {double(by[0])});
    case 2: case 3: case 4: case 5: case 19: return Num(key, {double(in[0])});
    case 6: return Num(key, {fl[0]});
    case 8: return Num(key, {double(in[0]), double(in[1])});
    case 9: return Num(key, {fl[0], fl[1]});
    case 10: return Num(key, {double(in[0]), double(in[1]), double(in[2])});
    case 11: return Num(key, {fl[0], fl[1], fl[2]});
    case 12: case 13: return Num(key, {fl[0], fl[1], fl[2], fl[3]});
    case 14: return Num(key, {double(by[0]), double(by[1]), double(by[2]), double(by[3])});
    case 20: return Num(key, {fl[0], fl[1], fl[2], fl[3], fl[4], fl[5]});
    case 22: {
      const KQString* s = static_cast<const KQString*>(v);
      return Text(key, s->Text ? s->Text : "");
    }
    default: return Text(key, "-");
  }
}

void AddLines(const BASEOBJECT* o, Thing& t) {
  if (!o->ScriptTable) return;
  for (int32_t i = 0; i < o->ScriptTable->LineCount && i < 16; i++) {
    const ScriptLine_t& line = o->ScriptTable->Lines[i];
    std::string prefix = "line " + std::to_string(i + 1);
    if (line.LineKind != 0 || !line.Target) {
      t.fields.push_back(Text(prefix, "instruction"));
      continue;
    }
    const DLRFunction_t& f = *static_cast<const DLRFunction_t*>(line.Target);
    t.fields.push_back(Text(prefix, LibraryOf(f) + "." + (f.Name.Text ? f.Name.Text : "")));
    for (int p = 0; p < f.ParamCount && p < 32; p++) {
      Field field = Param(f, p);
      field.key = prefix + " " + field.key;
      t.fields.push_back(field);
    }
  }
}

// A path carries only what every BASEOBJECT has, its nodes and its script lines.
Thing DescribePath(const PATH* p) {
  Thing t{"path", p->Name, {}};
  t.fields.push_back(Num("position", {p->Position.x, p->Position.y, p->Position.z}));
  t.fields.push_back(Num("triple", {double(p->Triple.x), double(p->Triple.y), double(p->Triple.z)}));
  Field nodes = Num("nodes", {});
  for (int32_t i = 0; i < p->NodeCount; i++)
    nodes.numbers.insert(nodes.numbers.end(), {p->Nodes[i].x, p->Nodes[i].y, p->Nodes[i].z});
  t.fields.push_back(nodes);
  AddLines(p, t);
  return t;
}

Thing Describe(const OBJECT* o) {
  static const char* const kinds[] = {"object", "light", "camera", "actor"};
  Thing t{o->Type >= 0 && o->Type <= 3 ? kinds[o->Type] : "object", o->Name, {}};
  if (o->Type == ENGINE_OBJECT || o->Type == ENGINE_LIGHT) t.fields.push_back(Num("kind", {double(o->Kind)}));
  if (o->File[0]) t.fields.push_back(Text("file", o->File));
  t.fields.push_back(Num("position", {o->Position.x, o->Position.y, o->Position.z}));
  t.fields.push_back(Num("triple", {double(o->Triple.x), double(o->Triple.y), double(o->Triple.z)}));
  t.fields.push_back(Num("flags", {double(static_cast<uint32_t>(o->Flags))}));
  t.fields.back().hex = true;
  t.fields.push_back(Num("colour", {o->Color.r, o->Color.g, o->Color.b, o->Color.a}));
  if (o->PartCount > 0) {
    double elements = 0;
    for (int32_t i = 0; i < o->PartCount; i++) elements += o->Parts[i].ElementCount;
    t.fields.push_back(Num("parts", {double(o->PartCount), elements}));
  }
  if (o->Type == ENGINE_LIGHT) {
    const LIGHT* l = static_cast<const LIGHT*>(o);
    t.fields.push_back(Num("direction", {l->Direction.x, l->Direction.y, l->Direction.z}));
    t.fields.push_back(Num("level", {l->Level}));
    t.fields.push_back(Num("param", {l->LightParam}));
    t.fields.push_back(Num("cone", {l->ConeAngle1, l->ConeAngle2}));
    t.fields.push_back(Num("light colour", {l->LightColor.r, l->LightColor.g, l->LightColor.b, l->LightColor.a}));
  } else if (o->Type == ENGINE_CAMERA) {
    const CAMERA* c = static_cast<const CAMERA*>(o);
    t.fields.push_back(Num("eye", {c->Eye.x, c->Eye.y, c->Eye.z}));
    t.fields.push_back(Num("target", {double(c->Target.x), double(c->Target.y), double(c->Target.z)}));
    t.fields.push_back(Num("values", {double(c->Value1), double(c->Value2)}));
    if (World->Camera == c) t.fields.push_back(Text("role", "the world's camera"));
  } else if (o->Type == ENGINE_ACTOR) {
    std::string names;
    for (const ANIMATIONLIST* a = static_cast<const ACTOR*>(o)->Animations; a; a = a->Next)
      names += (names.empty() ? "" : ", ") + std::string(a->Animation ? a->Animation->Name : "");
    t.fields.push_back(Text("animations", names));
  }
  AddLines(o, t);
  return t;
}

std::vector<Thing> Snapshot() {
  std::vector<Thing> out;
  for (const OBJECT* o = World->FirstObject; o; o = o->Next) out.push_back(Describe(o));
  for (int32_t i = 0; i < World->PathCount; i++) out.push_back(DescribePath(World->Paths[i]));
  return out;
}

std::string Json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

// JSON has no NaN or infinity: those print as null.
std::string JsonNumber(double v) { return std::isfinite(v) ? Number(v) : "null"; }

std::string JsonValue(const Field& f) {
  if (f.isText) return Json(f.text);
  if (f.numbers.size() == 1) return JsonNumber(f.numbers[0]);
  std::string out = "[";
  for (size_t i = 0; i < f.numbers.size(); i++) out += (i ? ", " : "") + JsonNumber(f.numbers[i]);
  return out + "]";
}

void PrintText(const std::string& scene, const std::string& tag, const std::vector<Thing>& things) {
  std::printf("scene %s (%s)\n", scene.c_str(), tag.c_str());
  std::printf("world \"%s\"\n", World->Name);
  std::printf("  ambient %g %g %g %g\n", Ambient.r, Ambient.g, Ambient.b, Ambient.a);
  std::printf("  mobile ambient %g %g %g %g\n", AmbientMobile.r, AmbientMobile.g, AmbientMobile.b, AmbientMobile.a);
  std::printf("  background %d %d %d %d\n", World->Background.r, World->Background.g, World->Background.b,
              World->Background.a);
  std::printf("  precalculated lights %s\n", World->PrecalculatedLights ? "on" : "off");
  for (const SPRITELIST* s = World->SpriteLists; s; s = s->Next)
    std::printf("  sprite list \"%s\" %s (opened in %s)\n", s->Name, s->File, s->Directory ? s->Directory : "?");
  for (const Thing& t : things) {
    std::printf("  %s \"%s\"\n", t.what.c_str(), t.name.c_str());
    // The thing's own fields in rows of about 90 characters, then a row per script line.
    std::string row;
    size_t i = 0;
    for (; i < t.fields.size() && t.fields[i].key.compare(0, 5, "line ") != 0; i++) {
      std::string item = t.fields[i].key + " " + ValueText(t.fields[i]);
      if (!row.empty() && row.size() + 2 + item.size() > 90) {
        std::printf("    %s\n", row.c_str());
        row.clear();
      }
      row += (row.empty() ? "" : "  ") + item;
    }
    if (!row.empty()) std::printf("    %s\n", row.c_str());
    bool open = false;
    for (; i < t.fields.size(); i++) {
      const Field& f = t.fields[i];
      size_t space = f.key.find(' ', 5);
      if (space == std::string::npos) {
        std::printf("%s    %s %s ", open ? "\n" : "", f.key.c_str(), f.text.c_str());
        open = true;
      } else if (f.isText) {
        std::printf(" %s=\"%s\"", f.key.c_str() + space + 1, f.text.c_str());
      } else {
        const char* fmt = f.numbers.size() == 1 ? " %s=%s" : " %s=(%s)";
        std::printf(fmt, f.key.c_str() + space + 1, ValueText(f).c_str());
      }
    }
    if (open) std::printf("\n");
  }
}

void PrintJson(const std::string& scene, const std::string& tag, const std::vector<Thing>& things) {
  std::printf("{\n  \"scene\": %s,\n  \"tag\": %s,\n  \"world\": %s,\n", Json(scene).c_str(), Json(tag).c_str(),
              Json(World->Name).c_str());
  std::printf("  \"ambient\": %s,\n", JsonValue(Num("", {Ambient.r, Ambient.g, Ambient.b, Ambient.a})).c_str());
  std::printf("  \"mobile ambient\": %s,\n",
              JsonValue(Num("", {AmbientMobile.r, AmbientMobile.g, AmbientMobile.b, AmbientMobile.a})).c_str());
  std::printf("  \"background\": [%d, %d, %d, %d],\n", World->Background.r, World->Background.g, World->Background.b,
              World->Background.a);
  std::printf("  \"precalculated lights\": %s,\n  \"sprite lists\": [", World->PrecalculatedLights ? "true" : "false");
  for (const SPRITELIST* s = World->SpriteLists; s; s = s->Next)
    std::printf("%s\n    {\"name\": %s, \"file\": %s, \"directory\": %s}", s == World->SpriteLists ? "" : ",",
                Json(s->Name).c_str(), Json(s->File).c_str(), Json(s->Directory ? s->Directory : "").c_str());
  std::printf("\n  ],\n  \"things\": [");
  for (size_t i = 0; i < things.size(); i++) {
    std::printf("%s\n    {\"is\": %s, \"name\": %s", i ? "," : "", Json(things[i].what).c_str(),
                Json(things[i].name).c_str());
    const std::vector<Field>& fields = things[i].fields;
    size_t j = 0;
    for (; j < fields.size() && fields[j].key.compare(0, 5, "line ") != 0; j++)
      std::printf(", %s: %s", Json(fields[j].key).c_str(), JsonValue(fields[j]).c_str());
    std::printf(", \"lines\": [");
    bool first = true;
    for (; j < fields.size(); j++) {
      size_t space = fields[j].key.find(' ', 5);
      if (space == std::string::npos) {
        std::printf("%s{\"function\": %s, \"values\": {", first ? "" : "}}, ", Json(fields[j].text).c_str());
        first = false;
        if (j + 1 < fields.size() && fields[j + 1].key.find(' ', 5) != std::string::npos) continue;
      } else {
        std::printf("%s: %s", Json(fields[j].key.substr(space + 1)).c_str(), JsonValue(fields[j]).c_str());
        if (j + 1 < fields.size() && fields[j + 1].key.find(' ', 5) != std::string::npos) std::printf(", ");
      }
    }
    std::printf("%s]}", first ? "" : "}}");
  }
  std::printf("\n  ]\n}\n");
}

void PrintChanges(const std::vector<Thing>& before, const std::vector<Thing>& after) {
  int changes = 0;
  for (size_t i = 0; i < before.size() && i < after.size(); i++)
    for (size_t j = 0; j < before[i].fields.size() && j < after[i].fields.size(); j++) {
      const Field& a = before[i].fields[j];
      const Field& b = after[i].fields[j];
      if (a.key == b.key && ValueText(a) != ValueText(b)) {
        std::printf("  %s \"%s\" %s: %s -> %s\n", before[i].what.c_str(), before[i].name.c_str(), a.key.c_str(),
                    ValueText(a).c_str(), ValueText(b).c_str());
        changes++;
      }
    }
  if (!changes) std::printf("  nothing\n");
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The scene's version tag as the file holds it (at most 63 characters), or "" when it is not one.
std::string ReadTag(FILE* f) {
  std::string tag;
  int c;
  while ((c = std::fgetc(f)) != EOF && c != 0 && tag.size() < 64) tag.push_back(static_cast<char>(c));
  for (const char* known : {"vorl_SCN_01.00", "vorl_SCN_01.10", "vorl_SCN_01.20", "vorl_SCN_01.30", "vorl_SCN_01.40"})
    if (c == 0 && SameIgnoringCase(tag, known)) return tag;
  return "";
}

int Fail(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "stagewire: %s: %s\n", what.c_str(), why.c_str());
  return 1;
}

const char* LoadFailure(unsigned long code) {
  switch (code) {
    case 14: return "the plug-in table is full";
    case 15: return "the library exports no GetFunctionList";
    default: return "the library does not load";
  }
}

// Loads every "*.DLR" (any case) in dir, in name order, keeping each library's records.
int LoadPlugins(const fs::path& dir) {
  std::error_code ec;
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    std::string n = e.path().filename().string();
    if (n.size() > 4 && SameIgnoringCase(n.substr(n.size() - 4), ".DLR")) names.push_back(n);
  }
  if (ec) return Fail(dir.string(), "cannot list the plug-in directory");
  std::sort(names.begin(), names.end());
  fs::path back = fs::current_path(ec);
  fs::current_path(dir, ec);  // entered by bare name, the way scene blocks name them
  for (const std::string& n : names) {
    DLRFunction_t* functions = nullptr;
    long count = 0;
    unsigned long rc = LoadDLR(n.c_str(), &functions, &count);
    if (rc != 0) {
      fs::current_path(back, ec);
      return Fail((dir / n).string(), LoadFailure(rc));
    }
    libraries.push_back({n.substr(0, n.size() - 4), functions, count});
  }
  fs::current_path(back, ec);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: stagewire show SCENE [--plugins DIR] [--data DIR] [--sprites DIR] [--polices DIR] [--json]\n"
               "       stagewire run SCENE --frames N [--plugins DIR] [--data DIR] [--sprites DIR] [--polices DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string command = argv[1], scene = argv[2];
  if (command != "show" && command != "run") return Usage();
  std::string plugins, data, sprites, polices;
  bool json = false;
  long frames = -1;
  for (int i = 3; i < argc; i++) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == "--json") json = true;
    else if (a == "--plugins" && hasValue) plugins = argv[++i];
    else if (a == "--data" && hasValue) data = argv[++i];
    else if (a == "--sprites" && hasValue) sprites = argv[++i];
    else if (a == "--polices" && hasValue) polices = argv[++i];
    else if (a == "--frames" && hasValue) {
      char* end = nullptr;
      frames = std::strtol(argv[++i], &end, 10);
      if (!end || *end || frames < 0 || frames > 1000000) return Fail(argv[i], "--frames takes 0 to 1000000");
    } else return Usage();
  }
  if (command == "run" && frames < 0) return Usage();

  FILE* f = std::fopen(scene.c_str(), "rb");
  if (!f) return Fail(scene, "cannot open the scene");
  std::string tag = ReadTag(f);
  std::fclose(f);
  if (tag.empty()) return Fail(scene, "not a scene: unknown version tag");

  std::error_code ec;
  fs::path sceneDir = fs::absolute(scene, ec).parent_path();
  auto dirOr = [&](const std::string& d) { return d.empty() ? sceneDir.string() : fs::absolute(d, ec).string(); };
  std::string dataDir = dirOr(data), spritesDir = dirOr(sprites), policesDir = dirOr(polices);
  DataDir = dataDir.data();
  SpritesDir = spritesDir.data();
  PolicesDir = policesDir.data();
  if (int rc = LoadPlugins(plugins.empty() ? sceneDir : fs::path(plugins))) {
    FreeAllDLR();
    return rc;
  }

  fs::path start = fs::current_path(ec);
  std::string scenePath = scene;
  if (LoadScene(scenePath.data()) != 0) {
    ClearScene();
    FreeAllDLR();
    return Fail(scene, "the scene stops early or names a file that does not open");
  }
  fs::current_path(start, ec);  // the merge leaves the data directory current

  std::vector<Thing> before = Snapshot();
  if (command == "show") {
    if (json)
      PrintJson(scene, tag, before);
    else
      PrintText(scene, tag, before);
  } else {
    std::printf("running %ld frames\n", frames);
    std::fflush(stdout);
    for (long i = 0; i < frames; i++) World->RunFrame();
    std::printf("after %u frames the scripts changed:\n", World->FrameCount);
    PrintChanges(before, Snapshot());
    std::printf("clearing the scene\n");
    std::fflush(stdout);
  }
  ClearScene();
  FreeAllDLR();
  if (command == "run") std::printf("plug-ins freed\n");
  delete World;
  World = nullptr;
  return 0;
}
