// The removal of several trees on threads of its own: each tree goes, or what of it cannot
// go is left with its reason while the rest and the next trees still go; a stop or a signal
// leaves what is not yet removed.
#include "removal.h"

#include "fixture.h"

#include <csignal>
#include <sys/mount.h>

class Removal : public Temp_tree {
protected:
  // Runs a removal of `trees` to its end (started, unless stopped before), and says what it
  // left over.
  std::string removed(const std::vector<Made_entry> &trees,
                      const std::atomic<int> *signal = nullptr, bool stop_first = false) {
    Background_removal removal(trees, signal);
    if (stop_first)
      removal.stop();
    removal.start();
    EXPECT_TRUE(removal.wait_for(std::chrono::milliseconds(60000)));
    return removal.left_over();
  }
  // A small tree at `path`: a file, a directory with a file, and a link to `kept`.
  void small_tree(const std::string &path) {
    dir(path);
    file(path + "/f", "f");
    dir(path + "/d");
    file(path + "/d/g", "g");
    link(root + "/kept", path + "/to-kept");
  }
};

TEST_F(Removal, WhatCannotGoIsLeftWithItsReasonWhileTheRestAndTheNextTreesGo) {
  dir("kept");
  file("kept/mine", "mine");
  std::vector<Made_entry> trees;
  small_tree("first");
  trees.push_back(looked_at("first"));
  small_tree("gone"); // removed meanwhile: no failure
  trees.push_back(looked_at("gone"));
  std::string error;
  ASSERT_TRUE(remove_tree(root + "/gone", error)) << error;
  small_tree("moved"); // the user's own directory in its place now: left alone
  trees.push_back(looked_at("moved"));
  ASSERT_TRUE(remove_tree(root + "/moved", error)) << error;
  dir("moved");
  file("moved/mine", "mine");
  std::string expected = no_longer_leads(trees.back(), "was to remove");
  const bool as_root = geteuid() == 0;
  if (as_root) { // a mount point in it cannot be removed: it stays with what holds it
    small_tree("stuck");
    mount_tmpfs("stuck/d/m", "mode=755");
    trees.push_back(looked_at("stuck"));
    expected += "; " + root +
                "/stuck/d/m is a mount point (a disk of its own): nothing on it was removed; "
                "what is left of it is in " +
                root +
                "/stuck; please unmount the disk mounted there, then remove that "
                "directory yourself";
  }
  small_tree("last");
  trees.push_back(looked_at("last"));

  EXPECT_EQ(removed(trees), expected);
  EXPECT_FALSE(exists("first"));
  EXPECT_FALSE(exists("gone"));
  EXPECT_EQ(read("moved/mine"), "mine");
  if (as_root) {
    EXPECT_TRUE(exists("stuck/d/m"));
    EXPECT_FALSE(exists("stuck/f") || exists("stuck/to-kept") || exists("stuck/d/g"));
  }
  EXPECT_FALSE(exists("last"));
  EXPECT_EQ(read("kept/mine"), "mine");
}

TEST_F(Removal, AStopOrASignalLeavesWhatIsNotYetRemoved) {
  dir("kept");
  small_tree("a");
  small_tree("b");
  const std::string before = tree("");
  const std::vector<Made_entry> trees = {looked_at("a"), looked_at("b")};
  const std::string left = "stopped before its end, leaving " + root + "/a, " + root + "/b";
  {
    SCOPED_TRACE("stopped");
    EXPECT_EQ(removed(trees, nullptr, true), left);
    EXPECT_EQ(tree(""), before);
  }
  {
    SCOPED_TRACE("a signal noted");
    const std::atomic<int> signal{SIGTERM};
    EXPECT_EQ(removed(trees, &signal), left);
    EXPECT_EQ(tree(""), before);
  }
}

