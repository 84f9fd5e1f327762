// A small HTTP/1.1 server for the tools' pages on 127.0.0.1: one thread, one event loop, every
// request bounded, every file opened beneath one folder descriptor and streamed from it.
//
// What a client can hold is bounded: a request (line, headers, body) must arrive whole within
// kLocalRequestSeconds and fit kLocalMaxHead / kLocalMaxBody bytes; a reply that the client stops
// reading is dropped after kLocalStallSeconds; at most kLocalMaxConnections are open (the one
// waiting longest for its request gives way to a new one) and kLocalMaxStreams event streams.
// Nothing blocks the loop, so a slow client delays no other. SIGINT and SIGTERM end LocalServe at
// once, whatever the clients are doing. Linux only (openat2, signalfd, inotify, sendfile).
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

const size_t kLocalMaxLine = 4096;   // the request line
const size_t kLocalMaxHead = 16384;  // the request line and headers together
const int kLocalMaxHeaders = 64;
const size_t kLocalMaxBody = 4096;  // the pages send none; a small one is read and ignored
const int kLocalRequestSeconds = 5;  // from connecting (or the previous reply) to a whole request
const int kLocalStallSeconds = 10;   // a reply that makes no progress for this long is dropped
const int kLocalMaxConnections = 256;
const int kLocalMaxStreams = 16;
const int kLocalBacklog = 128;

// ---- Requests ----

struct LocalRequest {
  std::string method;
  std::string path;   // percent-decoded, without the query
  std::string query;  // after '?', as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  bool keepAlive = false;
  // One byte range: bytes=first-last, bytes=first- (last -1) or bytes=-suffix (first -1).
  bool range = false;
  int64_t rangeFirst = -1, rangeLast = -1;
  std::string body;  // as sent (at most the server's maxBody bytes)
};

// The value of a header (name in lower case), or "".
std::string LocalHeader(const LocalRequest& request, const char* name);

const int kLocalIncomplete = 0;
const int kLocalComplete = 1;
// Reads one request from the start of data. kLocalIncomplete: more bytes are needed (and may
// come: size is below the limits). kLocalComplete: *request is filled and *used bytes (head and
// body) belong to it. Otherwise the HTTP status that refuses it (400, 413, 414, 431, 501, 505);
// the connection is then closed after the reply.
// maxBody: the largest body taken (kLocalMaxBody unless a server allows more).
int LocalParseRequest(const char* data, size_t size, LocalRequest* request, size_t* used,
                      size_t maxBody = kLocalMaxBody);

// ---- Files beneath a folder ----

// A name the servers take: relative, '/'-separated, no empty part, no part starting with '.'
// (hidden files, "." and ".."), no backslash and no NUL.
bool LocalNameAllowed(const std::string& name);

const int kLocalResolveAuto = 0;  // openat2 where the system has it, else the walk
const int kLocalResolveWalk = 1;  // always the walk (so that tests reach it)
// Opens NAME beneath the folder open as rootFd: a regular file (read-only, non-blocking) whose
// names all lie in the folder's tree, or with directory true a folder. Symbolic links are followed only while they
// stay beneath the folder; the resolution is done on descriptors, so swapping a folder for a link
// while it runs leads nowhere outside. Returns the descriptor, or -1 for every refusal alike.
int LocalOpenBeneath(int rootFd, const std::string& name, bool directory, int method = kLocalResolveAuto);

// ---- Replies ----

