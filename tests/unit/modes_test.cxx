// What is installed is writable by its owner only: a package whose entries group and others
// may write, renamed on one file system or copied across, arrives without those write bits
// and with everything else about it kept; an undo puts the modes back as they were.
#include "install.h"
#include "modes.h"

#include "fixture.h"

#include <cstdio>
#include <sys/mount.h>

namespace {

// An entry of the package in _0, with the mode it is made with and the one it is installed
// with; a link keeps its own, and what it leads to outside is left alone.
struct Entry {
  const char *path;
  char type; // 'f' a file, 'd' a directory, 'l' a link to ../../outside
  mode_t made, installed;
};
const Entry entries[] = {
    {"program", 'f', 0777, 0755},      {"data", 'f', 0666, 0644},
    {"private", 'f', 0600, 0600},      {"dir", 'd', 0777, 0755},
    {"dir/inner", 'f', 0777, 0755},    {"dir/deeper", 'd', 0777, 0755},
    {"dir/deeper/f", 'f', 0662, 0640}, {"setuid", 'f', 04777, 04755},
    {"setgid", 'd', 02777, 02755},     {"sticky", 'd', 01777, 01755},
    {"closed", 'd', 0750, 0750},       {"closed/shared", 'f', 0775, 0755},
    {"link", 'l', 0777, 0777},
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
      const int made = e.type == 'd'   ? mkdir(path.c_str(), 0700)
                       : e.type == 'l' ? symlink("../../outside", path.c_str())
                                       : 0;
      ASSERT_EQ(made, 0) << e.path;
      ASSERT_EQ(e.type == 'l' ? 0 : chmod(path.c_str(), e.made), 0) << e.path;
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
  std::vector<std::string> found = plan.open_entries[0];
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"closed/shared", "data", "dir", "program", "setgid",
                                             "setuid", "sticky"}));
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
  EXPECT_FALSE(exists("inst"));
}

} // namespace
