// The world as the tools show it: each thing's fields and script lines read from the engine's
// world, and the state of a frame as one canonical JSON text with its FNV-1a 64 hash, which
// `run --json --state`, `run --hash`, `render` and the studio page share (docs/studio-scenes.md).
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "scene_file.h"

namespace shown {

struct Field {
  std::string key;  // as the text output shows it; JSON uses it with underscores for spaces
  std::vector<double> numbers;
  std::string text;
  bool isText = false;
  bool hex = false;  // a flags word, shown in hexadecimal
};

struct ShownLine {
  std::string library, function;
  bool bound = true, instruction = false;
  int32_t state = 0;             // the line's State (0 new, 1 started, 2 ending), bound lines only
  uint32_t words[2] = {0, 0};    // an instruction line's two words
  std::vector<Field> values;
};

struct Thing {
  std::string what, name;
  std::vector<Field> fields;
  std::vector<ShownLine> lines;
};

Field Num(const std::string& key, std::initializer_list<double> v);
Field Text(const std::string& key, const std::string& t);

// Integers print whole. The text output shows six significant digits; `exact` gives every other
// number, which came from a 32-bit float, as the shortest text that reads back as that float.
std::string Number(double v, bool exact = false);
std::string ValueText(const Field& f);

// Every object of the world's chain in order, then every path; needs World.
std::vector<Thing> Snapshot();
// Adds the lines no loaded plug-in bound to the things their records made.
void MarkUnbound(const scene::Scene& s, std::vector<Thing>& things);

std::string Json(const std::string& utf8);
std::string JsonText(const std::string& cp1252);
std::string JsonNumber(double v);
std::string JsonValue(const Field& f);
std::string JsonKey(const std::string& key);
std::string LineJson(const ShownLine& l);

// ---- The state of a frame ----

// C's %.9g, which every float reads back from exactly: NaN and the infinities, which JSON lacks,
// are "null".
std::string FormatG9(double v);

// The world after `frame` frames with its things (Snapshot, perhaps with MarkUnbound): one JSON
// object with no white space, every object's keys in byte order, every number as FormatG9, text
// as UTF-8 with only '"', '\\' and control characters escaped (\u00XX). Needs World.
std::string StateJson(long frame, const std::vector<Thing>& things);

uint64_t Fnv1a64(const std::string& bytes);
// 16 lower-case hexadecimal digits.
std::string HashText(uint64_t hash);

}  // namespace shown
