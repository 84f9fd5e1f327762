// `fluxpaint studio`: a local web server for the studio page and one folder of descriptions.
#pragma once
#include <string>

#include "../common/local_server.h"

struct StudioOptions {
  std::string folder = ".";  // the descriptions and pictures served, and followed for changes
  std::string page;          // the built page (index.html, studio.js, fluxpaint.wasm...); empty: found
  int port = 0;              // 0: a free port chosen by the system
};

// Serves until SIGINT or SIGTERM; returns the exit status (0 after a clean stop, 1 on failure,
// with one line on standard error).
int RunStudio(const StudioOptions& options);

// What the server serves from: both folders open, and the folder's name as the page shows it.
struct StudioSite {
  int folderFd = -1;
  int pageFd = -1;
  std::string folderName;
};

// The reply to one request (the routes of studio.cpp); every file is opened beneath its folder.
void StudioRoute(const StudioSite& site, const LocalRequest& request, LocalReply* reply);

// A file name as the page shows it and asks for it: valid UTF-8 as it is, other bytes read as
// Windows-1252 (as the scene tools read text).
std::string StudioShownName(const std::string& bytes);

// The page's folder: --page when given, else beside the executable in the installed tree
// (../share/fluxpaint-stagewire/studio), else the WebAssembly build of the source tree the tool
// was built in. Empty, with the line to print in *why, when there is none.
std::string StudioFindPage(const std::string& option, std::string* why);
