#include "world_state.h"

#include "fnv1a.h"

#include <platform/engine.h>
#include <stagewire/dlr_plugin.h>
#include <stagewire/script_lines.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

namespace shown {

Field Num(const std::string& key, std::initializer_list<double> v) { return Field{key, v, "", false}; }
Field Text(const std::string& key, const std::string& t) { return Field{key, {}, t, true}; }

// Whole values inside plus or minus 1e15 go through %lld, so 1000000 prints as "1000000" where %g
// would give "1e+06". Negative zero also takes this path and prints as "0".
std::string Number(double v, bool exact) {
  char b[64];
  if (v == static_cast<double>(static_cast<long long>(v)) && v > -1e15 && v < 1e15) {
    std::snprintf(b, sizeof b, "%lld", static_cast<long long>(v));
    return b;
  }
  if (!exact) {
    std::snprintf(b, sizeof b, "%g", v);
    return b;
  }
  // Narrowing to float first is what keeps the text short: a float 0.1 held as the double
  // 0.10000000149011612 prints as "0.1". to_chars writes no terminating null, so the string ends
  // at r.ptr.
  std::to_chars_result r = std::to_chars(b, b + sizeof b, static_cast<float>(v));
  return std::string(b, r.ptr);
}

std::string ValueText(const Field& f) {
  if (f.isText) return scene::Printable(f.text);
  if (f.hex && f.numbers.size() == 1) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", static_cast<unsigned>(f.numbers[0]));
    return b;
  }
  std::string s;
  for (double v : f.numbers) {
    if (!s.empty()) s += ' ';
    s += Number(v);
  }
  return s;
}

// A parameter's value by its type code. 4-byte codes show as integers except code 6, which the
// example plug-ins use for reals.
namespace {

// Values[i] points at the parameter's storage, and the type code decides how many bytes are read
// from it and as what. A wrong case would therefore read past a smaller value. An unnamed
// parameter is keyed by its index, such as "#2", and a null value or an unlisted code shows as
// "-".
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
  // At most 16 lines are read, whatever LineCount says.
  for (int32_t i = 0; i < o->ScriptTable->LineCount && i < 16; i++) {
    const ScriptLine_t& line = o->ScriptTable->Lines[i];
    ShownLine shown;
    // LineKind decides what Target is cast to, so it is tested before any cast. A line without a
    // target is also shown as an instruction, with both words left at 0.
    if (line.LineKind != 0 || !line.Target) {
      shown.instruction = true;
      if (line.LineKind == 1 && line.Target) {
        const INSTRUCTION* in = static_cast<const INSTRUCTION*>(line.Target);
        shown.words[0] = in->Word1;
        shown.words[1] = in->Word2;
      }
    } else {
      shown.state = line.State;
      const ScriptFunction_t& own = *static_cast<const ScriptFunction_t*>(line.Target);
      shown.library = own.Library;
      shown.function = own.Function.Name.Text ? own.Function.Name.Text : "";
      for (int p = 0; p < own.Function.ParamCount && p < 32; p++) shown.values.push_back(Param(own.Function, p));
    }
    t.lines.push_back(shown);
  }
}

Thing DescribePath(const PATH* p) {
  Thing t{"path", p->Name, {}, {}};
  t.fields.push_back(Num("position", {p->Position.x, p->Position.y, p->Position.z}));
  t.fields.push_back(Num("triple", {double(p->Triple.x), double(p->Triple.y), double(p->Triple.z)}));
  // The nodes are flattened to x, y, z in turn: two nodes give six numbers, and a path without
  // nodes gives an empty list.
  Field nodes = Num("nodes", {});
  for (int32_t i = 0; i < p->NodeCount; i++)
    nodes.numbers.insert(nodes.numbers.end(), {p->Nodes[i].x, p->Nodes[i].y, p->Nodes[i].z});
  t.fields.push_back(nodes);
  AddLines(p, t);
  return t;
}

