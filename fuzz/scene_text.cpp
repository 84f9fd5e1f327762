// The stagewire tool's scene text reader over arbitrary text. What reads is written back as text
// and read again: the second text must read, and give the same text and the same scene bytes.
// The scene bytes are then read as the merge reads them, with script lines bound to the value
// codes the text gave them; where no library and function pair is given two different lists,
// every path carries its node data and every line with values has names a block can bind, that
// read must succeed and write the same bytes again. (A path without node data is what the
// engine made of bytes it could not read as nodes, and the script block after it may well read
// as some; the merge binds no line whose name is longer than a block's name field, and reads no
// values for it.) Seeds: the tool's own text seeds and the example scenes.
#include <tools/stagewire/scene_file.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

typedef std::map<std::pair<std::string, std::string>, std::vector<int32_t>> Codes;

scene::Binding Bind(const std::string& library, const std::string& function, void* context) {
  const Codes& codes = *static_cast<const Codes*>(context);
  scene::Binding b;
  auto it = codes.find({library, function});
  if (it == codes.end()) return b;
  b.libraryLoaded = true;
  b.records.push_back(it->second);
  return b;
}

// The codes of every line's values by its names; false when one pair has two lists, when a path
// has no node data.
bool CodesOf(const scene::Scene& s, Codes* out) {
  for (const scene::Record& r : s.records) {
    if (scene::BodyOf(r.kind, s.tag) == scene::BODY_PATH && !r.hasNodes) return false;
    for (const scene::Line& l : r.lines) {
      std::vector<int32_t> codes;
      for (const scene::Value& v : l.values) codes.push_back(v.code);
      auto placed = out->emplace(std::make_pair(l.library, l.function), codes);
      if (!placed.second && placed.first->second != codes) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  scene::Scene first;
  std::string error;
  if (!scene::ReadText(text, &first, &error)) {
    if (error.empty()) std::abort();  // a refusal always says where and why
    return 0;
  }
  const std::string written = scene::WriteText(first);
  const std::string bytes = scene::WriteBinary(first);
  scene::Scene second;
  if (!scene::ReadText(written, &second, &error)) std::abort();
  if (scene::WriteText(second) != written || scene::WriteBinary(second) != bytes) std::abort();

  Codes codes;
  if (!CodesOf(first, &codes)) return 0;
  scene::Scene read;
  scene::ReadError stop;
  if (!scene::ReadBinary(bytes, Bind, &codes, &read, &stop)) std::abort();
  if (scene::WriteBinary(read) != bytes) std::abort();
  return 0;
}
