#include "local_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/sendfile.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Also how soon a vanished page is noticed: the heartbeat either fails to send or adds to the
// page's backlog.
const int kHeartbeatMs = 2000;
const size_t kMaxStreamBacklog = 64 << 10;  // unsent event-stream bytes before a page is dropped
const int kDrainMs = 1000;                  // reading what a refused client still sends
// Counted over one whole Walk, so a link that leads back to itself ends in a refusal instead of a
// loop.
const int kMaxLinkHops = 40;
const int kAcceptPauseMs = 100;  // after running out of descriptors

// Monotonic, so setting the system clock neither expires deadlines early nor holds them back. The
// value is only good for comparing with other results of this function.
int64_t NowMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool IsToken(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Changes ASCII letters only and ignores the locale, so header names compare the same on every
// system.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decimal of at most 18 digits (so that it fits with room), or -1.
int64_t Decimal(const std::string& s) {
  // An empty value is refused rather than read as 0. The largest accepted number,
  // 999999999999999999, is below the int64_t limit of about 9.2e18, so the multiplication below
  // cannot overflow.
  if (s.empty() || s.size() > 18) return -1;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Looks for one item in a comma-separated header value, ignoring case and the blanks around items.
// The token must be given in lower case, since only the list is lowered: "Keep-Alive, Upgrade"
// contains "keep-alive".
bool HasToken(const std::string& list, const char* token) {
  std::string l = Lower(list);
  size_t start = 0;
  while (start <= l.size()) {
    size_t comma = l.find(',', start);
    if (comma == std::string::npos) comma = l.size();
    // For a blank item, a lands on the comma or beyond it and the item is skipped. That also
    // covers a list starting with a comma, where comma - 1 wraps round to npos.
    size_t a = l.find_first_not_of(" \t", start), b = l.find_last_not_of(" \t", comma - 1);
    if (a != std::string::npos && a < comma && b != std::string::npos && l.compare(a, b - a + 1, token) == 0)
      return true;
    start = comma + 1;
  }
  return false;
}

// "bytes=A-B", "bytes=A-" or "bytes=-N": one range. Anything else (several ranges, other units,
// bad numbers) is no range, and the whole file is sent.
void ParseRange(const std::string& value, LocalRequest* r) {
  if (value.compare(0, 6, "bytes=") != 0) return;
  std::string set = value.substr(6);
  size_t dash = set.find('-');
  if (dash == std::string::npos || set.find(',') != std::string::npos) return;
  std::string a = set.substr(0, dash), b = set.substr(dash + 1);
  // -1 means both "left out" and "not a number"; the next test tells them apart by looking at the
  // text. "500-" becomes 500 and -1, while "-500" becomes -1 and 500, where 500 is a count from
  // the end and not a position.
  int64_t first = a.empty() ? -1 : Decimal(a), last = b.empty() ? -1 : Decimal(b);
  if ((!a.empty() && first < 0) || (!b.empty() && last < 0) || (a.empty() && b.empty())) return;
  if (first >= 0 && last >= 0 && last < first) return;
  r->range = true;
  r->rangeFirst = first;
  r->rangeLast = last;
}

}  // namespace

// The name must be in lower case, because LocalParseRequest stores the keys that way. The first of
// several equal headers wins, and an absent header looks the same as an empty one.
std::string LocalHeader(const LocalRequest& request, const char* name) {
  for (const auto& [key, value] : request.headers)
    if (key == name) return value;
  return "";
}

int64_t LocalNowMs() { return NowMs(); }

int LocalParseRequest(const char* data, size_t size, LocalRequest* r, size_t* used, size_t maxBody) {
  *r = LocalRequest();
  *used = 0;
  const char* nl = static_cast<const char*>(std::memchr(data, '\n', std::min(size, kLocalMaxLine)));
  if (!nl) return size >= kLocalMaxLine ? 414 : kLocalIncomplete;
  // The end of the head: an empty line (CRLF or a bare LF).
  size_t limit = std::min(size, kLocalMaxHead), headEnd = 0;
  int lines = 0;
  for (size_t i = 0; i < limit && !headEnd; i++) {
    if (data[i] != '\n') continue;
    if (++lines > kLocalMaxHeaders + 1) return 431;
    if (i + 1 < limit && data[i + 1] == '\n') headEnd = i + 2;
    else if (i + 2 < limit && data[i + 1] == '\r' && data[i + 2] == '\n') headEnd = i + 3;
  }
  if (!headEnd) return size >= kLocalMaxHead ? 431 : kLocalIncomplete;

  std::vector<std::string> lineList;
  for (size_t start = 0; start < headEnd;) {
    size_t end = static_cast<const char*>(std::memchr(data + start, '\n', headEnd - start)) - data;
    size_t stop = end > start && data[end - 1] == '\r' ? end - 1 : end;
    lineList.emplace_back(data + start, stop - start);
    start = end + 1;
  }
  while (!lineList.empty() && lineList.back().empty()) lineList.pop_back();
  if (lineList.empty()) return 400;

  // METHOD SP TARGET SP HTTP/1.x
  const std::string& line = lineList[0];
  size_t sp1 = line.find(' '), sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp1 == 0 || sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos) return 400;
  r->method = line.substr(0, sp1);
  for (char c : r->method)
    if (!IsToken(c)) return 400;
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1), version = line.substr(sp2 + 1);
  if (version.compare(0, 5, "HTTP/") != 0) return 400;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return 505;
  if (target.empty() || target[0] != '/') return 400;
  for (unsigned char c : target)
    if (c <= 0x20 || c == 0x7F) return 400;
  size_t q = target.find('?');
  if (q != std::string::npos) {
    r->query = target.substr(q + 1);
    target.resize(q);
  }
  for (size_t i = 0; i < target.size(); i++) {
    if (target[i] != '%') {
      r->path += target[i];
      continue;
    }
    int hi = i + 2 < target.size() ? HexDigit(target[i + 1]) : -1, lo = hi >= 0 ? HexDigit(target[i + 2]) : -1;
    if (lo < 0) return 400;
    r->path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }

  for (size_t i = 1; i < lineList.size(); i++) {
    const std::string& h = lineList[i];
    size_t colon = h.find(':');
    if (colon == 0 || colon == std::string::npos) return 400;
    for (size_t k = 0; k < colon; k++)
      if (!IsToken(h[k])) return 400;  // also a folded line, which starts with a space
    size_t a = h.find_first_not_of(" \t", colon + 1), b = h.find_last_not_of(" \t");
    std::string value = a == std::string::npos ? "" : h.substr(a, b - a + 1);
    for (unsigned char c : value)
      if ((c < 0x20 && c != '\t') || c == 0x7F) return 400;
    r->headers.emplace_back(Lower(h.substr(0, colon)), value);
  }

  int hosts = 0, lengths = 0, ranges = 0;
  int64_t length = 0;
  std::string rangeValue;
  for (const auto& [key, value] : r->headers) {
    if (key == "host") hosts++;
    if (key == "transfer-encoding") return 501;
    if (key == "content-length") {
      int64_t n = Decimal(value);
      if (n < 0 || (lengths++ && n != length)) return 400;
      length = n;
    }
    if (key == "range") {
      ranges++;
      rangeValue = value;
    }
  }
  if (hosts != 1 && version == "HTTP/1.1") return 400;
  if (hosts > 1) return 400;
  if (length > static_cast<int64_t>(maxBody)) return 413;
  if (ranges == 1) ParseRange(rangeValue, r);
  std::string connection = LocalHeader(*r, "connection");
  r->keepAlive = version == "HTTP/1.1" ? !HasToken(connection, "close") : HasToken(connection, "keep-alive");
  if (size < headEnd + static_cast<size_t>(length)) return kLocalIncomplete;
  *used = headEnd + static_cast<size_t>(length);
  r->body.assign(data + headEnd, static_cast<size_t>(length));
  return kLocalComplete;
}

