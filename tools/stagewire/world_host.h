// What the stagewire tool's own loading gives its studio and render commands: plug-ins loaded and
// a scene merged exactly as `run` and `run --watch` do it (stagewire.cpp), and the watch's stamps.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct HostOptions {
  std::string scene, plugins, data, sprites, polices;  // as the command line gives them
  double fps = 30;
  long frames = 0;
  int port = 0;
  std::string output, page;
};

// Sets the folders the merge reads (the scene's folder unless given). 0, or 1 after a message.
int HostSetDirectories(const HostOptions& o);

// Loads the plug-ins afresh when `plugins` (from copies made in the folder `copies` when it is not
// empty, as run --watch does) and merges `merged` (the scene itself when empty) into an emptied
// world. Every message also goes into *messages. 0 when the world merged and may run; 1 when it did
// not merge, or merged with lines left unbound (*unbound counts them; such a world is not run).
int HostLoad(const HostOptions& o, bool plugins, const std::string& copies, const std::string& merged,
             std::vector<std::string>* messages, int* unbound);

// The scene and every plug-in file the load reads, so that no output is written over one.
std::vector<std::string> HostInputs(const HostOptions& o);

// Ends every line, empties the world and frees it and the plug-ins.
void HostFinish();

// The scene's text as `dump` writes it, read with the loaded plug-ins; false with the reason.
bool HostDump(const HostOptions& o, std::string* text, std::string* why);

// Modification time and size of every plug-in file and of the scene (keyed "NAME (scene)").
typedef std::map<std::string, std::pair<std::filesystem::file_time_type, uintmax_t>> HostStamps;
HostStamps HostStamp(const HostOptions& o);
// "A changed, B added, C removed", or "" when nothing changed.
std::string HostDifferences(const HostStamps& before, const HostStamps& after);

// The commands built on these (render.cpp, studio.cpp); each returns the tool's exit status.
int RenderMap(const HostOptions& o);
int RunSceneStudio(const HostOptions& o);
