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
    expected += "; " + root + "/stuck/d/m could not be removed: " + std::strerror(EBUSY) +
                "; what is left of it is in " + root +
                "/stuck; please remove that directory yourself";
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