// ---- Files beneath a folder ----

bool LocalNameAllowed(const std::string& name) {
  // Names are relative to the folder and separated by "/". A NUL would cut the name short in the
  // system calls, so that another file than the one checked would be opened.
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
    return false;
  // The comparison is <= so that a trailing slash is caught: for "a/" the second turn has start
  // and slash both at 2, which is an empty part.
  for (size_t start = 0; start <= name.size();) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    // The leading dot covers ".", ".." and hidden files and folders at any level.
    if (slash == start || name[start] == '.') return false;
    start = slash + 1;
  }
  return true;
}

namespace {

// O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal
// from becoming the controlling one; the file type is only checked after opening.
const int kFileFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
const int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// -1: the system has no openat2 (or forbids it); 0: it answered.
int OpenAt2(int rootFd, const std::string& name, bool directory, int* fd) {
  // Remembered for the life of the process, so that later calls go straight to Walk without a
  // failing system call each time.
  static bool missing = false;
  if (missing) return -1;
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<uint64_t>(directory ? kFolderFlags : kFileFlags);
  // The kernel itself refuses a resolution that leaves rootFd, whether by "..", by an absolute
  // link or by a link pointing out. The mode field must stay zero, as no file is created.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0; attempt < 8; attempt++) {
    long r = syscall(SYS_openat2, rootFd, name.c_str(), &how, sizeof how);
    if (r >= 0) {
      *fd = static_cast<int>(r);
      return 0;
    }
    // EAGAIN: a rename elsewhere on the system raced the resolution; it is tried again.
    if (errno == EAGAIN || errno == EINTR) continue;
    if (errno == ENOSYS || errno == EPERM) {
      missing = true;
      return -1;
    }
    // Any other error is the final answer: 0 is returned with fd at -1, and the caller does not
    // try Walk.
    break;
  }
  *fd = -1;
  return 0;
}

// Empty parts are dropped. With "c" still to walk, splicing in "a/b" leaves c, b, a from front to
// back, so a comes next, then b, then c.
void SplitInto(const std::string& path, std::vector<std::string>* parts) {
  std::vector<std::string> found;
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) found.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  // parts is a stack: the next part is at the back.
  parts->insert(parts->end(), found.rbegin(), found.rend());
}

