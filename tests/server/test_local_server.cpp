// The local server's pieces without sockets: reading requests, opening names beneath a folder
// (both by openat2 and by the walk used where it is missing), following a folder for changes.
#include "../../tools/common/local_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "support/files.h"

namespace {

struct ParseCase {
  const char* what;
  std::string bytes;
  int result;
};

TEST(LocalParseRequest, RefusesWhatIsOverALimitOrMalformedAndWaitsForTheRest) {
  const std::string get = "GET /a HTTP/1.1\r\nHost: h\r\n";
  std::string manyHeaders = get;
  for (int i = 0; i < kLocalMaxHeaders; i++) manyHeaders += "X-" + std::to_string(i) + ": 1\r\n";
  const ParseCase cases[] = {
      {"a whole request", get + "\r\n", kLocalComplete},
      {"bare line feeds", "GET /a HTTP/1.1\nHost: h\n\n", kLocalComplete},
      {"HTTP/1.0 without Host", "GET /a HTTP/1.0\r\n\r\n", kLocalComplete},
      {"no empty line yet", get, kLocalIncomplete},
      {"half a request line", "GET /a HT", kLocalIncomplete},
      {"a request line of the limit without an end", std::string(kLocalMaxLine, 'a'), 414},
      {"a head of the limit without an end", "GET / HTTP/1.1\r\nX: " + std::string(kLocalMaxHead, 'x'), 431},
      // The limit counts headers: Host and 64 others are one too many.
      {"one header too many", manyHeaders + "\r\n", 431},
      {"a body over the limit", get + "Content-Length: " + std::to_string(kLocalMaxBody + 1) + "\r\n\r\n", 413},
      {"a body at the limit, not there yet", get + "Content-Length: " + std::to_string(kLocalMaxBody) + "\r\n\r\n", kLocalIncomplete},
      {"a chunked body", get + "Transfer-Encoding: chunked\r\n\r\n", 501},
      {"two lengths that differ", get + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"a length that is no number", get + "Content-Length: 1x\r\n\r\n", 400},
      {"HTTP/1.1 without Host", "GET /a HTTP/1.1\r\n\r\n", 400},
      {"two Hosts", get + "Host: i\r\n\r\n", 400},
      {"another version", "GET /a HTTP/2.0\r\nHost: h\r\n\r\n", 505},
      {"no version", "GET /a\r\nHost: h\r\n\r\n", 400},
      {"a method with a byte no token has", "G(T /a HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"a target that is no path", "GET http://h/a HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"a bad escape", "GET /a%2 HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"a folded header", get + "X: 1\r\n 2\r\n\r\n", 400},
      {"a control byte in a value", get + "X: 1\x01\r\n\r\n", 400},
      {"a header without a colon", get + "X\r\n\r\n", 400},
  };
  for (const ParseCase& c : cases) {
    LocalRequest r;
    size_t used = 0;
    EXPECT_EQ(LocalParseRequest(c.bytes.data(), c.bytes.size(), &r, &used), c.result) << c.what;
  }
}

TEST(LocalParseRequest, DecodesThePathKeepsTheQueryAndCountsTheBody) {
  const std::string first = "GET /files/caf%C3%A9%2Fx.txt?v=1%20 HTTP/1.1\r\nHOST: 127.0.0.1:9\r\nContent-Length: 3\r\n\r\nabc";
  const std::string both = first + "GET /b HTTP/1.1\r\nHost: h\r\n\r\n";
  LocalRequest r;
  size_t used = 0;
  ASSERT_EQ(LocalParseRequest(both.data(), both.size(), &r, &used), kLocalComplete);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/files/caf\xC3\xA9/x.txt");
  EXPECT_EQ(r.query, "v=1%20");
  EXPECT_EQ(LocalHeader(r, "host"), "127.0.0.1:9");
  EXPECT_TRUE(r.keepAlive);
  // The body belongs to the first request; the second starts right after it.
  EXPECT_EQ(used, first.size());
  ASSERT_EQ(LocalParseRequest(both.data() + used, both.size() - used, &r, &used), kLocalComplete);
  EXPECT_EQ(r.path, "/b");
  // Escapes in either letter case.
  const std::string lower = "GET /caf%c3%a9 HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_EQ(LocalParseRequest(lower.data(), lower.size(), &r, &used), kLocalComplete);
  EXPECT_EQ(r.path, "/caf\xC3\xA9");
  // A decoded NUL stays in the path, where every name check refuses it.
  const std::string nul = "GET /files/%00a HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_EQ(LocalParseRequest(nul.data(), nul.size(), &r, &used), kLocalComplete);
  EXPECT_EQ(r.path, std::string("/files/\0a", 9));
}

TEST(LocalParseRequest, KeepsConnectionsAsEachVersionSays) {
  const struct {
    const char* request;
    bool keepAlive;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: h\r\nConnection: Close\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: h\r\nConnection: foo, close\r\n\r\n", false},
      {"GET / HTTP/1.0\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    LocalRequest r;
    size_t used = 0;
    ASSERT_EQ(LocalParseRequest(c.request, std::strlen(c.request), &r, &used), kLocalComplete) << c.request;
    EXPECT_EQ(r.keepAlive, c.keepAlive) << c.request;
  }
}

TEST(LocalParseRequest, TakesOneByteRangeAndNoOther) {
  const struct {
    const char* value;
    bool range;
    int64_t first, last;
  } cases[] = {
      {"bytes=0-9", true, 0, 9},    {"bytes=5-", true, 5, -1},      {"bytes=-7", true, -1, 7},
      {"bytes=3-3", true, 3, 3},    {"bytes=9-3", false, -1, -1},   {"bytes=0-1,4-5", false, -1, -1},
      {"bytes=-", false, -1, -1},   {"bytes=a-1", false, -1, -1},   {"items=0-1", false, -1, -1},
      {"bytes=1234567890123456789-", false, -1, -1}, {"bytes=5", false, -1, -1},
  };
  for (const auto& c : cases) {
    std::string req = std::string("GET / HTTP/1.1\r\nHost: h\r\nRange: ") + c.value + "\r\n\r\n";
    LocalRequest r;
    size_t used = 0;
    ASSERT_EQ(LocalParseRequest(req.data(), req.size(), &r, &used), kLocalComplete) << c.value;
    EXPECT_EQ(r.range, c.range) << c.value;
    EXPECT_EQ(r.rangeFirst, c.first) << c.value;
    EXPECT_EQ(r.rangeLast, c.last) << c.value;
  }
  // Two Range headers: no range.
  std::string two = "GET / HTTP/1.1\r\nHost: h\r\nRange: bytes=0-1\r\nRange: bytes=2-3\r\n\r\n";
  LocalRequest r;
  size_t used = 0;
  ASSERT_EQ(LocalParseRequest(two.data(), two.size(), &r, &used), kLocalComplete);
  EXPECT_FALSE(r.range);
}

TEST(LocalNameAllowed, TakesOnlyPlainRelativeNames) {
  const struct {
    std::string name;
    bool allowed;
  } cases[] = {
      {"a.txt", true},       {"sub/a.txt", true},   {"a..b", true},        {"", false},
      {"/a.txt", false},     {"../a", false},       {"sub/../a", false},   {"./a", false},
      {".hidden", false},    {"sub/.git/x", false}, {"a//b", false},       {"a/", false},
      {"a\\b", false},       {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalNameAllowed(c.name), c.allowed) << c.name;
}

// A served folder with files, links that stay inside and links, a hard link, a FIFO and a folder
// that lead elsewhere, beside a folder outside it.
class Beneath : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    dir.Write("outside.txt", "outside");
    fs::create_directories(dir.Path("served/sub/deep"));
    dir.Write("served/a.txt", "a");
    dir.Write("served/sub/b.txt", "b");
    fs::create_symlink("a.txt", dir.Path("served/in"));
    fs::create_symlink("../a.txt", dir.Path("served/sub/up"));
    fs::create_symlink("deep/../../a.txt", dir.Path("served/sub/around"));
    fs::create_symlink("sub", dir.Path("served/subdir"));
    fs::create_symlink("../outside.txt", dir.Path("served/out"));
    fs::create_symlink("../../../outside.txt", dir.Path("served/sub/deep/far"));
    fs::create_symlink(dir.Path("served/a.txt"), dir.Path("served/absolute"));
    fs::create_symlink("loop", dir.Path("served/loop"));
    fs::create_symlink("..", dir.Path("served/parent"));
    fs::create_hard_link(dir.Path("outside.txt"), dir.Path("served/hard"));
    ASSERT_EQ(mkfifo(dir.Path("served/fifo").c_str(), 0600), 0);
    root = open(dir.Path("served").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
  }
  void TearDown() override { close(root); }

  // The bytes of the file opened, or "refused".
  std::string Read(const std::string& name) {
    int fd = LocalOpenBeneath(root, name, false, GetParam());
    if (fd < 0) return "refused";
    char buffer[64];
    ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  }

  support::TempDir dir;
  int root = -1;
};

TEST_P(Beneath, FollowsLinksOnlyWhileTheyStayInside) {
  const struct {
    const char* name;
    const char* bytes;
  } cases[] = {
      {"a.txt", "a"},          {"sub/b.txt", "b"},       {"in", "a"},
      {"sub/up", "a"},         {"sub/around", "a"},      {"subdir/b.txt", "b"},
      {"out", "refused"},      {"sub/deep/far", "refused"}, {"absolute", "refused"},
      {"loop", "refused"},     {"parent/outside.txt", "refused"}, {"hard", "refused"},
      {"fifo", "refused"},     {"sub", "refused"},       {"missing", "refused"},
      {"a.txt/x", "refused"},  {"../outside.txt", "refused"},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.name), c.bytes) << c.name;
}

// As the system counts: a name may lead through 40 links, not 41.
TEST_P(Beneath, FollowsAChainOfFortyLinksAndNoMore) {
  namespace fs = std::filesystem;
  auto link = [](int i) {
    std::string name = "c";
    return name += std::to_string(i);
  };
  fs::create_symlink("a.txt", dir.Path("served/c41"));
  for (int i = 40; i >= 1; i--) fs::create_symlink(link(i + 1), dir.Path("served/" + link(i)));
  EXPECT_EQ(Read("c2"), "a");  // c2 -> ... -> c41 -> a.txt: 40 links
  EXPECT_EQ(Read("c1"), "refused");
}

TEST_P(Beneath, OpensFoldersOnlyWhenAskedTo) {
  int fd = LocalOpenBeneath(root, "subdir", true, GetParam());
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  EXPECT_EQ(LocalOpenBeneath(root, "parent", true, GetParam()), -1);
  EXPECT_EQ(LocalOpenBeneath(root, "a.txt", true, GetParam()), -1);
}

// A folder inside swapped for a link to the folder outside, over and over, while the same name
// is opened: every open gives the inside file or nothing.
TEST_P(Beneath, ASwapOfAFolderForALinkNeverLeadsOut) {
  namespace fs = std::filesystem;
  fs::create_directories(dir.Path("real"));
  dir.Write("real/outside.txt", "inside");
  fs::create_symlink("..", dir.Path("link"));  // once in the served folder: the folder above it
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    std::string real = dir.Path("real"), link = dir.Path("link"), spot = dir.Path("served/race");
    while (!stop) {
      std::rename(real.c_str(), spot.c_str());
      std::rename(spot.c_str(), real.c_str());
      std::rename(link.c_str(), spot.c_str());
      std::rename(spot.c_str(), link.c_str());
    }
  });
  int inside = 0, outside = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < end) {
    std::string got = Read("race/outside.txt");
    inside += got == "inside";
    outside += got == "outside";
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 0) << "the swap never left the folder in place: the race was not run";
}

