// What is installed is writable by its owner only: a package whose entries group and others
// may write, renamed on one file system or copied across, arrives without those write bits
// and with everything else about it kept; an undo puts the modes back as they were.
#include "install.h"
#include "modes.h"

#include "fixture.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/mount.h>

namespace {

// An entry of the package in _0, with the mode it is made with and the one it is installed
// with; a link keeps its own, and what it leads to outside is left alone.
struct Entry {
  const char *path;
  char type; // 'f' a file, 'd' a directory, 'l' a link to ../../outside, 'D' a deep chain
  mode_t made, installed;
};

// A deep chain: directories of 100-character names nested past PATH_MAX, each of the
// entry's mode, with a file of mode 0666 (installed 0644) at the bottom. Where the
// directories are open to others, the plan finds the chain's top; where they are not, it
// finds the file, at a path past PATH_MAX.
constexpr int deep_levels = 45;
const std::string deep_name(100, 'n');

// Makes the chain below the directory `dir` (which it closes) with the directories' mode
// `mode` and the file's `file_mode`.
void make_deep(int dir, mode_t mode, mode_t file_mode) {
  for (int level = 0; level < deep_levels; ++level) {
    ASSERT_EQ(mkdirat(dir, deep_name.c_str(), 0700), 0) << level;
    ASSERT_EQ(fchmodat(dir, deep_name.c_str(), mode, 0), 0) << level;
    const int next = openat(dir, deep_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    close(dir);
    ASSERT_GE(dir = next, 0) << level;
  }
  const int file = openat(dir, "f", O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, "deep", 4), 4);
  close(file);
  ASSERT_EQ(fchmodat(dir, "f", file_mode, 0), 0);
  close(dir);
}

// The modes in the chain below `dir` (which it closes), the top's first and the file's
// last, and the file's contents.
std::string deep_modes(int dir) {
  std::string modes;
  struct stat st;
  for (int level = 0; dir >= 0 && level < deep_levels; ++level) {
    if (fstatat(dir, deep_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      modes += std::to_string(st.st_mode & 07777) + " ";
    const int next = openat(dir, deep_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    close(dir);
    dir = next;
  }
  char text[8] = "";
  const int file = dir >= 0 ? openat(dir, "f", O_RDONLY) : -1;
  if (file >= 0 && fstat(file, &st) == 0)
    modes += std::to_string(st.st_mode & 07777) + " " +
             std::string(text, std::max<ssize_t>(0, ::read(file, text, sizeof text)));
  if (file >= 0)
    close(file);
  if (dir >= 0)
    close(dir);
  return modes;
}

// What deep_modes sees in a chain of directories of mode `mode` and a file of `file_mode`.
std::string deep_expected(mode_t mode, mode_t file_mode) {
  std::string modes;
  for (int level = 0; level < deep_levels; ++level)
    modes += std::to_string(mode) + " ";
  return modes + std::to_string(file_mode) + " deep";
}
const Entry entries[] = {
    {"program", 'f', 0777, 0755},      {"data", 'f', 0666, 0644},
    {"private", 'f', 0600, 0600},      {"dir", 'd', 0777, 0755},
    {"dir/inner", 'f', 0777, 0755},    {"dir/deeper", 'd', 0777, 0755},
    {"dir/deeper/f", 'f', 0662, 0640}, {"setuid", 'f', 04777, 04755},
    {"setgid", 'd', 02777, 02755},     {"sticky", 'd', 01777, 01755},
    {"closed", 'd', 0750, 0750},       {"closed/shared", 'f', 0775, 0755},
    {"link", 'l', 0777, 0777},         {"deep", 'D', 0777, 0755},
    {"deepfile", 'D', 0755, 0755},
};

class Modes : public Temp_tree {
protected:
  void SetUp() override {
    Temp_tree::SetUp();
    file("outside", "not ours");
    ASSERT_EQ(chmod((root + "/outside").c_str(), 0777), 0);
  }
  void TearDown() override {
    for (const std::string &path : mounts)
      umount2(path.c_str(), MNT_DETACH);
    std::fclose(out);
    Temp_tree::TearDown();
  }
  // The package in `work` (relative to the fixture's root): _0 holds the entries of the
  // table, _1 is itself open to all, _2 open to its group.
  void package(const std::string &work) {
    dir(work);
    for (const char *part : {"/_0", "/_1", "/_2"})
      dir(work + part);
    for (const Entry &e : entries) {
      const std::string path = root + "/" + work + "/_0/" + e.path;
      if (e.type == 'f')
        file(work + "/_0/" + e.path, e.path);
      const int made = e.type == 'd' || e.type == 'D' ? mkdir(path.c_str(), 0700)
                       : e.type == 'l'                ? symlink("../../outside", path.c_str())
                                                      : 0;
      ASSERT_EQ(made, 0) << e.path;
      ASSERT_EQ(e.type == 'l' ? 0 : chmod(path.c_str(), e.made), 0) << e.path;
      if (e.type == 'D')
        make_deep(open(path.c_str(), O_RDONLY | O_DIRECTORY), e.made, 0666);
    }
    file(work + "/_1/readme", "public");
    file(work + "/_2/vortilan", "#!/bin/sh\n");
    ASSERT_EQ(chmod((root + "/" + work + "/_1").c_str(), 0777), 0);
    ASSERT_EQ(chmod((root + "/" + work + "/_1/readme").c_str(), 0646), 0);
    ASSERT_EQ(chmod((root + "/" + work + "/_2").c_str(), 0775), 0);
    ASSERT_EQ(chmod((root + "/" + work + "/_2/vortilan").c_str(), 0777), 0);
    ASSERT_EQ(chdir((root + "/" + work).c_str()), 0);
  }
  mode_t mode(const std::string &path) {
    struct stat st = {};
    EXPECT_EQ(lstat((root + "/" + path).c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  // The home `home` holds the table's entries with their installed modes.
  void check_installed(const std::string &home) {
    for (const Entry &e : entries) {
      const std::string path = home + "/system/" + e.path;
      if (e.type == 'l') {
        char target[64] = "";
        EXPECT_EQ(readlink((root + "/" + path).c_str(), target, sizeof target), 13);
        EXPECT_STREQ(target, "../../outside");
      } else {
        EXPECT_EQ(mode(path), e.installed) << e.path;
      }
      if (e.type == 'D') {
        EXPECT_EQ(deep_modes(open((root + "/" + path).c_str(), O_RDONLY | O_DIRECTORY)),
                  deep_expected(e.installed, 0644))
            << e.path;
      }
    }
    EXPECT_EQ(mode("outside"), 0777u) << "a link was followed";
    EXPECT_EQ(mode(home + "/public"), 0755u);
    EXPECT_EQ(mode(home + "/public/readme"), 0644u);
    EXPECT_EQ(mode(home + "/update"), 0755u);
    EXPECT_EQ(mode(home + "/update/vortilan"), 0755u);
    EXPECT_EQ(read(home + "/system/dir/deeper/f"), "dir/deeper/f");
  }
  Outcome install(const std::string &home) {
    char here[4096];
    EXPECT_TRUE(getcwd(here, sizeof here));
    return install_package(make_plan(root + "/" + home, here, root + "/user"), "/bin/bash", out,
                           report, nullptr);
  }
  FILE *out = std::fopen("/dev/null", "w");
  Install_report report;
  std::vector<std::string> mounts;
};

TEST_F(Modes, ARenamedPackageIsClosedToGroupAndOthers) {
  package("work");
  ASSERT_EQ(install("inst"), Outcome::installed) << report.error;
  check_installed("inst");
}

TEST_F(Modes, ACopiedPackageIsClosedToGroupAndOthers) {
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a file system needs root";
  mount_tmpfs("media", "size=4m");
  package("media/work");
  ASSERT_EQ(install("inst"), Outcome::installed) << report.error;
  EXPECT_FALSE(exists("media/work/_0")) << "copied, then removed";
  check_installed("inst");
}

// The plan names the entries others may write but not what lies below a directory of them,
// which is looked at once that directory is closed: what others put there meanwhile is
// closed too.
TEST_F(Modes, WhatAnOpenDirectoryGetsAfterTheLookIsClosedToo) {
  package("work");
  char here[4096];
  ASSERT_TRUE(getcwd(here, sizeof here));
  const Plan plan = make_plan(root + "/inst", here, root + "/user");
  std::vector<std::string> found, deep_file;
  for (const std::string &entry : plan.open_entries[0])
    (entry.compare(0, 9, "deepfile/") == 0 ? deep_file : found).push_back(entry);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"closed/shared", "data", "deep", "dir", "program",
                                             "setgid", "setuid", "sticky"}));
  EXPECT_EQ(deep_file.size(), 1u);
  EXPECT_EQ(plan.open_entries[1], std::vector<std::string>{""});
  file("work/_0/dir/deeper/late", "put there by another user");
  ASSERT_EQ(chmod((root + "/work/_0/dir/deeper/late").c_str(), 0666), 0);
  ASSERT_EQ(install_package(plan, "/bin/bash", out, report, nullptr), Outcome::installed)
      << report.error;
  EXPECT_EQ(mode("inst/system/dir/deeper/late"), 0644u);
}

// The last part cannot be renamed (a mount point, EBUSY): the two before it go back to the
// working directory with the modes they had.
TEST_F(Modes, AnUndoPutsTheModesBack) {
  if (geteuid() != 0)
    GTEST_SKIP() << "a mount point needs root";
  package("work");
  const std::string before = tree("work");
  const std::string busy = root + "/work/_2";
  ASSERT_EQ(mount(busy.c_str(), busy.c_str(), nullptr, MS_BIND, nullptr), 0);
  mounts.push_back(busy);
  EXPECT_EQ(install("inst"), Outcome::failed);
  EXPECT_NE(report.put_back.find("the modes in " + root + "/inst/system put back"),
            std::string::npos)
      << report.put_back;
  EXPECT_EQ(tree("work"), before);
  EXPECT_EQ(deep_modes(open((root + "/work/_0/deep").c_str(), O_RDONLY | O_DIRECTORY)),
            deep_expected(0777, 0666));
  EXPECT_EQ(deep_modes(open((root + "/work/_0/deepfile").c_str(), O_RDONLY | O_DIRECTORY)),
            deep_expected(0755, 0666));
  EXPECT_FALSE(exists("inst"));
}

} // namespace