// One part at a time from the folder's descriptor, never following a link in the kernel: a link's
// text is spliced into the parts still to walk, ".." goes back to a descriptor already held, and
// a walk that would climb above the folder or meets an absolute link is refused.
int Walk(int rootFd, const std::string& name, bool directory) {
  std::vector<std::string> parts;
  SplitInto(name, &parts);
  std::vector<int> held;  // the folders walked into, below rootFd
  int result = -1, hops = 0;
  while (!parts.empty()) {
    std::string part = parts.back();
    parts.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      // Nothing is held while the walk stands in the root folder itself, so this ".." would leave
      // it.
      if (held.empty()) break;
      close(held.back());
      held.pop_back();
      continue;
    }
    int at = held.empty() ? rootFd : held.back();
    bool last = parts.empty();
    // Every part but the last must be a folder, and no part may be a link as far as the kernel is
    // concerned.
    int flags = (last && !directory ? kFileFlags : kFolderFlags) | O_NOFOLLOW;
    int fd = openat(at, part.c_str(), flags);
    if (fd >= 0) {
      if (last) {
        result = fd;
        break;
      }
      held.push_back(fd);
      continue;
    }
    // O_NOFOLLOW reports a link as ELOOP, or as ENOTDIR when combined with O_DIRECTORY. A plain
    // file in the middle of a path gives ENOTDIR too; readlinkat then fails on it and ends the
    // walk.
    if (errno != ELOOP && errno != ENOTDIR) break;
    char target[PATH_MAX];
    ssize_t n = readlinkat(at, part.c_str(), target, sizeof target - 1);
    if (n <= 0 || target[0] == '/' || ++hops > kMaxLinkHops) break;
    // For "a/link/c" with link pointing to "../b", the parts left are "..", "b", "c": a is closed,
    // and b is opened from the root.
    SplitInto(std::string(target, static_cast<size_t>(n)), &parts);
  }
  // Runs on every way out. The result is never among the held descriptors, and rootFd stays the
  // caller's.
  for (int fd : held) close(fd);
  return result;
}

// Counts the names of one file in a folder and those below it (not through links), stopping at
// `want` names or at the follower's bounds.
void CountNames(int dirFd, int depth, const struct stat& file, nlink_t want, nlink_t* found, size_t* entries) {
  // Owns dirFd from here: fdopendir takes it over and closedir closes it, so only the failure path
  // closes it by hand.
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    close(dirFd);
    return;
  }
  while (struct dirent* e = readdir(dir)) {
    // entries is shared by the whole recursion, so the bound holds for the tree and not per
    // folder. Stopping early can only leave found too low, which leads to a refusal.
    if (*found >= want || ++*entries > kLocalMaxPolledFiles) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Device and inode together identify a file whatever its name.
    if (S_ISREG(st.st_mode) && st.st_ino == file.st_ino && st.st_dev == file.st_dev) {
      ++*found;
    } else if (S_ISDIR(st.st_mode) && depth < kLocalMaxFollowDepth) {
      // O_NOFOLLOW again, as the folder may have been replaced by a link since fstatat looked at
      // it.
      int sub = openat(dirfd(dir), e->d_name, kFolderFlags | O_NOFOLLOW);
      if (sub >= 0) CountNames(sub, depth + 1, file, want, found, entries);
    }
  }
  closedir(dir);
}

// A file with several names is served only when every one of them lies in the folder's tree:
// another name elsewhere could be a way out (a hard link made inside to a file outside). The
// answer is kept while the file's link count and change time stay the same (a new or removed name
// changes both).
bool AllNamesInside(int rootFd, const struct stat& file) {
  // One remembered answer. The first six fields are the key; a change in any of them makes the
  // tree be counted anew.
  struct Known {
    dev_t rootDev, dev;
    ino_t rootIno, ino;
    nlink_t links;
    struct timespec ctime;
    bool inside;
  };
  static std::vector<Known> known;
  struct stat root;
  if (fstat(rootFd, &root) != 0) return false;
  for (const Known& k : known)
    if (k.rootDev == root.st_dev && k.rootIno == root.st_ino && k.dev == file.st_dev && k.ino == file.st_ino &&
        k.links == file.st_nlink && k.ctime.tv_sec == file.st_ctim.tv_sec && k.ctime.tv_nsec == file.st_ctim.tv_nsec)
      return k.inside;
  nlink_t found = 0;
  size_t entries = 0;
  // Opening "." gives a descriptor with a read position of its own, which CountNames may close
  // without touching rootFd.
  int fd = openat(rootFd, ".", kFolderFlags);
  if (fd >= 0) CountNames(fd, 0, file, file.st_nlink, &found, &entries);
  // Keeps the list bounded; dropping everything only costs new counts.
  if (known.size() >= 256) known.clear();
  // The values follow the order of the fields in Known. With a link count of 3 and only 2 names
  // found, the file is remembered as not inside.
  known.push_back({root.st_dev, file.st_dev, root.st_ino, file.st_ino, file.st_nlink, file.st_ctim, found >= file.st_nlink});
  return found >= file.st_nlink;
}

}  // namespace

// Returns an open descriptor that the caller must close, or -1 for every kind of refusal. rootFd
// is only borrowed.
int LocalOpenBeneath(int rootFd, const std::string& name, bool directory, int method) {
  if (!LocalNameAllowed(name)) return -1;
  int fd = -1;
  // Walk is used when asked for or when openat2 is unavailable, but not as a second try after
  // openat2 has refused a name.
  if (method == kLocalResolveWalk || OpenAt2(rootFd, name, directory, &fd) != 0) fd = Walk(rootFd, name, directory);
  if (fd < 0) return -1;
  struct stat st;
  // The checks are made on the opened descriptor, so renaming the file meanwhile cannot swap what
  // was checked. The tree is only searched for files with more than one name; folders skip that
  // test.
  bool ok = fstat(fd, &st) == 0 &&
            (directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode) && (st.st_nlink == 1 || AllNamesInside(rootFd, st)));
  if (!ok) {
    close(fd);
    return -1;
  }
  return fd;
}