// A file whose names all lie in the folder is served by each; once it has a name outside too,
// by none.
TEST_P(Beneath, ServesAFileWithSeveralNamesOnlyWhileAllAreInside) {
  namespace fs = std::filesystem;
  dir.Write("served/sub/deep/twin", "twin");
  fs::create_hard_link(dir.Path("served/sub/deep/twin"), dir.Path("served/twin"));
  EXPECT_EQ(Read("twin"), "twin");
  EXPECT_EQ(Read("sub/deep/twin"), "twin");
  fs::create_hard_link(dir.Path("served/twin"), dir.Path("twin-outside"));
  EXPECT_EQ(Read("twin"), "refused");
  EXPECT_EQ(Read("sub/deep/twin"), "refused");
  fs::remove(dir.Path("twin-outside"));
  EXPECT_EQ(Read("twin"), "twin");
}

INSTANTIATE_TEST_SUITE_P(ByMethod, Beneath, testing::Values(kLocalResolveAuto, kLocalResolveWalk),
                         [](const testing::TestParamInfo<int>& p) { return p.param == kLocalResolveWalk ? "Walk" : "Auto"; });

// Follows a folder, in either way, and gives what the first settled batch names.
class Follow : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.Path("sub"));
    dir.Write("a.txt", "a");
    dir.Write("sub/b.txt", "b");
    dir.Write(".hidden", "h");
    dir.Write("sub/.hidden", "h");
    root = open(dir.Path("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    LocalFollowStart(&follow, root, dir.Path(""), GetParam());
    ASSERT_EQ(follow.inotifyFd < 0, GetParam());
  }
  void TearDown() override {
    LocalFollowEnd(&follow);
    close(root);
  }
  // Clock values far past anything the follower has seen: a rescan is due, and a batch settles
  // kLocalSettleMs after the first change it holds.
  std::vector<std::string> Changes() {
    std::vector<std::string> names, more;
    now += 10 * kLocalPollMs;
    LocalFollowCollect(&follow, now, &names);
    now += kLocalSettleMs;
    LocalFollowCollect(&follow, now, &more);
    names.insert(names.end(), more.begin(), more.end());
    return names;
  }
  support::TempDir dir;
  int root = -1;
  LocalFollow follow;
  int64_t now = int64_t(1) << 40;
};

