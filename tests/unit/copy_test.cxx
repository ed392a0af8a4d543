// The copier on real trees: every entry whole with its mode and times however the workers
// share the files, what a move keeps (hard links, holes, extended attributes, ACLs,
// capabilities, devices, fifos and sockets), a disk that runs out of room, and a stop, its
// progress told on the calling thread only.
#include "copy.h"

#include "fixture.h"
#include "plan.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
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

// A tree that is no longer what the plan found fails the copy, naming the first entry that
// differs and how; the tree as found is copied whole.
TEST_F(Copy, AnEntryNotAsPlannedFailsTheCopy) {
  struct Case {
    const char *name;
    std::function<void(const std::string &)> change;
    const char *changed;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](const std::string &) {}, ""},
      {"file-gone", [](const std::string &t) { unlink((t + "/d3/f5").c_str()); }, "/d3/f5 is gone"},
      {"tree-gone",
       [](const std::string &t) {
         std::string error;
         remove_tree(t + "/n", error);
       },
       "/n is gone"},
      {"replaced",
       [](const std::string &t) {
         close(open((t + "/d1/new").c_str(), O_WRONLY | O_CREAT, 0644));
         rename((t + "/d1/new").c_str(), (t + "/d1/f1").c_str());
       },
       "/d1/f1 was replaced"},
      {"new", [](const std::string &t) { mkdir((t + "/d2/extra").c_str(), 0755); },
       "/d2/extra is new"},
  };
  for (const Case &c : cases) {
    const std::string from = root + "/from-" + c.name, to = root + "/to-" + c.name;
    for (const std::string d : {"", "/d1", "/d2", "/d3", "/n", "/n/n"}) {
      dir(std::string("from-") + c.name + d);
      for (int f = 0; f < 8; ++f)
        file(std::string("from-") + c.name + d + "/f" + std::to_string(f), std::string(f, 'x'));
    }
    const Part_copy planned = measure_copy(from.c_str(), from);
    const std::string before = listing(from);
    // The files of d1 listed in the package's sums: each counted as read and found as listed.
    Package_sums sums;
    std::vector<char> buffer;
    for (int f = 0; f < 8; ++f) {
      const std::string path = from + "/d1/f" + std::to_string(f);
      const int fd = open(path.c_str(), O_RDONLY);
      EXPECT_TRUE(file_sum(fd, sums.files[path], buffer));
      close(fd);
    }
    c.change(from);
    Copy_progress progress;
    progress.entries = planned.found.get();
    progress.sums = &sums;
    std::string error;
    const bool whole = copy_tree(from, to, progress, error);
    EXPECT_EQ(progress.changed, *c.changed ? from + c.changed : "") << c.name << ": " << error;
    EXPECT_EQ(whole, !*c.changed) << c.name;
    if (whole) {
      EXPECT_EQ(listing(to), before) << c.name;
      EXPECT_EQ(progress.matched, 8u) << c.name;
    }
  }
}

// Under a limit of descriptors (ulimit -n) the copy takes as many as are left: a tree of
// many directories and files is copied whole with a few descriptors more than the process
// holds, where the walk alone would hold more than that without waiting for the workers;
// with fewer than a copy needs to begin, it fails with the limit's error, nothing made.
TEST_F(Copy, TakesTheDescriptorsTheLimitLeaves) {
  dir("from");
  for (int d = 0; d < 40; ++d) {
    dir("from/d" + std::to_string(d));
    dir("from/d" + std::to_string(d) + "/e");
    for (int f = 0; f < 30; ++f)
      file("from/d" + std::to_string(d) + (f % 2 ? "/e" : "") + "/f" + std::to_string(f),
           std::string(100 * f + d, 'x'));
  }
  struct rlimit was;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
  unsigned long long open = 0;
  for (int fd = 0; fd < 1024; ++fd)
    open += fcntl(fd, F_GETFD) != -1;
  for (const unsigned long long more : {12ull, 4ull}) {
    SCOPED_TRACE(more);
    const std::string to = root + "/to" + std::to_string(more);
    Copy_progress progress;
    std::string error;
    struct rlimit low = was;
    low.rlim_cur = open + more;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const bool copied = copy_tree(root + "/from", to, progress, error);
    setrlimit(RLIMIT_NOFILE, &was);
    if (more == 12) {
      EXPECT_TRUE(copied) << error;
      EXPECT_EQ(listing(to), listing(root + "/from"));
    } else {
      EXPECT_FALSE(copied);
      EXPECT_EQ(progress.failure.err, EMFILE);
      EXPECT_NE(access(to.c_str(), F_OK), 0);
    }
  }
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
    mount_tmpfs(full, "size=2m");
    const std::string mnt = root + "/" + full;
    Copy_progress progress;
    std::string error;
    EXPECT_FALSE(copy_tree(root + "/" + from, mnt + "/to", progress, error)) << c.name;
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << c.name << ": " << error;
    EXPECT_FALSE(progress.stopped) << c.name;
    EXPECT_TRUE(unmounted(mnt)) << std::strerror(errno);
  }
}