// ---- Replies ----

void LocalText(LocalReply* reply, int status, const std::string& text) {
  reply->status = status;
  reply->type = "text/plain; charset=utf-8";
  reply->body = text;
  // The reply may already hold an opened file, for instance when a range turns out to be bad.
  // Closing it here turns the reply fully into text.
  if (reply->fd >= 0) close(reply->fd);
  reply->fd = -1;
  reply->stream = false;
}

namespace {

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
  }
}

}  // namespace

// Builds the head and tells the caller which bytes of the body to send. It may change the reply
// itself into a 500 or 416 text, closing its file, so reply->fd must be looked at only afterwards.
std::string LocalReplyHead(const LocalRequest& request, LocalReply* reply, int64_t* sendFirst, int64_t* sendBytes) {
  *sendFirst = 0;
  *sendBytes = static_cast<int64_t>(reply->body.size());
  std::string extra;
  if (reply->fd >= 0) {
    struct stat st;
    if (fstat(reply->fd, &st) != 0) {
      LocalText(reply, 500, "cannot read the file\n");
      *sendBytes = static_cast<int64_t>(reply->body.size());
    } else {
      int64_t size = st.st_size, first = 0, bytes = size;
      bool bad = false;
      // Ranges apply only to successful file replies; a file sent with another status goes out
      // whole.
      if (request.range && reply->status == 200) {
        // The last N bytes: "-500" on a file of 2000 gives first 1500, last 1999 and 500 bytes.
        // Asking for more than the file holds starts at 0; asking for 0 bytes, or for any part of
        // an empty file, is bad.
        if (request.rangeFirst < 0) {
          bad = request.rangeLast == 0 || size == 0;
          first = std::max<int64_t>(0, size - request.rangeLast);
        } else {
          bad = request.rangeFirst >= size;
          first = request.rangeFirst;
        }
        // An end beyond the file is cut back: "1500-9999" on 2000 bytes ends at 1999. In the
        // suffix form rangeLast is a count, so the end is always the last byte.
        int64_t last = request.rangeFirst >= 0 && request.rangeLast >= 0 ? std::min(request.rangeLast, size - 1) : size - 1;
        if (bad) {
          LocalText(reply, 416, "the range is outside the file\n");
          extra += "Content-Range: bytes */" + std::to_string(size) + "\r\n";
          *sendBytes = static_cast<int64_t>(reply->body.size());
        } else {
          bytes = last - first + 1;
          reply->status = 206;
          extra += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                   std::to_string(size) + "\r\n";
        }
      }
      if (!bad) {
        *sendFirst = first;
        *sendBytes = bytes;
        extra += "Accept-Ranges: bytes\r\n";
      }
    }
  }
  std::string head = "HTTP/1.1 " + std::to_string(reply->status) + " " + Reason(reply->status) + "\r\n";
  if (!reply->type.empty()) head += "Content-Type: " + reply->type + "\r\n";
  head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
  for (const auto& [key, value] : reply->headers) head += key + ": " + value + "\r\n";
  head += extra;
  // A stream has no length to announce; its end is the closing of the connection.
  if (reply->stream) {
    head += "Connection: close\r\n\r\n";
  } else {
    head += "Content-Length: " + std::to_string(*sendBytes) + "\r\n";
    head += request.keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  }
  // Cleared only after Content-Length is written, so HEAD reports the size a GET would get but
  // sends no body.
  if (request.method == "HEAD") *sendBytes = 0;
  return head;
}

// ---- Following a folder ----

namespace {

// IN_ONLYDIR is not an event: it makes adding the watch fail if the path is not a folder.
const uint32_t kWatchMask = IN_CLOSE_WRITE | IN_ATTRIB | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                            IN_DELETE | IN_MOVE_SELF | IN_ONLYDIR;

std::string Join(const std::string& folder, const char* name) { return folder.empty() ? name : folder + "/" + name; }

// The time of the first change is kept while others join, so a file written without pause still
// gets reported instead of putting the report off forever.
void Pending(LocalFollow* f, const std::string& name, int64_t now) {
  f->pending.insert(name);
  if (f->firstPendingMs < 0) f->firstPendingMs = now;
}

// Watches a folder (open beneath the root, so the watch is on the folder the requests see) and,
// one level at a time, those below it. report: the folder is new, and its files are changes.
bool Watch(LocalFollow* f, const std::string& rel, int depth, bool report, int64_t now) {
  if (f->folders.size() >= static_cast<size_t>(kLocalMaxFollowedFolders)) return false;
  int dirFd = rel.empty() ? openat(f->rootFd, ".", kFolderFlags) : LocalOpenBeneath(f->rootFd, rel, true);
  if (dirFd < 0) return true;  // gone already, or not beneath: nothing to follow
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", dirFd);
  int wd = inotify_add_watch(f->inotifyFd, proc, kWatchMask);
  if (wd < 0) {
    close(dirFd);
    return false;
  }
  f->folders[wd] = rel;
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    close(dirFd);
    return true;
  }
  bool ok = true;
  std::vector<std::string> below;
  while (struct dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    struct stat st;
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      below.push_back(Join(rel, e->d_name));
    } else if (S_ISREG(st.st_mode)) {
      if (f->files.size() < kLocalMaxPolledFiles) f->files.insert(Join(rel, e->d_name));
      if (report) Pending(f, Join(rel, e->d_name), now);
    }
  }
  closedir(dir);
  if (depth < kLocalMaxFollowDepth)
    for (const std::string& sub : below) ok = ok && Watch(f, sub, depth + 1, report, now);
  return ok;
}