// Disks mounted inside a tree being removed, each way the installer removes one: a tmpfs
// holding a file; a folder outside the tree mounted there (on the same disk, so that only the
// kernel's word on the mount's root tells it apart); the folder that holds the tree itself
// mounted there, as a user may mount the package's own folder; a file mounted over a file.
// Each is left as it is, with all it holds, the directories that hold it too, the rest
// removed, and the mount point named.
TEST_F(Removal, NeverGoesIntoADiskMountedInside) {
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a disk needs root";
  dir("kept");
  file("kept/mine", "mine");
  dir("outside");
  file("outside/photo", "photo");
  struct Case {
    const char *name, *point; // the mount point, below the tree
    std::function<void(const std::string &at)> mount;
    std::function<bool(const std::string &at)> whole; // what the mount holds, as it was
    bool files_too; // also removed entry by entry (a file mounted stops that walk)
  } cases[] = {
      {"tmpfs", "d/m",
       [&](const std::string &at) {
         mount_tmpfs(at, "mode=755");
         file(at + "/thesis", "mine");
       },
       [&](const std::string &at) { return read(at + "/thesis") == "mine"; }, true},
      {"folder", "d/m",
       [&](const std::string &at) {
         dir(at);
         bind_mount(root + "/outside", at);
       },
       [&](const std::string &at) {
         return read("outside/photo") == "photo" && read(at + "/photo") == "photo";
       },
       true},
      {"holder", "d/m",
       [&](const std::string &at) {
         dir(at);
         bind_mount(root, at);
       },
       [&](const std::string &at) {
         return read("outside/photo") == "photo" && read(at + "/kept/mine") == "mine";
       },
       true},
      {"file", "d/mf",
       [&](const std::string &at) {
         file(at, "");
         bind_mount(root + "/outside/photo", at);
       },
       [&](const std::string &at) {
         return read("outside/photo") == "photo" && read(at) == "photo";
       },
       false},
  };
  const std::function<std::string(const std::string &, std::string &)> removers[] = {
      // On the removal's workers: what the user is told too.
      [&](const std::string &tree, std::string &alert) {
        Background_removal removal({looked_at(tree)});
        removal.start();
        EXPECT_TRUE(removal.wait_for(std::chrono::milliseconds(60000)));
        alert = removal.left_alert();
        return removal.left_over();
      },
      // Entry by entry, as an undo removes what it made.
      [&](const std::string &tree, std::string &) {
        std::string error;
        bool gone;
        EXPECT_FALSE(remove_if_made(looked_at(tree), gone, error));
        return error;
      },
      [&](const std::string &tree, std::string &) {
        std::string error;
        EXPECT_FALSE(remove_tree(root + "/" + tree, error));
        return error;
      },
  };
  for (const Case &c : cases)
    for (size_t way = 0; way < std::size(removers); ++way) {
      if (way > 0 && !c.files_too)
        continue;
      const std::string tree = std::string(c.name) + "-" + std::to_string(way);
      SCOPED_TRACE(tree);
      small_tree(tree);
      const std::string point = tree + "/" + c.point;
      c.mount(point);
      std::string alert;
      const std::string said = removers[way](tree, alert);
      const std::string named =
          root + "/" + point + " is a mount point (a disk of its own): nothing on it was removed";
      if (way == 0) {
        EXPECT_EQ(said, named + "; what is left of it is in " + root + "/" + tree +
                            "; please unmount the disk mounted there, then remove that "
                            "directory yourself");
        EXPECT_NE(alert.find(root + "/" + point +
                             "\nis a mount point (a disk of its own): nothing on it was removed."),
                  std::string::npos)
            << alert;
      } else {
        EXPECT_EQ(said, named);
      }
      EXPECT_TRUE(c.whole(point));
      for (const char *gone : {"/f", "/d/g", "/to-kept"})
        EXPECT_FALSE(exists(tree + gone)) << gone;
      EXPECT_EQ(read("kept/mine"), "mine");
    }
}

// A tree that is a mount point itself, its folder mounted on itself once it was looked at:
// nothing of it is removed, and it is named.
TEST_F(Removal, ATreeThatIsAMountPointItselfIsLeftWhole) {
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a disk needs root";
  dir("kept");
  small_tree("self");
  const Made_entry self = looked_at("self");
  bind_mount(root + "/self", "self");
  const std::string before = tree("self");
  EXPECT_EQ(removed({self}), root + "/self is a mount point (a disk of its own): nothing on it "
                                    "was removed");
  EXPECT_EQ(tree("self"), before);
}