Thing Describe(const OBJECT* o) {
  static const char* const kinds[] = {"object", "light", "camera", "actor"};
  // Type indexes the table directly, so the names must stay in the order of the values 0 to 3. The
  // range check gives any other type the name "object" instead of reading outside the table.
  Thing t{o->Type >= 0 && o->Type <= 3 ? kinds[o->Type] : "object", o->Name, {}, {}};
  if (o->Type == ENGINE_OBJECT || o->Type == ENGINE_LIGHT) t.fields.push_back(Num("kind", {double(o->Kind)}));
  if (o->File[0]) t.fields.push_back(Text("file", o->File));
  t.fields.push_back(Num("position", {o->Position.x, o->Position.y, o->Position.z}));
  t.fields.push_back(Num("triple", {double(o->Triple.x), double(o->Triple.y), double(o->Triple.z)}));
  // The unsigned cast keeps a word with its top bit set positive: 0x80000000 is stored as
  // 2147483648. A double holds every 32-bit integer exactly, so no flag is lost.
  t.fields.push_back(Num("flags", {double(static_cast<uint32_t>(o->Flags))}));
  t.fields.back().hex = true;
  t.fields.push_back(Num("colour", {o->Color.r, o->Color.g, o->Color.b, o->Color.a}));
  if (o->PartCount > 0) {
    double elements = 0;
    for (int32_t i = 0; i < o->PartCount; i++) elements += o->Parts[i].ElementCount;
    t.fields.push_back(Num("parts", {double(o->PartCount), elements}));
  }
  // The downcasts below rest on Type alone, so each kind's extra fields may be read only inside
  // its own branch.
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
    // Only the camera the world currently points to gets this field; the others have no "role"
    // member at all.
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

}  // namespace

// The result owns copies of the names and numbers, so it stays as it was when the world later
// moves on. Objects must come before paths, because MarkUnbound computes its indexes from that
// order.
std::vector<Thing> Snapshot() {
  std::vector<Thing> things;
  for (const OBJECT* o = World->FirstObject; o; o = o->Next) things.push_back(Describe(o));
  for (int32_t i = 0; i < World->PathCount; i++) things.push_back(DescribePath(World->Paths[i]));
  return things;
}

// The world holds the objects of the chain first and the paths after them, each in record order.
void MarkUnbound(const scene::Scene& s, std::vector<Thing>& things) {
  size_t chain = 0, paths = 0;
  for (const Thing& t : things) (t.what == "path" ? paths : chain)++;
  // With three objects and two paths, object records take indexes 0 to 2 and path records 3 and 4.
  size_t nextObject = 0, nextPath = chain;
  for (const scene::Record& r : s.records) {
    scene::Body body = scene::BodyOf(r.kind, s.tag);
    // A record that makes no body must not advance either counter, or each later record would be
    // matched with the wrong thing.
    if (body == scene::BODY_NONE) continue;
    size_t index = body == scene::BODY_PATH ? nextPath++ : nextObject++;
    // More records than things means the two no longer correspond, so marking stops here and what
    // was already added stays. The check also keeps an object record from running on into the
    // paths.
    if (index >= (body == scene::BODY_PATH ? chain + paths : chain)) return;
    for (const scene::Line& l : r.lines)
      if (!l.bound) {
        ShownLine shown;
        shown.library = l.library;
        shown.function = l.function;
        shown.bound = false;
        things[index].lines.push_back(shown);
      }
  }
}

std::string Json(const std::string& utf8) {
  std::string s = "\"";
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      s += b;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s + "\"";
}
std::string JsonText(const std::string& cp1252) { return Json(scene::Utf8FromCp1252(cp1252)); }

// JSON has no NaN or infinity: those print as null.
std::string JsonNumber(double v) { return v == v && v - v == 0 ? Number(v, true) : "null"; }

// The shape follows the count: one number is written bare, while none or several become a list, so
// an empty field gives "[]".
std::string JsonValue(const Field& f) {
  if (f.isText) return JsonText(f.text);
  if (f.numbers.size() == 1) return JsonNumber(f.numbers[0]);
  std::string s = "[";
  for (size_t i = 0; i < f.numbers.size(); i++) s += (i ? ", " : "") + JsonNumber(f.numbers[i]);
  return s + "]";
}

// The result is already quoted: light colour becomes "light_colour" with its quotes.
std::string JsonKey(const std::string& key) {
  std::string k = key;
  std::replace(k.begin(), k.end(), ' ', '_');
  return JsonText(k);
}

std::string LineJson(const ShownLine& l) {
  if (l.instruction) return "{\"instruction\": true}";
  std::string s = "{\"library\": " + JsonText(l.library) + ", \"function\": " + JsonText(l.function) +
                  ", \"bound\": " + (l.bound ? "true" : "false") + ", \"values\": {";
  for (size_t i = 0; i < l.values.size(); i++)
    s += (i ? ", " : "") + JsonText(l.values[i].key) + ": " + JsonValue(l.values[i]);
  return s + "}}";
}


// ---- The state of a frame ----