bool Within(const std::string& name, const std::string& folder) {
  return name == folder ||
         (name.size() > folder.size() && name.compare(0, folder.size(), folder) == 0 && name[folder.size()] == '/');
}

// Stops following a folder that left the tree; its files are gone from it, as a rescan would
// find them gone. The name is taken by value: a caller may pass a folder entry's own name, which
// the first loop erases.
void Unwatch(LocalFollow* f, std::string rel, int64_t now) {
  for (auto it = f->folders.begin(); it != f->folders.end();) {
    if (Within(it->second, rel)) {
      inotify_rm_watch(f->inotifyFd, it->first);
      it = f->folders.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = f->files.lower_bound(rel + "/"); it != f->files.end() && Within(*it, rel);) {
    Pending(f, *it, now);
    it = f->files.erase(it);
  }
}

// Owns dirFd. Links are neither followed nor recorded, and names starting with a dot are skipped
// as in Watch, so both ways of following see the same files.
void Scan(int dirFd, const std::string& rel, int depth, std::map<std::string, LocalFileStamp>* out) {
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    close(dirFd);
    return;
  }
  while (struct dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || out->size() >= kLocalMaxPolledFiles) continue;
    struct stat st;
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) && depth < kLocalMaxFollowDepth) {
      int sub = openat(dirfd(dir), e->d_name, kFolderFlags | O_NOFOLLOW);
      if (sub >= 0) Scan(sub, Join(rel, e->d_name), depth + 1, out);
    } else if (S_ISREG(st.st_mode)) {
      LocalFileStamp s;
      s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
      s.size = static_cast<int64_t>(st.st_size);
      (*out)[Join(rel, e->d_name)] = s;
    }
  }
  closedir(dir);
}

// Finds changes by comparing with the previous stamps: new names, other times or sizes, and names
// that are gone. If the root cannot be opened, it counts as empty and every known file is
// reported.
void Rescan(LocalFollow* f, int64_t now) {
  std::map<std::string, LocalFileStamp> stamps;
  int fd = openat(f->rootFd, ".", kFolderFlags);
  if (fd >= 0) Scan(fd, "", 0, &stamps);
  for (const auto& [name, s] : stamps) {
    auto old = f->stamps.find(name);
    if (old == f->stamps.end() || old->second.mtimeNs != s.mtimeNs || old->second.size != s.size) Pending(f, name, now);
  }
  for (const auto& entry : f->stamps)
    if (!stamps.count(entry.first)) Pending(f, entry.first, now);
  f->stamps.swap(stamps);
}

void ReadEvents(LocalFollow* f, int64_t now) {
  alignas(struct inotify_event) char buffer[16384];
  for (;;) {
    ssize_t n = read(f->inotifyFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
      const struct inotify_event* e = reinterpret_cast<const struct inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      if (e->mask & IN_IGNORED) {
        f->folders.erase(e->wd);
        continue;
      }
      auto folder = f->folders.find(e->wd);
      if (folder == f->folders.end()) continue;
      if (e->mask & IN_MOVE_SELF) {
        // Its new place (if still inside) is reported by the folder it moved into.
        if (!folder->second.empty()) Unwatch(f, folder->second, now);
        continue;
      }
      if (e->len == 0 || e->name[0] == '.') continue;
      std::string name = Join(folder->second, e->name);
      if (e->mask & IN_ISDIR) {
        if (e->mask & (IN_MOVED_FROM | IN_DELETE)) Unwatch(f, name, now);
        if ((e->mask & (IN_CREATE | IN_MOVED_TO)) && std::count(name.begin(), name.end(), '/') < kLocalMaxFollowDepth)
          Watch(f, name, static_cast<int>(std::count(name.begin(), name.end(), '/')) + 1, true, now);
        continue;
      }
      if (e->mask & (IN_DELETE | IN_MOVED_FROM)) f->files.erase(name);
      else if ((e->mask & (IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE)) && f->files.size() < kLocalMaxPolledFiles)
        f->files.insert(name);
      Pending(f, name, now);
    }
  }
}

}  // namespace

int LocalFollowStart(LocalFollow* f, int rootFd, const std::string& root, bool poll) {
  f->rootFd = rootFd;
  f->root = root;
  int64_t now = NowMs();
  if (!poll) {
    f->inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (f->inotifyFd >= 0 && !Watch(f, "", 0, false, now)) {
      // Too many folders for the system's watches: the rescan follows them all.
      close(f->inotifyFd);
      f->inotifyFd = -1;
      f->folders.clear();
      f->files.clear();
    }
  }
  if (f->inotifyFd < 0) {
    Rescan(f, now);
    f->pending.clear();
    f->firstPendingMs = -1;
    f->nextPollMs = now + kLocalPollMs;
  }
  return 0;
}

// Hands over all pending names in one batch once the settle time since the first has passed; until
// then changed comes back empty.
void LocalFollowCollect(LocalFollow* f, int64_t nowMs, std::vector<std::string>* changed) {
  changed->clear();
  if (f->inotifyFd >= 0) {
    ReadEvents(f, nowMs);
  } else if (f->rootFd >= 0 && nowMs >= f->nextPollMs) {
    Rescan(f, nowMs);
    f->nextPollMs = nowMs + kLocalPollMs;
  }
  if (!f->pending.empty() && nowMs - f->firstPendingMs >= kLocalSettleMs) {
    changed->assign(f->pending.begin(), f->pending.end());
    f->pending.clear();
    f->firstPendingMs = -1;
  }
}

