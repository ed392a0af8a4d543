// The file-system primitives below everything else: paths at the root, the one walker (no
// link followed, what a directory holds before it, no limit of a path's length), a
// directory emptied through its descriptor wherever its path leads now, utilities run with
// their arguments whole and in a process group of their own, the locks of running
// installers, and a flush that says why it cannot be made.
#include "file_system.h"

#include "fixture.h"

#include <fcntl.h>
#include <set>

class FileSystem : public Temp_tree {
protected:
  // The paths `walk_tree` visits below `path` (relative to root), in their order, relative
  // to root; false when the walk failed, with its error.
  std::vector<std::string> visited(const std::string &path, bool follow, std::string &error,
                                   bool &ok) {
    std::vector<std::string> seen;
    ok = walk_tree(
        root + "/" + path,
        [&](const Tree_entry &entry, std::string &) {
          seen.push_back(entry.path.substr(root.size() + 1));
          return true;
        },
        error, nullptr, follow);
    return seen;
  }
};

TEST(Paths, ParentAndJoinedAtTheRootAndBelow) {
  const std::pair<const char *, const char *> parents[] = {
      {"/", "/"}, {"/opt", "/"}, {"/opt/v", "/opt"}, {"v", "."}, {"a/v", "a"}};
  for (const auto &[path, parent] : parents)
    EXPECT_EQ(parent_of(path), parent) << path;
  EXPECT_EQ(joined("/", "v"), "/v");
  EXPECT_EQ(joined("/opt", "v"), "/opt/v");
}

