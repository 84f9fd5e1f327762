// `fluxpaint studio`: a local web server for the studio page and one folder of descriptions.
#pragma once
#include <string>

struct StudioOptions {
  std::string folder = ".";  // the descriptions and pictures served, and followed for changes
  std::string page;          // the built page (index.html, studio.js, fluxpaint.js...); empty: the default
  int port = 0;              // 0: a free port chosen by the system
};

// Serves until SIGINT or SIGTERM; returns the exit status (0 after a clean stop, 1 on failure,
// with one line on standard error).
int RunStudio(const StudioOptions& options);

// The folder's file that a request names, as a canonical path, when the name stays inside the
// folder: relative, no empty, "." or ".." part, no part starting with a dot, no backslash, and
// no symbolic link on the way that leads out; the file must be a regular file. `root` is the
// folder's canonical path. Returns false and says why otherwise.
bool StudioResolve(const std::string& root, const std::string& name, std::string* path, std::string* why);