// The time at which LocalFollowCollect next has something to do, or -1 for none. With inotify and
// nothing pending no timer is needed, as the descriptor wakes the loop.
int64_t LocalFollowDueMs(const LocalFollow* f) {
  if (!f->pending.empty()) return f->firstPendingMs + kLocalSettleMs;
  return f->inotifyFd >= 0 || f->rootFd < 0 ? -1 : f->nextPollMs;
}

void LocalFollowEnd(LocalFollow* f) {
  if (f->inotifyFd >= 0) close(f->inotifyFd);
  f->inotifyFd = -1;
  f->folders.clear();
  f->stamps.clear();
  f->files.clear();
  f->pending.clear();
  f->rootFd = -1;
}

// ---- The server ----

namespace {

// A connection goes from reading to writing, then back to reading or on to draining. Streaming
// lasts until the connection closes, and a closed one waits for Sweep.
enum ConnectionState { kReading, kWriting, kStreaming, kDraining, kClosed };

}  // namespace

struct LocalConnection {
  int fd = -1;
  ConnectionState state = kReading;
  std::string in;
  // Bytes before sent have already gone to the kernel; out is only emptied once everything has
  // gone.
  std::string out;
  size_t sent = 0;
  // Owned by the connection once set, and closed by Finished or CloseConnection.
  int file = -1;
  int64_t fileAt = 0, fileLeft = 0;
  bool closeAfter = false;
  bool more = false;  // a reply went out: what is buffered may hold the next request
  // Its meaning follows the state: the time allowed for a request, for progress in sending, or for
  // draining. Streams are not held to it.
  int64_t deadlineMs = 0;
};