std::string FormatG9(double v) {
  // A float 0.1 gives "0.100000001" here, not the "0.1" of Number. Negative zero keeps its sign as
  // "-0", so it changes the state's hash.
  if (!std::isfinite(v)) return "null";
  char b[40];
  std::snprintf(b, sizeof b, "%.9g", v);
  return b;
}

namespace {

// A JSON object under construction: its members sorted by key when written.
struct Members {
  std::vector<std::pair<std::string, std::string>> items;  // key as UTF-8, value as JSON
  // The value is inserted as it stands, so it must already be valid JSON; the key is escaped
  // later, in Write.
  void Add(const std::string& key, const std::string& json) { items.emplace_back(key, json); }
  std::string Write() {
    // Strings compare as unsigned bytes, which gives the byte order of keys. The stable sort
    // leaves equal keys in the order they were added, so the same input always gives the same
    // text.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string s = "{";
    for (size_t i = 0; i < items.size(); i++) {
      if (i) s += ',';
      s += Json(items[i].first);
      s += ':';
      s += items[i].second;
    }
    return s + "}";
  }
};

std::string Numbers(const std::vector<double>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); i++) {
    if (i) s += ',';
    s += FormatG9(v[i]);
  }
  return s + "]";
}

// A field's value: text, one number, or a list of numbers.
std::string Canonical(const Field& f) {
  if (f.isText) return JsonText(f.text);
  if (f.numbers.size() == 1) return FormatG9(f.numbers[0]);
  return Numbers(f.numbers);
}

// Unlike JsonKey, this returns the key without quotes, because Members sorts on the bare text and
// quotes it when writing.
std::string KeyOf(const std::string& cp1252) {
  std::string k = scene::Utf8FromCp1252(cp1252);
  std::replace(k.begin(), k.end(), ' ', '_');
  return k;
}

std::string LineState(const ShownLine& l) {
  Members m;
  if (l.instruction) {
    m.Add("instruction", "true");
    m.Add("words", Numbers({double(l.words[0]), double(l.words[1])}));
    return m.Write();
  }
  m.Add("instruction", "false");
  m.Add("library", JsonText(l.library));
  m.Add("function", JsonText(l.function));
  m.Add("bound", l.bound ? "true" : "false");
  // Without a bound function there is no State to report, so the member is left out instead of
  // showing the default 0.
  if (l.bound) m.Add("state", FormatG9(l.state));
  // The values in the function's parameter order, as a list: two parameters may share a name.
  std::string values = "[";
  for (size_t i = 0; i < l.values.size(); i++) {
    Members v;
    v.Add("name", JsonText(l.values[i].key));
    v.Add("value", Canonical(l.values[i]));
    if (i) values += ',';
    values += v.Write();
  }
  m.Add("values", values + "]");
  return m.Write();
}

}  // namespace

// Members are sorted, so the order of the Add calls does not affect the text, but things and their
// lines keep the order given, and reordering them changes the hash.
std::string StateJson(long frame, const std::vector<Thing>& things) {
  Members top;
  top.Add("frame", FormatG9(double(frame)));
  top.Add("world", JsonText(World->Name));
  top.Add("ambient", Numbers({Ambient.r, Ambient.g, Ambient.b, Ambient.a}));
  top.Add("mobile_ambient", Numbers({AmbientMobile.r, AmbientMobile.g, AmbientMobile.b, AmbientMobile.a}));
  top.Add("background", Numbers({double(World->Background.r), double(World->Background.g),
                                 double(World->Background.b), double(World->Background.a)}));
  top.Add("precalculated_lights", World->PrecalculatedLights ? "true" : "false");
  std::string list = "[";
  for (size_t i = 0; i < things.size(); i++) {
    const Thing& t = things[i];
    Members m;
    m.Add("type", Json(t.what));
    m.Add("name", JsonText(t.name));
    // Field keys share one object with "type", "name" and "lines". Members does not merge
    // duplicates, so a new field must not use one of those names.
    for (const Field& f : t.fields) m.Add(KeyOf(f.key), Canonical(f));
    std::string lines = "[";
    for (size_t j = 0; j < t.lines.size(); j++) {
      if (j) lines += ',';
      lines += LineState(t.lines[j]);
    }
    m.Add("lines", lines + "]");
    if (i) list += ',';
    list += m.Write();
  }
  top.Add("things", list + "]");
  return top.Write();
}

uint64_t Fnv1a64(const std::string& bytes) { return ::Fnv1a64(bytes.data(), bytes.size()); }

std::string HashText(uint64_t hash) {
  char b[20];
  // Zero padding keeps the width fixed: a hash of 255 prints as 00000000000000ff.
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(hash));
  return b;
}

}  // namespace shown