TEST_P(Follow, NamesChangedNewAndRemovedFilesButNoHiddenOnes) {
  EXPECT_EQ(Changes(), std::vector<std::string>{});
  dir.Write("a.txt", "longer");
  dir.Write("sub/new.txt", "n");
  dir.Write(".hidden", "changed too");
  std::filesystem::remove(dir.Path("sub/b.txt"));
  EXPECT_EQ(Changes(), (std::vector<std::string>{"a.txt", "sub/b.txt", "sub/new.txt"}));
  EXPECT_EQ(Changes(), std::vector<std::string>{});
  // A folder made after the start is followed too.
  std::filesystem::create_directories(dir.Path("later"));
  Changes();
  dir.Write("later/c.txt", "c");
  EXPECT_EQ(Changes(), std::vector<std::string>{"later/c.txt"});
}

TEST_P(Follow, NamesAFileWhoseTimeAloneChanged) {
  // The same size and the same fraction of a second, one second later.
  struct stat st;
  ASSERT_EQ(stat(dir.Path("a.txt").c_str(), &st), 0);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += 1;
  ASSERT_EQ(utimensat(AT_FDCWD, dir.Path("a.txt").c_str(), times, 0), 0);
  EXPECT_EQ(Changes(), std::vector<std::string>{"a.txt"});
}