namespace {

// Does not free or unlink the connection, as callers and loops still hold pointers to it. Setting
// the descriptors to -1 makes a second call harmless.
void CloseConnection(LocalConnection* c) {
  if (c->fd >= 0) close(c->fd);
  if (c->file >= 0) close(c->file);
  c->fd = c->file = -1;
  c->state = kClosed;
}

int Streams(const LocalServer* s) {
  int n = 0;
  for (const LocalConnection* c : s->connections) n += c->state == kStreaming;
  return n;
}

void Finished(LocalServer* s, LocalConnection* c, int64_t now);

// Sends what it can without blocking; moves on when the reply is out.
void Flush(LocalServer* s, LocalConnection* c, int64_t now) {
  while (c->sent < c->out.size()) {
    ssize_t n = send(c->fd, c->out.data() + c->sent, c->out.size() - c->sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // What is left stays in place; LocalServe polls for POLLOUT and calls Flush again.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      CloseConnection(c);
      return;
    }
    c->sent += static_cast<size_t>(n);
    // Every bit of progress renews the deadline, so a slow client is kept and only a stalled one
    // is dropped.
    c->deadlineMs = now + kLocalStallSeconds * 1000;
  }
  c->out.clear();
  c->sent = 0;
  if (c->state == kStreaming) return;
  while (c->file >= 0 && c->fileLeft > 0) {
    off_t at = static_cast<off_t>(c->fileAt);
    // sendfile reads at the given offset and advances only the local copy, so fileAt is moved by
    // hand below.
    ssize_t n = sendfile(c->fd, c->file, &at, static_cast<size_t>(std::min<int64_t>(c->fileLeft, 1 << 20)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      // The file shrank under the reply (or the client went): the promised length cannot be kept.
      CloseConnection(c);
      return;
    }
    c->fileAt += n;
    c->fileLeft -= n;
    c->deadlineMs = now + kLocalStallSeconds * 1000;
  }
  if (c->state == kWriting) Finished(s, c, now);
}

// Takes over reply->fd: it passes to the connection or is closed here, and is -1 on return.
void Answer(LocalServer* s, LocalConnection* c, const LocalRequest& request, LocalReply* reply, int64_t now) {
  // Done before the head is built, so that the refusal gets a normal head with a length; LocalText
  // clears stream.
  if (reply->stream && Streams(s) >= kLocalMaxStreams) LocalText(reply, 503, "too many open pages\n");
  int64_t first = 0, bytes = 0;
  c->out = LocalReplyHead(request, reply, &first, &bytes);
  c->sent = 0;
  c->deadlineMs = now + kLocalStallSeconds * 1000;
  if (reply->stream) {
    c->state = kStreaming;
    // In an event stream a line starting with a colon is a comment, which the browser ignores.
    c->out += ": connected\n\n";
  } else {
    c->state = kWriting;
    c->closeAfter = !request.keepAlive;
    // With nothing to send, for HEAD or an empty file, the descriptor is closed at once.
    if (reply->fd >= 0 && bytes > 0) {
      c->file = reply->fd;
      c->fileAt = first;
      c->fileLeft = bytes;
    } else if (reply->fd >= 0) {
      close(reply->fd);
    } else if (request.method != "HEAD") {
      c->out += reply->body;
    }
  }
  reply->fd = -1;
  Flush(s, c, now);
}

void Refuse(LocalServer* s, LocalConnection* c, int status, int64_t now) {
  LocalRequest request;
  request.method = "GET";
  LocalReply reply;
  LocalText(&reply, status, std::string(Reason(status)) + "\n");
  Answer(s, c, request, &reply, now);
}

// The whole value must match, port included: with port 8080, "localhost:8080" passes at 9 + 1 + 4
// = 14 characters, while "localhost" alone does not.
bool HostIs(const std::string& host, const char* name, const std::string& port) {
  size_t n = std::strlen(name);
  return host.size() == n + 1 + port.size() && host.compare(0, n, name) == 0 && host[n] == ':' &&
         host.compare(n + 1, std::string::npos, port) == 0;
}

// Answers every whole request in the buffer, one at a time.
void Process(LocalServer* s, LocalConnection* c, int64_t now) {
  while (c->state == kReading && !c->in.empty()) {
    LocalRequest request;
    size_t used = 0;
    int r = LocalParseRequest(c->in.data(), c->in.size(), &request, &used, s->maxBody);
    if (r == kLocalIncomplete) return;
    if (r != kLocalComplete) {
      c->in.clear();
      Refuse(s, c, r, now);
      return;
    }
    c->in.erase(0, used);
    LocalReply reply;
    std::string host = LocalHeader(request, "host"), port = std::to_string(s->port);
    // Only requests addressed to this server by its loopback name: a page elsewhere that points a
    // name of its own at 127.0.0.1 gets nothing.
    if (!HostIs(host, "127.0.0.1", port) && !HostIs(host, "localhost", port)) LocalText(&reply, 403, "unknown host\n");
    else s->handler(s->context, request, &reply);
    Answer(s, c, request, &reply, now);
  }
}

void Finished(LocalServer*, LocalConnection* c, int64_t now) {
  if (c->file >= 0) close(c->file);
  c->file = -1;
  if (c->closeAfter) {
    // Whatever the client still sends is read and dropped for a moment, so that closing does not
    // reset the connection before it has read the reply.
    shutdown(c->fd, SHUT_WR);
    c->state = kDraining;
    c->deadlineMs = now + kDrainMs;
    return;
  }
  c->state = kReading;
  c->deadlineMs = now + kLocalRequestSeconds * 1000;
  // Bytes already buffered here cause no further POLLIN, so LocalServe has to be told to look at
  // them.
  c->more = !c->in.empty();
}

void Receive(LocalServer* s, LocalConnection* c, int64_t now) {
  char scratch[4096];
  for (;;) {
    bool keep = c->state == kReading;
    size_t room = keep ? kLocalMaxHead + s->maxBody - c->in.size() : sizeof scratch;
    if (keep && room == 0) break;
    char* into = scratch;
    size_t want = std::min(room, sizeof scratch);
    ssize_t n = recv(c->fd, into, want, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      CloseConnection(c);
      return;
    }
    if (keep) c->in.append(scratch, static_cast<size_t>(n));
  }
  if (c->state == kReading) Process(s, c, now);
}

void Accept(LocalServer* s, int64_t now) {
  // Limits the new connections per round, so that a rush of them does not hold up the existing
  // ones.
  for (int i = 0; i < 64; i++) {
    int fd = accept4(s->listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)) {
      // No descriptor for it: the waiting connection stays queued, and the listening socket is
      // left alone for a moment instead of waking the loop again and again.
      s->acceptAfterMs = now + kAcceptPauseMs;
      return;
    }
    if (fd < 0) return;
    size_t open = 0;
    LocalConnection* oldest = nullptr;
    for (LocalConnection* c : s->connections) {
      if (c->state == kClosed) continue;
      open++;
      // Only connections waiting for a request or draining may be given up; those being answered
      // and open streams are left alone. The smallest deadline marks the one that has waited
      // longest.
      if ((c->state == kReading || c->state == kDraining) && (!oldest || c->deadlineMs < oldest->deadlineMs)) oldest = c;
    }
    if (open >= static_cast<size_t>(kLocalMaxConnections)) {
      // Full: the connection that has waited longest for its request makes room.
      if (!oldest) {
        close(fd);
        continue;
      }
      CloseConnection(oldest);
    }
    LocalConnection* c = new LocalConnection;
    c->fd = fd;
    c->deadlineMs = now + kLocalRequestSeconds * 1000;
    // Not in this round's poll list, so its first bytes are read in the next round.
    s->connections.push_back(c);
  }
}

// Deleting inside the predicate works because remove_if calls it exactly once per element. It runs
// at the end of a round, when the polled pointers are no longer used.
void Sweep(LocalServer* s) {
  auto& list = s->connections;
  auto end = std::remove_if(list.begin(), list.end(), [](LocalConnection* c) {
    if (c->state != kClosed) return false;
    delete c;
    return true;
  });
  list.erase(end, list.end());
}

}  // namespace