// The value of the extended attribute `name` of `path` (not following a link), or "none".
std::string attribute(const std::string &path, const char *name) {
  char value[256];
  const ssize_t n = lgetxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? "none" : std::string(value, n);
}

// An access ACL as the kernel keeps it: its owner rw, the user 1234 r, its group r, mask r.
std::string acl() {
  std::string text;
  const auto u32 = [&text](unsigned v) { text.append((const char *)&v, 4); };
  const auto item = [&](unsigned short tag, unsigned short perm, unsigned id) {
    text.append((const char *)&tag, 2);
    text.append((const char *)&perm, 2);
    u32(id);
  };
  u32(2);              // version
  item(0x01, 6, ~0u);  // the owner
  item(0x02, 4, 1234); // the user 1234
  item(0x04, 4, ~0u);  // the group
  item(0x10, 4, ~0u);  // the mask
  item(0x20, 0, ~0u);  // others
  return text;
}

// A file capability: cap_net_raw, permitted and effective.
std::string net_raw() {
  const unsigned data[5] = {VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE, 1u << CAP_NET_RAW, 0, 0,
                            0};
  return std::string((const char *)data, sizeof data);
}

class Faithful : public Copy {
protected:
  struct stat status(const std::string &path) {
    struct stat st = {};
    EXPECT_EQ(lstat((root + "/" + path).c_str(), &st), 0) << path;
    return st;
  }
  void set(const std::string &path, const char *name, const std::string &value) {
    ASSERT_EQ(lsetxattr((root + "/" + path).c_str(), name, value.data(), value.size(), 0), 0)
        << path << " " << name << ": " << std::strerror(errno);
  }
  std::string get(const std::string &path, const char *name) {
    return attribute(root + "/" + path, name);
  }
  // An open descriptor of a directory 24 levels of 200-letter names below `top`, whose path
  // is longer than one system call takes; made on the way when `make` holds.
  int deep_directory(const std::string &top, bool make) {
    const std::string name(200, 'd');
    int at = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < 24 && at >= 0; ++level) {
      if (make) {
        EXPECT_EQ(mkdirat(at, name.c_str(), 0755), 0) << std::strerror(errno);
      }
      const int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(at);
      at = next;
    }
    EXPECT_GE(at, 0) << std::strerror(errno);
    return at;
  }
};