// Each entry is visited once what it holds has been (so that a removal can take it there),
// the top last; a link is visited as itself and never entered, but the top when asked.
TEST_F(FileSystem, AWalkSeesWhatADirectoryHoldsFirstAndNeverEntersALink) {
  dir("outside");
  file("outside/x", "x");
  dir("t");
  dir("t/d");
  file("t/d/f", "f");
  dir("t/d/e");
  file("t/g", "g");
  link(root + "/outside", "t/to-outside");
  link(root + "/t", "to-t");
  struct Case {
    const char *what, *path;
    bool follow;
    std::vector<std::string> expected; // in any order that puts each directory after its own
  } cases[] = {
      {"a tree", "t", false, {"t/d/f", "t/d/e", "t/d", "t/g", "t/to-outside", "t"}},
      {"a link at the top, not followed", "to-t", false, {"to-t"}},
      {"a link at the top, followed",
       "to-t",
       true,
       {"to-t/d/f", "to-t/d/e", "to-t/d", "to-t/g", "to-t/to-outside", "to-t"}},
      {"nothing there", "missing", false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    bool ok;
    const std::vector<std::string> seen = visited(c.path, c.follow, error, ok);
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(std::multiset<std::string>(seen.begin(), seen.end()),
              std::multiset<std::string>(c.expected.begin(), c.expected.end()));
    for (size_t i = 0; i < seen.size(); ++i)
      for (size_t j = i + 1; j < seen.size(); ++j)
        EXPECT_NE(seen[j].rfind(seen[i] + "/", 0), 0u) << seen[i] << " before " << seen[j];
  }
}

// A tree whose paths are longer than a path may be (PATH_MAX) is counted and removed whole
// through directory descriptors, and a link at its bottom leaves what it leads to.
TEST_F(FileSystem, ATreeDeeperThanAPathMayBeIsCountedAndRemoved) {
  dir("outside");
  file("outside/x", "x");
  dir("deep");
  const std::string name(200, 'n');
  int at = open((root + "/deep").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  const int levels = 30; // 30 * 201 bytes: beyond PATH_MAX
  for (int level = 0; level < levels; ++level) {
    ASSERT_EQ(mkdirat(at, name.c_str(), 0755), 0) << std::strerror(errno);
    const int file = openat(at, "f", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, "12345", 5), 5);
    close(file);
    const int below = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(at);
    at = below;
    ASSERT_GE(at, 0);
  }
  ASSERT_EQ(symlinkat((root + "/outside").c_str(), at, "to-outside"), 0);
  close(at);
  const Tree_size size = tree_size(root + "/deep");
  EXPECT_EQ(size.entries, 1u + 2 * levels + 1);
  EXPECT_EQ(size.bytes, 5u * levels);
  std::string error;
  unsigned long long gone = 0;
  EXPECT_TRUE(remove_tree(root + "/deep", error, [&](unsigned long long n) { gone = n; })) << error;
  EXPECT_FALSE(exists("deep"));
  EXPECT_EQ(gone, size.entries);
  EXPECT_EQ(read("outside/x"), "x");
}

// A directory is emptied below its descriptor: renamed meanwhile, and another put in its
// place, it is the one emptied, and the one at its path now is left alone.
TEST_F(FileSystem, ADirectoryIsEmptiedThroughItsDescriptorWhereverItsPathLeadsNow) {
  dir("outside");
  file("outside/x", "x");
  dir("d");
  file("d/f", "f");
  dir("d/e");
  file("d/e/g", "g");
  link(root + "/outside", "d/to-outside");
  const int fd = open((root + "/d").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(rename((root + "/d").c_str(), (root + "/aside").c_str()), 0);
  dir("d");
  file("d/mine", "mine");
  std::string error;
  EXPECT_TRUE(empty_directory(fd, root + "/d", error)) << error;
  struct stat st;
  EXPECT_EQ(fstat(fd, &st), 0); // still open
  close(fd);
  EXPECT_EQ(tree("aside"), "");
  EXPECT_TRUE(exists("aside"));
  EXPECT_EQ(read("d/mine"), "mine");
  EXPECT_EQ(read("outside/x"), "x");
}

// A utility gets each argument whole, never through a shell, and runs in a process group of
// its own, so that a Ctrl+C meant for the installer does not stop it half way; a failure
// says how it ended.
TEST(RunUtility, TakesItsArgumentsWholeInAGroupOfItsOwnAndSaysHowItEnded) {
  struct Case {
    const char *what;
    std::vector<const char *> argv;
    const char *reason; // nullptr: it succeeds
  } cases[] = {
      {"an argument with blanks and a semicolon",
       {"/bin/sh", "-c", "[ \"$1\" = 'a b;c' ]", "sh", "a b;c"},
       nullptr},
      {"a process group of its own",
       {"/bin/sh", "-c", "set -- $(cat /proc/$$/stat); [ \"$5\" = $$ ]"},
       nullptr},
      {"a failure", {"/bin/false"}, "/bin/false exited with status 1"},
      {"killed", {"/bin/sh", "-c", "kill -KILL $$"}, "/bin/sh was killed by a signal"},
      {"not there",
       {"/nonexistent/tool"},
       "cannot run /nonexistent/tool: No such file or directory"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.argv.push_back(nullptr);
    std::string reason;
    const bool ran = run_utility(c.argv.data(), reason);
    EXPECT_EQ(ran, c.reason == nullptr) << reason;
    if (c.reason) {
      EXPECT_EQ(reason, c.reason);
    }
  }
}

// A running installer's lock is seen by every other look until it is released, also when it
// was handed on; another may not take it; a link to the entry is not the entry.
TEST_F(FileSystem, AnEntryLockIsSeenUntilReleasedAndCannotBeTakenTwice) {
  const std::string mark = root + "/mark";
  std::string error;
  Entry_lock held;
  ASSERT_TRUE(held.take(mark, error, "installing\n")) << error;
  EXPECT_EQ(read("mark"), "installing\n");
  EXPECT_TRUE(in_use(mark));
  link(mark, "to-mark");
  EXPECT_FALSE(in_use(root + "/to-mark"));
  EXPECT_FALSE(in_use(root + "/missing"));

  Entry_lock again;
  EXPECT_FALSE(again.take(mark, error, "installing\n"));
  EXPECT_EQ(error, "cannot create " + mark + ": " + std::strerror(EEXIST));
  EXPECT_FALSE(again.take(mark, error));
  EXPECT_EQ(error, "cannot lock " + mark + ": " + std::strerror(EWOULDBLOCK));
  EXPECT_FALSE(again.take(root + "/missing", error));
  EXPECT_EQ(error, "cannot lock " + root + "/missing: " + std::strerror(ENOENT));

  Entry_lock handed;
  handed = std::move(held);
  held.release();
  EXPECT_TRUE(in_use(mark));
  handed.release();
  EXPECT_FALSE(in_use(mark));
  EXPECT_TRUE(again.take(mark, error)) << error;
  EXPECT_TRUE(in_use(mark));
}

TEST_F(FileSystem, AFlushSaysWhyItCannotBeMade) {
  std::string error;
  EXPECT_TRUE(Disk_flush(root).now(error)) << error;
  EXPECT_FALSE(Disk_flush(root + "/missing").now(error));
  EXPECT_EQ(error, "cannot flush " + root + "/missing to the disk: " + std::strerror(ENOENT));
}
