// The copier on real trees: every entry whole with its mode and times however the workers
// share the files, a disk that runs out of room, and a stop, its progress told on the
// calling thread only.
#include "copy.h"

#include "fixture.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <thread>

namespace {

// Every entry under `dir` with its path below it, type and mode, size, modification time and
// contents or link target, in name order. A directory's mode leaves out its owner's bits:
// a copy's directories are the owner's to change, whatever the source's mode.
std::string listing(const std::string &dir, const std::string &below = "") {
  std::vector<std::string> names;
  if (DIR *d = opendir((dir + below).c_str())) {
    while (const struct dirent *item = readdir(d))
      if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
        names.push_back(item->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string &name : names) {
    const std::string rel = below + "/" + name, path = dir + rel;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      text += rel + " gone\n";
      continue;
    }
    mode_t mode = st.st_mode;
    if (S_ISDIR(mode))
      mode &= ~(mode_t)S_IRWXU;
    text += rel + " " + std::to_string(mode) + " " + std::to_string(st.st_size) + " " +
            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " ";
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream contents;
      contents << in.rdbuf();
      text += std::to_string(std::hash<std::string>()(contents.str()));
    } else if (S_ISLNK(st.st_mode)) {
      char target[256] = "";
      text += std::string(target, std::max<ssize_t>(0, readlink(path.c_str(), target, 255)));
    }
    text += "\n";
    if (S_ISDIR(st.st_mode))
      text += listing(dir, rel);
  }
  return text;
}

// Tells the copy to go on, or not; notes whether it was asked on another thread than the
// one that made it, and the bytes done it saw last.
struct Asked {
  explicit Asked(Copy_progress &progress, bool yes = true) {
    progress.go_on = [this, &progress, yes] {
      other_thread = other_thread || std::this_thread::get_id() != made_on;
      went_back = went_back || progress.done < last_done;
      last_done = progress.done;
      ++calls;
      return yes;
    };
  }
  std::thread::id made_on = std::this_thread::get_id();
  bool other_thread = false, went_back = false;
  unsigned long long last_done = 0;
  int calls = 0;
};

class Copy : public Temp_tree {
protected:
  // A tree of many small files over many directories, large files, links, a fifo, a deep
  // chain, with modes and times of their own; returns its bytes.
  unsigned long long make_tree(const std::string &top) {
    unsigned long long bytes = 0;
    const auto add_file = [&](const std::string &path, size_t size, char fill) {
      file(path, std::string(size, fill));
      bytes += size;
    };
    dir(top);
    for (int d = 0; d < 24; ++d) {
      const std::string sub = top + "/d" + std::to_string(d);
      dir(sub);
      for (int f = 0; f < 80; ++f)
        add_file(sub + "/f" + std::to_string(f), 37 * f + d, (char)('a' + f % 26));
    }
    add_file(top + "/d3/large", (9u << 20) + 5, 'L');
    add_file(top + "/d7/larger", (13u << 20) + 1, 'M');
    std::string deep = top;
    for (int level = 0; level < 12; ++level) {
      deep += "/n";
      dir(deep);
      add_file(deep + "/f", level, 'n');
    }
    link("d3/large", top + "/to-large");
    link("/nowhere", top + "/d5/dangling");
    EXPECT_EQ(mkfifo((root + "/" + top + "/d9/pipe").c_str(), 0640), 0);
    EXPECT_EQ(chmod((root + "/" + top + "/d2/f4").c_str(), 0600), 0);
    EXPECT_EQ(chmod((root + "/" + top + "/d4").c_str(), 0555), 0); // the copy stays writable
    // Times of their own, set last: a directory's, after what it holds was made.
    int n = 0;
    for (const std::string &path : {top + "/d1/f1", top + "/d3/large", top + "/d1", top + "/d4",
                                    top + "/n/n/n", top + "/to-large", top}) {
      const struct timespec times[2] = {{1000000 + n, 0}, {2000000 + 7 * n, 123456789}};
      EXPECT_EQ(utimensat(AT_FDCWD, (root + "/" + path).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
      ++n;
    }
    return bytes;
  }
};

TEST_F(Copy, EveryEntryIsCopiedWithItsModeAndTimes) {
  const unsigned long long bytes = make_tree("from");
  Copy_progress progress;
  progress.total = bytes;
  Asked asked(progress);
  std::string error;
  ASSERT_TRUE(copy_tree(root + "/from", root + "/to", progress, error)) << error;
  EXPECT_EQ(listing(root + "/to"), listing(root + "/from"));
  struct stat top_from, top_to;
  ASSERT_EQ(stat((root + "/from").c_str(), &top_from), 0);
  ASSERT_EQ(stat((root + "/to").c_str(), &top_to), 0);
  EXPECT_EQ(top_to.st_mtim.tv_sec, top_from.st_mtim.tv_sec);
  EXPECT_EQ(top_to.st_mtim.tv_nsec, top_from.st_mtim.tv_nsec);
  struct stat st;
  ASSERT_EQ(stat((root + "/to/d4").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(progress.done, bytes);
  EXPECT_EQ(asked.last_done, bytes); // asked once all of it is on the disk
  EXPECT_FALSE(asked.other_thread);
  EXPECT_FALSE(asked.went_back);
  EXPECT_FALSE(progress.stopped);
}

TEST_F(Copy, AStopEndsTheCopy) {
  make_tree("from");
  Copy_progress progress;
  Asked asked(progress, false);
  std::string error;
  EXPECT_FALSE(copy_tree(root + "/from", root + "/to", progress, error));
  EXPECT_EQ(error, "stopped");
  EXPECT_TRUE(progress.stopped);
  EXPECT_GE(asked.calls, 1);
  EXPECT_FALSE(asked.other_thread);
}

// A file system that runs out of room fails the copy with the reason, whether the files
// are large (their pieces) or many and small (their batches).
TEST_F(Copy, AFullDiskFailsTheCopy) {
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a small file system needs root";
  struct Case {
    const char *name;
    int files;
    size_t size;
  };
  for (const Case &c : {Case{"large", 1, 8u << 20}, Case{"small", 3000, 4096}}) {
    const std::string from = std::string("from-") + c.name, full = std::string("full-") + c.name;
    dir(from);
    for (int f = 0; f < c.files; ++f)
      file(from + "/f" + std::to_string(f), std::string(c.size, 'x'));
    dir(full);
    const std::string mnt = root + "/" + full;
    ASSERT_EQ(mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=2m"), 0) << std::strerror(errno);
    Copy_progress progress;
    std::string error;
    EXPECT_FALSE(copy_tree(root + "/" + from, mnt + "/to", progress, error)) << c.name;
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << c.name << ": " << error;
    EXPECT_FALSE(progress.stopped) << c.name;
    EXPECT_EQ(umount(mnt.c_str()), 0) << std::strerror(errno);
  }
}

} // namespace