// Each case makes what it copies in `from` and looks at `to`; the copy's progress counts the
// bytes it writes as the plan measures them, so that the bar ends at 100 %.
TEST_F(Faithful, KeepsWhatAMoveKeeps) {
  struct Case {
    const char *name;
    bool as_root, onto_ramfs; // a file system without user attributes
    std::function<void(const std::string &from)> make;
    std::function<void(const std::string &to, const Copy_progress &)> check;
  } cases[] = {
      {"hard links inside a directory and across two", false, false,
       [&](const std::string &from) {
         dir(from + "/a");
         dir(from + "/b");
         file(from + "/a/f", std::string(1u << 20, 'h'));
         ASSERT_EQ(
             ::link((root + "/" + from + "/a/f").c_str(), (root + "/" + from + "/a/g").c_str()), 0);
         ASSERT_EQ(
             ::link((root + "/" + from + "/a/f").c_str(), (root + "/" + from + "/b/h").c_str()), 0);
         file(from + "/b/small", "s");
         ASSERT_EQ(::link((root + "/" + from + "/b/small").c_str(),
                          (root + "/" + from + "/a/small").c_str()),
                   0);
       },
       [&](const std::string &to, const Copy_progress &progress) {
         const struct stat f = status(to + "/a/f"), g = status(to + "/a/g"),
                           h = status(to + "/b/h");
         EXPECT_EQ(f.st_nlink, 3u);
         EXPECT_EQ(g.st_ino, f.st_ino);
         EXPECT_EQ(h.st_ino, f.st_ino);
         EXPECT_EQ(status(to + "/a/small").st_ino, status(to + "/b/small").st_ino);
         EXPECT_EQ(read(to + "/b/h"), std::string(1u << 20, 'h'));
         EXPECT_EQ(progress.done, (1u << 20) + 1u);
       }},
      {"hard links deeper than a path may be long", false, false,
       [&](const std::string &from) {
         const int deep = deep_directory(root + "/" + from, true);
         ASSERT_GE(deep, 0);
         const int fd = openat(deep, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
         EXPECT_EQ(write(fd, "deep", 4), 4);
         EXPECT_EQ(close(fd), 0);
         EXPECT_EQ(linkat(deep, "f", deep, "g", 0), 0);
         close(deep);
       },
       [&](const std::string &to, const Copy_progress &) {
         const int deep = deep_directory(root + "/" + to, false);
         ASSERT_GE(deep, 0);
         struct stat f = {}, g = {};
         EXPECT_EQ(fstatat(deep, "f", &f, 0), 0);
         EXPECT_EQ(fstatat(deep, "g", &g, 0), 0);
         EXPECT_EQ(f.st_nlink, 2u);
         EXPECT_EQ(g.st_ino, f.st_ino);
         close(deep);
       }},
      {"a sparse file", false, false,
       [&](const std::string &from) {
         const int fd = open((root + "/" + from + "/disk.img").c_str(), O_WRONLY | O_CREAT, 0644);
         ASSERT_GE(fd, 0);
         EXPECT_EQ(pwrite(fd, "abc", 3, 0), 3);
         EXPECT_EQ(pwrite(fd, "xyz", 3, 40u << 20), 3);
         EXPECT_EQ(ftruncate(fd, 64u << 20), 0);
         close(fd);
       },
       [&](const std::string &to, const Copy_progress &progress) {
         const struct stat st = status(to + "/disk.img");
         EXPECT_EQ(st.st_size, 64 << 20);
         EXPECT_LE(st.st_blocks * 512, 1 << 20) << "the holes were written";
         const std::string data = read(to + "/disk.img");
         EXPECT_EQ(data.substr(0, 3), "abc");
         EXPECT_EQ(data.substr(40u << 20, 3), "xyz");
         EXPECT_EQ(data.find_first_not_of('\0', 3), size_t(40u << 20));
         EXPECT_LE(progress.done, 1u << 20);
       }},
      {"extended attributes and an ACL", false, false,
       [&](const std::string &from) {
         file(from + "/f", "x");
         dir(from + "/d");
         set(from + "/f", "user.note", "a note");
         set(from + "/d", "user.note", "on a directory");
         set(from + "/f", "system.posix_acl_access", acl());
         set(from + "/d", "system.posix_acl_default", acl());
       },
       [&](const std::string &to, const Copy_progress &progress) {
         EXPECT_EQ(get(to + "/f", "user.note"), "a note");
         EXPECT_EQ(get(to + "/d", "user.note"), "on a directory");
         EXPECT_EQ(get(to + "/f", "system.posix_acl_access"), acl());
         EXPECT_EQ(get(to + "/d", "system.posix_acl_default"), acl());
         EXPECT_EQ(status(to + "/f").st_mode & 0777, 0640u); // the ACL's mask as the group's
         EXPECT_TRUE(progress.not_kept.empty());
       }},
      {"a capability on another user's setuid program", true, false,
       [&](const std::string &from) {
         file(from + "/ping", "#!/bin/true\n");
         ASSERT_EQ(chown((root + "/" + from + "/ping").c_str(), 1234, 1234), 0);
         ASSERT_EQ(chmod((root + "/" + from + "/ping").c_str(), 04755), 0);
         set(from + "/ping", "security.capability", net_raw());
       },
       [&](const std::string &to, const Copy_progress &) {
         const struct stat st = status(to + "/ping");
         EXPECT_EQ(st.st_uid, 1234u);
         EXPECT_EQ(st.st_mode & 07777, 04755u);
         EXPECT_EQ(get(to + "/ping", "security.capability"), net_raw());
       }},
      {"a fifo, a socket and a device node", true, false,
       [&](const std::string &from) {
         ASSERT_EQ(mknod((root + "/" + from + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         ASSERT_EQ(mknod((root + "/" + from + "/sock").c_str(), S_IFSOCK | 0600, 0), 0);
         ASSERT_EQ(mkfifo((root + "/" + from + "/pipe").c_str(), 0620), 0);
         for (const char *name : {"/null", "/pipe"}) // whatever the umask
           ASSERT_EQ(chmod((root + "/" + from + name).c_str(), name[1] == 'n' ? 0666 : 0620), 0);
         ASSERT_EQ(
             ::link((root + "/" + from + "/pipe").c_str(), (root + "/" + from + "/pipe2").c_str()),
             0);
       },
       [&](const std::string &to, const Copy_progress &) {
         const struct stat null = status(to + "/null");
         EXPECT_TRUE(S_ISCHR(null.st_mode));
         EXPECT_EQ(null.st_rdev, makedev(1, 3));
         EXPECT_EQ(null.st_mode & 07777, 0644u); // writable by its owner only
         EXPECT_TRUE(S_ISSOCK(status(to + "/sock").st_mode));
         EXPECT_TRUE(S_ISFIFO(status(to + "/pipe").st_mode));
         EXPECT_EQ(status(to + "/pipe").st_mode & 07777, 0600u);
         EXPECT_EQ(status(to + "/pipe2").st_ino, status(to + "/pipe").st_ino);
       }},
      {"a target that cannot hold user attributes", true, true,
       [&](const std::string &from) {
         for (const char *name : {"/f", "/g"}) {
           file(from + name, name);
           set(from + name, "user.note", "lost");
         }
       },
       [&](const std::string &to, const Copy_progress &progress) {
         EXPECT_EQ(read(to + "/f"), "/f");
         EXPECT_EQ(get(to + "/f", "user.note"), "none");
         ASSERT_EQ(progress.not_kept.size(), 1u);
         const Attribute_lost &lost = progress.not_kept[0];
         EXPECT_EQ(lost.attribute, "user.note");
         EXPECT_EQ(lost.reason, std::strerror(EOPNOTSUPP));
         EXPECT_EQ(lost.more, 1u);
         EXPECT_EQ(described(lost).find("user.note could not be kept on the copy of " + root), 0u)
             << described(lost);
       }},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.as_root && geteuid() != 0) {
      std::printf("not tried without root: %s\n", c.name);
      continue;
    }
    const std::string from = "from" + std::to_string(n), to = "to" + std::to_string(n);
    ++n;
    dir(from);
    c.make(from);
    std::string target = root + "/" + to;
    if (c.onto_ramfs) {
      dir(to);
      ASSERT_EQ(mount("ramfs", target.c_str(), "ramfs", 0, nullptr), 0) << std::strerror(errno);
      target += "/copy";
    }
    Copy_progress progress;
    std::string error;
    const bool copied = copy_tree(root + "/" + from, target, progress, error);
    EXPECT_TRUE(copied) << error;
    if (copied) {
      std::atomic<unsigned long long> looked_at{0}; // every entry, a later name too
      const Part_copy planned = measure_copy((root + "/" + from).c_str(), from, nullptr, 4096,
                                             &looked_at);
      EXPECT_EQ(progress.done, planned.bytes);
      EXPECT_GE(looked_at.load(), planned.entries);
      EXPECT_GT(looked_at.load(), 0u);
      c.check(target.substr(root.size() + 1), progress);
    }
    if (c.onto_ramfs) {
      EXPECT_EQ(umount(target.substr(0, target.size() - 5).c_str()), 0);
    }
  }
}

// A link to a directory at the top is copied as the directory it leads to.
TEST_F(Faithful, ALinkAtTheTopIsFollowed) {
  dir("real");
  file("real/f", "data");
  link(root + "/real", "from");
  Copy_progress progress;
  std::string error;
  ASSERT_TRUE(copy_tree(root + "/from", root + "/to", progress, error)) << error;
  EXPECT_TRUE(S_ISDIR(status("to").st_mode));
  EXPECT_EQ(read("to/f"), "data");
  EXPECT_TRUE(S_ISLNK(status("from").st_mode));
}

} // namespace
