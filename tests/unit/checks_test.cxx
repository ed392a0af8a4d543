// Where the home really lies, and which homes the installation must not remove.
#include "checks.h"

#include "fixture.h"
#include "launcher.h"

#include <sys/mount.h>
#include <utility>
#include <vector>

class Location : public Temp_tree {
protected:
  void SetUp() override {
    Temp_tree::SetUp();
    for (const char *d : {"work", "work/_0", "work/_1", "work/_2", "home", "home/sub", "other"})
      dir(d);
    file("work/file", "x");
    link(root + "/work", "to-work");
    link(root, "to-root");
    link("home/sub", "to-sub");
    link(root + "/nowhere", "dangling");
  }
  bool safe(const std::string &home) {
    return removal_is_safe(home, root + "/work", root + "/home");
  }
};

TEST_F(Location, ResolvesEveryComponentButAFinalLink) {
  struct Case {
    std::string path, location;
  } cases[] = {
      {"/", "/"},
      {"//", "/"},
      {root + "/work/./_0/../file", root + "/work/file"},
      {root + "//work//_1", root + "/work/_1"},
      {root + "/to-work", root + "/to-work"},
      {root + "/to-work/", root + "/work"},
      {root + "/to-work/.", root + "/work"},
      {root + "/to-work/_0", root + "/work/_0"},
      {root + "/to-root/to-sub/new", root + "/home/sub/new"},
      {root + "/dangling", root + "/dangling"},
      {root + "/missing/deeper/../new", root + "/missing/new"},
      {root + "/work/new/..", root + "/work"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(real_location(c.path), c.location) << c.path;
}

TEST_F(Location, RefusesRootOwnDirectoriesAndThePackage) {
  struct Case {
    std::string home;
    bool safe;
  } cases[] = {
      {"/", false},
      {"//", false},
      {root, false}, // holds the working directory and HOME
      {root + "/", false},
      {root + "/work", false}, // the working directory
      {root + "/work/.", false},
      {root + "/work/new/..", false},
      {root + "/other/../work", false},
      {root + "/missing/../work", false},
      {root + "/to-work/", false}, // the link followed, as rm does with a slash
      {root + "/to-root/work", false},
      {root + "/home", false}, // the user's home directory
      {root + "/to-root/home/.", false},
      {root + "/work/_0", false}, // a payload directory
      {root + "//work//_1", false},
      {root + "/work/_0/inst", false}, // inside one
      {root + "/to-work/_2/a/b", false},
      {root + "/work/_0/..", false},
      {root + "/work/new", true},
      {root + "/work/file", true},
      {root + "/work/_00", true},
      {root + "/home/sub", true},
      {root + "/other", true},
      {root + "/to-work", true}, // the link is removed, not what it points to
      {root + "/to-sub", true},
      {root + "/dangling", true},
      {root + "/missing/new", true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(safe(c.home), c.safe) << c.home;
}

TEST_F(Location, AnUnknownUserHomeIsNoReasonToRefuse) {
  EXPECT_TRUE(removal_is_safe(root + "/home", root + "/work", ""));
  EXPECT_FALSE(removal_is_safe(root + "/home", root + "/work", root + "/to-root/home/"));
  EXPECT_FALSE(removal_is_safe("/", "", ""));
}

TEST_F(Location, ThePayloadIsPresentOnlyAsThreeDirectories) {
  ASSERT_EQ(chdir((root + "/work").c_str()), 0);
  EXPECT_TRUE(payload_present());
  ASSERT_EQ(rmdir("_2"), 0);
  EXPECT_FALSE(payload_present());
  file("work/_2", "not a directory");
  EXPECT_FALSE(payload_present());
}

TEST_F(Location, SpaceIsCheckedOnlyWhenThePayloadMustBeCopied) {
  ASSERT_EQ(chdir((root + "/work").c_str()), 0);
  EXPECT_EQ(short_of_space(root + "/new"), ""); // the same file system: moves are renames
}

// The three kinds of existing directory, told apart before anything changes: empty, an
// installation this installer made (also once used and with the user's files added), and
// anything else; a file or a link is none of them.
TEST_F(Location, TellsTheKindsOfHomeApart) {
  const std::string bash = launcher_text("/bin/bash", root + "/x"),
                    csh = launcher_text("/bin/tcsh", root + "/x"),
                    other = launcher_text("/bin/sh", root + "/x");
  struct Case {
    std::string name;
    std::vector<std::string> dirs;
    std::vector<std::pair<std::string, std::string>> files;
    Home_kind kind;
  } cases[] = {
      {"empty", {}, {}, Home_kind::empty_directory},
      {"fresh", {"system", "public", "update"}, {{"v", bash}}, Home_kind::installation},
      {"used",
       {"system", "public", "update"},
       {{"v", csh}, {"vortilan", "x"}, {"mine", "y"}},
       Home_kind::installation},
      {"other-shell", {"system", "public", "update"}, {{"v", other}}, Home_kind::installation},
      {"no-update", {"system", "public"}, {{"v", bash}}, Home_kind::other_files},
      {"no-launcher", {"system", "public", "update"}, {}, Home_kind::other_files},
      {"foreign-v",
       {"system", "public", "update"},
       {{"v", "#!/bin/sh\nrm -rf ~\n"}},
       Home_kind::other_files},
      {"cut-launcher",
       {"system", "public", "update"},
       {{"v", bash.substr(0, 60)}},
       Home_kind::other_files},
      {"documents", {"photos"}, {{"letter.txt", "Dear"}}, Home_kind::other_files},
      {"hidden-only", {}, {{".profile", "x"}}, Home_kind::other_files},
  };
  for (const Case &c : cases) {
    dir(c.name);
    for (const std::string &d : c.dirs)
      dir(c.name + "/" + d);
    for (const auto &f : c.files)
      file(c.name + "/" + f.first, f.second);
    EXPECT_EQ(home_kind(root + "/" + c.name), c.kind) << c.name;
  }
  dir("linked");
  link("../fresh/system", "linked/system"); // a layout part that is a link is not ours
  for (const char *d : {"public", "update"})
    dir(std::string("linked/") + d);
  file("linked/v", bash);
  EXPECT_EQ(home_kind(root + "/linked"), Home_kind::other_files);
  EXPECT_EQ(home_kind(root + "/work/file"), Home_kind::not_a_directory);
  EXPECT_EQ(home_kind(root + "/to-work"), Home_kind::not_a_directory); // a link, kept as one
  EXPECT_EQ(home_kind(root + "/dangling"), Home_kind::not_a_directory);
  EXPECT_EQ(home_kind(root + "/new"), Home_kind::absent);
}

// An existing directory as the home may be a file system of its own (a mount point): the
// room is looked for there, with the old home's room not counted free.
TEST_F(Location, SpaceIsLookedForInAnExistingHomeOfItsOwn) {
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a small file system needs root";
  dir("small");
  const std::string home = root + "/small";
  ASSERT_EQ(mount("tmpfs", home.c_str(), "tmpfs", 0, "size=1m"), 0);
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{home};
  file("small/old", std::string(600 << 10, 'o')); // the old home's own files
  file("work/_1/big", std::string(600 << 10, 'x'));
  ASSERT_EQ(chdir((root + "/work").c_str()), 0);
  EXPECT_EQ(short_of_space(home), home);
  EXPECT_EQ(short_of_space(home + "/new"), home);
  ASSERT_EQ(unlink((home + "/old").c_str()), 0);
  EXPECT_EQ(short_of_space(home), "");
}