// A folder moved out of the followed one is no longer followed under its old name, and the files
// that went with it are named as gone; one whose name it begins is still followed.
TEST_P(Follow, LetsGoOfAFolderMovedOut) {
  std::filesystem::create_directories(dir.Path("sub2"));
  std::filesystem::create_directories(dir.Path("sub/deeper"));
  Changes();
  dir.Write("sub/deeper/d.txt", "d");
  Changes();
  support::TempDir elsewhere;
  std::filesystem::rename(dir.Path("sub"), elsewhere.Path("sub"));
  EXPECT_EQ(Changes(), (std::vector<std::string>{"sub/b.txt", "sub/deeper/d.txt"}));
  elsewhere.Write("sub/b.txt", "written where it went");
  dir.Write("sub2/c.txt", "c");
  EXPECT_EQ(Changes(), std::vector<std::string>{"sub2/c.txt"});
}

// A folder renamed inside the followed one is followed under its new name: the files that went
// with it are named at both places, and a file written into it later is named too.
TEST_P(Follow, FollowsAFolderRenamedInside) {
  Changes();
  std::filesystem::rename(dir.Path("sub"), dir.Path("moved"));
  EXPECT_EQ(Changes(), (std::vector<std::string>{"moved/b.txt", "sub/b.txt"}));
  dir.Write("moved/c.txt", "c");
  EXPECT_EQ(Changes(), std::vector<std::string>{"moved/c.txt"});
  std::filesystem::rename(dir.Path("moved"), dir.Path("sub"));
  Changes();
  dir.Write("sub/d.txt", "d");
  EXPECT_EQ(Changes(), std::vector<std::string>{"sub/d.txt"});
}

