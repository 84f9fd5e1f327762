// How the command-line tools read and write the user's files, so that no run ever loses one:
// outputs are compared with every input and every other output by which file they are (not by
// name), each is written into a temporary file beside its target and renamed over it only when
// complete, and nothing the tool did not create is ever removed. Inputs are opened only when they
// are regular files, so a FIFO or a device named where a file is expected never blocks the tool.
// "-" is standard input or standard output.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Which file a name leads to: a file that is there is known by its device and file number (on
// Windows, its volume and file index); a name that leads nowhere yet by the folder it would be
// made in and its last part, so that two outputs not yet written are still told apart.
struct ToolFileId {
  bool known = false;     // false: neither the file nor its folder could be looked at
  bool exists = false;
  bool standard = false;  // "-"
  bool regular = false;   // an existing regular file: only such a file is lost by writing over it
  uint64_t device = 0, number = 0;
  std::string leaf;       // for a name that does not exist yet
};

ToolFileId ToolIdentify(const std::string& path);
// The identity of an open stream (a file the library opened by a name of its own).
ToolFileId ToolIdentifyStream(FILE* file);
bool ToolSameFile(const ToolFileId& a, const ToolFileId& b);

struct ToolInput {
  ToolFileId id;
  std::string role;  // "the description being read"
};
struct ToolOutputName {
  std::string option;  // "-o", "--still"
  std::string path;
};

// Empty when no output is an input or another output; else the one line that says which:
// "-o same.txt is the description being read", "--still x.webp is also -o's file".
// "-" twice (two outputs on standard output) is a clash as well.
std::string ToolClash(const std::vector<ToolInput>& inputs, const std::vector<ToolOutputName>& outputs);

// An output being written. A regular file (or a name not yet there) is written into `temp`, in
// the same folder, and renamed over the target by ToolCommitOutput; standard output, a device
// and a FIFO with a reader are written in place.
struct ToolOutput {
  std::string target;  // where the bytes end: the name given, with symbolic links followed
  std::string temp;    // the temporary file while one is open; the only file ever removed
  FILE* file = nullptr;
  bool direct = false;
};

// Opens `path` for writing. false with the reason in *why: a folder, a FIFO nobody reads, a
// folder that cannot be written. Safe on a zeroed record.
bool ToolOpenOutput(const std::string& path, ToolOutput* out, std::string* why);
// Flushes, closes and renames the temporary file over the target. false with the reason, after
// removing the temporary file; the target then is as it was.
bool ToolCommitOutput(ToolOutput* out, std::string* why);
// Closes and removes the temporary file, leaving the target as it was. Safe to call twice.
void ToolDiscardOutput(ToolOutput* out);

// Opens an existing file for reading only when it is a regular file, without waiting on a FIFO
// or touching a device; "-" is standard input. Null with the reason in *why.
FILE* ToolOpenInput(const std::string& path, std::string* why);
// A whole regular file (or standard input) of at most `limit` bytes.
bool ToolReadWhole(const std::string& path, size_t limit, std::string* bytes, std::string* why);
// Whether `path` names a regular file right now (no FIFO or device is opened to find out).
bool ToolIsRegularFile(const std::string& path);

// The folder the running program's file is in (empty when the system cannot tell), from which a
// tool finds what is installed or built beside it.
std::string ToolProgramFolder();
