// Where the home really lies, and which homes the installation must not remove.
#include "checks.h"

#include "fixture.h"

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