TEST_P(Follow, WaitsForABatchToSettle) {
  dir.Write("a.txt", "longer");
  std::vector<std::string> names;
  now += 10 * kLocalPollMs;
  LocalFollowCollect(&follow, now, &names);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(LocalFollowDueMs(&follow), now + kLocalSettleMs);
  LocalFollowCollect(&follow, now + kLocalSettleMs - 1, &names);
  EXPECT_TRUE(names.empty());
  LocalFollowCollect(&follow, now + kLocalSettleMs, &names);
  EXPECT_EQ(names, std::vector<std::string>{"a.txt"});
}

// Polling rescans no sooner than kLocalPollMs after the last scan.
TEST(FollowByPolling, RescansOnlyWhenDue) {
  support::TempDir dir;
  dir.Write("a.txt", "a");
  int root = open(dir.Path("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root, 0);
  LocalFollow follow;
  LocalFollowStart(&follow, root, dir.Path(""), true);
  int64_t due = LocalFollowDueMs(&follow);
  dir.Write("a.txt", "longer");
  std::vector<std::string> names;
  LocalFollowCollect(&follow, due - 1, &names);
  EXPECT_TRUE(follow.pending.empty()) << "rescanned before it was due";
  LocalFollowCollect(&follow, due, &names);
  EXPECT_EQ(follow.pending.size(), 1u);
  LocalFollowEnd(&follow);
  close(root);
}

// A server closed twice (or never started) closes no descriptor of anyone else's.
TEST(LocalServer, ClosingTwiceClosesNothingElse) {
  LocalServer zeroed;
  LocalClose(&zeroed);
  EXPECT_NE(fcntl(0, F_GETFD), -1) << "a zeroed server closed standard input";
  LocalServer server;
  std::string why;
  ASSERT_EQ(LocalListen(&server, 0, &why), 0) << why;
  EXPECT_GT(server.port, 0);
  LocalClose(&server);
  EXPECT_EQ(server.listenFd, -1);
  EXPECT_EQ(server.signalFd, -1);
  LocalClose(&server);
  EXPECT_NE(fcntl(1, F_GETFD), -1) << "closing twice closed standard output";
}

INSTANTIATE_TEST_SUITE_P(ByWay, Follow, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Polling" : "Notified"; });

}  // namespace