// Returns 0 or one of the kLocalListen codes, with the reason in why. After a failure the
// descriptors already opened stay in s for LocalClose to close.
int LocalListen(LocalServer* s, int port, std::string* why) {
  // SIGINT and SIGTERM are taken by the loop from here on, so one that comes before it runs is
  // not lost; SIGPIPE would end the process when a client goes during sendfile.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // signalfd only receives signals that are blocked; otherwise their default action would end the
  // process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  s->signalFd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  s->listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s->signalFd < 0 || s->listenFd < 0) {
    *why = std::strerror(errno);
    return kLocalListenFailed;
  }
  // SO_REUSEADDR lets a new server take a port that a stopped one left in TIME_WAIT; it never
  // shares a port another socket listens on (that would take SO_REUSEPORT, which is not set).
  int one = 1;
  setsockopt(s->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s->listenFd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0 || listen(s->listenFd, kLocalBacklog) != 0) {
    // Saved first, since later library calls may change errno.
    int e = errno;
    *why = std::strerror(e);
    return e == EADDRINUSE ? kLocalListenInUse : kLocalListenFailed;
  }
  socklen_t len = sizeof a;
  if (getsockname(s->listenFd, reinterpret_cast<struct sockaddr*>(&a), &len) != 0) {
    *why = std::strerror(errno);
    return kLocalListenFailed;
  }
  // With port 0 the system picks a free one. The real number is needed here, as the Host check
  // compares against it.
  s->port = ntohs(a.sin_port);
  return 0;
}

// The message is sent unchanged, so it must already be in event-stream form, with its closing
// blank line.
void LocalBroadcast(LocalServer* s, const std::string& message) {
  int64_t now = NowMs();
  for (LocalConnection* c : s->connections) {
    if (c->state != kStreaming) continue;
    // Counts only what is still unsent: 65000 bytes waiting plus a message of 600 exceed the 65536
    // allowed.
    if (c->out.size() - c->sent + message.size() > kMaxStreamBacklog) {
      CloseConnection(c);  // a page that stopped reading
      continue;
    }
    c->out += message;
    Flush(s, c, now);
  }
}

int LocalServe(LocalServer* s) {
  std::vector<struct pollfd> fds;
  std::vector<LocalConnection*> polled;
  std::vector<std::string> changed;
  int64_t nextBeat = NowMs() + kHeartbeatMs;
  while (s->signal == 0) {
    int64_t now = NowMs(), due = nextBeat;
    for (const LocalConnection* c : s->connections)
      if (c->state != kStreaming && c->state != kClosed) due = std::min(due, c->more ? now : c->deadlineMs);
    if (s->follow && LocalFollowDueMs(s->follow) >= 0) due = std::min(due, LocalFollowDueMs(s->follow));
    if (s->tick && s->tickDueMs >= 0) due = std::min(due, s->tickDueMs);
    bool accepting = now >= s->acceptAfterMs;
    if (!accepting) due = std::min(due, s->acceptAfterMs);
    fds.clear();
    polled.clear();
    fds.push_back({s->signalFd, POLLIN, 0});
    fds.push_back({accepting ? s->listenFd : -1, POLLIN, 0});
    fds.push_back({s->follow ? s->follow->inotifyFd : -1, POLLIN, 0});
    for (LocalConnection* c : s->connections) {
      short events = 0;
      if (c->state == kReading || c->state == kDraining || c->state == kStreaming) events |= POLLIN;
      if (c->state == kWriting || (c->state == kStreaming && c->sent < c->out.size())) events |= POLLOUT;
      fds.push_back({c->fd, events, 0});
      polled.push_back(c);
    }
    int timeout = static_cast<int>(std::clamp<int64_t>(due - now, 0, 1000));
    int ready = poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) break;
    now = NowMs();
    if (fds[0].revents & POLLIN) {
      struct signalfd_siginfo info;
      if (read(s->signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) s->signal = static_cast<int>(info.ssi_signo);
      break;
    }
    for (size_t i = 0; i < polled.size(); i++) {
      LocalConnection* c = polled[i];
      short r = fds[i + 3].revents;
      if (!r || c->state == kClosed) continue;
      if (r & (POLLIN | POLLHUP | POLLERR)) {
        if (c->state == kReading || c->state == kStreaming || c->state == kDraining) Receive(s, c, now);
        else if (r & (POLLHUP | POLLERR)) CloseConnection(c);
      }
      if ((r & POLLOUT) && (c->state == kWriting || c->state == kStreaming)) Flush(s, c, now);
    }
    for (LocalConnection* c : s->connections) {
      if (c->state != kReading || !c->more) continue;
      c->more = false;
      Process(s, c, now);
    }
    if (fds[1].revents & POLLIN) Accept(s, now);
    if (s->follow && ((fds[2].revents & POLLIN) || (LocalFollowDueMs(s->follow) >= 0 && LocalFollowDueMs(s->follow) <= now))) {
      LocalFollowCollect(s->follow, now, &changed);
      if (!changed.empty() && s->changed) s->changed(s->context, changed);
    }
    if (s->tick && s->tickDueMs >= 0 && NowMs() >= s->tickDueMs) s->tick(s->context, &s->tickDueMs);
    if (now >= nextBeat) {
      // A comment line keeps finding out whether each page is still there.
      LocalBroadcast(s, ": still here\n\n");
      nextBeat = now + kHeartbeatMs;
    }
    for (LocalConnection* c : s->connections)
      if (c->state != kStreaming && c->state != kClosed && now >= c->deadlineMs) CloseConnection(c);
    Sweep(s);
  }
  return s->signal;
}

// Also fits after a failed LocalListen. Unsent replies are dropped, and s->follow is left for its
// owner to end.
void LocalClose(LocalServer* s) {
  for (LocalConnection* c : s->connections) {
    CloseConnection(c);
    delete c;
  }
  s->connections.clear();
  if (s->listenFd >= 0) close(s->listenFd);
  if (s->signalFd >= 0) close(s->signalFd);
  s->listenFd = s->signalFd = -1;
}