struct LocalReply {
  int status = 200;
  std::string type;  // Content-Type
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A regular file sent instead of body, from its descriptor (taken over and closed by the
  // server); a single byte range of the request is honoured for it.
  int fd = -1;
  // An event stream (text/event-stream) kept open and fed by LocalBroadcast.
  bool stream = false;
};

// A plain-text reply.
void LocalText(LocalReply* reply, int status, const std::string& text);

// ---- Following a folder for changes ----

// inotify on the folder and its sub-folders where the system allows it, else a rescan of
// modification times every kLocalPollMs; names of regular files (relative, as requests give
// them) that changed, appeared or went away are reported in batches kLocalSettleMs after the
// first change.
const int kLocalPollMs = 500;
const int kLocalSettleMs = 100;
const int kLocalMaxFollowedFolders = 4096;
const int kLocalMaxFollowDepth = 8;
const size_t kLocalMaxPolledFiles = 50000;

struct LocalFileStamp {
  int64_t mtimeNs = 0;
  int64_t size = 0;
};

struct LocalFollow {
  int rootFd = -1;      // not owned
  std::string root;     // the folder's path, for inotify
  int inotifyFd = -1;   // -1: polling
  std::map<int, std::string> folders;  // watch descriptor -> relative folder ("" for the root)
  std::map<std::string, LocalFileStamp> stamps;  // polling: the last scan
  std::set<std::string> files;  // inotify: the regular files of the followed folders (as many as polling scans)
  std::set<std::string> pending;
  int64_t firstPendingMs = -1;
  int64_t nextPollMs = 0;
};

// Starts following; poll true always polls. Returns 0 (it cannot fail: at worst it polls).
int LocalFollowStart(LocalFollow* follow, int rootFd, const std::string& root, bool poll);
// Takes in what happened (reads inotify, or rescans when due) and moves names that have settled
// into *changed (sorted). nowMs: a monotonic clock in milliseconds.
void LocalFollowCollect(LocalFollow* follow, int64_t nowMs, std::vector<std::string>* changed);
// When LocalFollowCollect wants to be called again at the latest, or -1 for "only when its
// descriptor is readable".
int64_t LocalFollowDueMs(const LocalFollow* follow);
void LocalFollowEnd(LocalFollow* follow);

// ---- The server ----

using LocalHandler = void (*)(void* context, const LocalRequest& request, LocalReply* reply);
using LocalChanged = void (*)(void* context, const std::vector<std::string>& names);
// Called on the server's thread once the monotonic clock (LocalNowMs) reaches *tickDueMs; it sets
// the next time, or -1 for none.
using LocalTick = void (*)(void* context, int64_t* tickDueMs);

// The monotonic clock the server keeps time by, in milliseconds.
int64_t LocalNowMs();

struct LocalConnection;

struct LocalServer {
  int listenFd = -1;
  int signalFd = -1;
  int port = 0;
  LocalHandler handler = nullptr;
  void* context = nullptr;
  LocalFollow* follow = nullptr;  // optional; its changes go to changed()
  LocalChanged changed = nullptr;
  LocalTick tick = nullptr;  // optional: work the page watches happen on the server's own thread
  int64_t tickDueMs = -1;
  size_t maxBody = kLocalMaxBody;  // a server whose page sends text may take more
  std::vector<LocalConnection*> connections;
  int64_t acceptAfterMs = 0;  // out of descriptors: new connections wait until then
  int signal = 0;  // the signal that stopped LocalServe
};

const int kLocalListenInUse = 1;
const int kLocalListenFailed = 2;
// Listens on 127.0.0.1:port (0: a free port, then in server->port), without sharing the port
// with another socket. From here on SIGINT and SIGTERM are blocked in the calling thread (and
// stay so), to be taken by LocalServe; SIGPIPE is ignored. Returns 0, kLocalListenInUse, or
// kLocalListenFailed with the system's reason in *why.
int LocalListen(LocalServer* server, int port, std::string* why);
// Serves until SIGINT or SIGTERM (call LocalListen before any other thread starts, so that no
// thread is left to take them). Requests must name the server as 127.0.0.1:PORT or
// localhost:PORT in Host; others get 403. Returns the signal.
int LocalServe(LocalServer* server);
// Sends an event-stream message ("event: ...\ndata: ...\n\n") to every open stream. Only from
// the server's thread (its handler or changed callback).
void LocalBroadcast(LocalServer* server, const std::string& message);
// Closes everything; safe on a zeroed or partly started server.
void LocalClose(LocalServer* server);

// How a request is answered, without sockets: the head of the reply the server would send for
// it (the fuzz target and the tests use this). The reply's file, if any, is left open in reply.
std::string LocalReplyHead(const LocalRequest& request, LocalReply* reply, int64_t* sendFirst, int64_t* sendBytes);
