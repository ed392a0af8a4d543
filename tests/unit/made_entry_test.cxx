// The removal of what was made, only while its path still leads to it: as made, gone,
// replaced by another directory, and under a mount that went away.
#include "made_entry.h"

#include "fixture.h"

#include <functional>

class Made : public Temp_tree {};

TEST_F(Made, IsRemovedOnlyWhileItsPathLeadsToIt) {
  struct Case {
    const char *what;
    bool needs_root;
    std::function<void()> meanwhile; // after it was made and looked at
    Unmade expected;
    bool mine_left; // the user's own directory is then at the path, untouched; else nothing
  };
  const Case cases[] = {
      {"as made", false, [] {}, Unmade::removed, false},
      {"gone", false,
       [this] {
         std::string error;
         ASSERT_TRUE(remove_tree(root + "/m/inst", error)) << error;
       },
       Unmade::gone, false},
      {"replaced by another directory", false,
       [this] {
         std::string error;
         ASSERT_TRUE(remove_tree(root + "/m/inst", error)) << error;
         dir("m/inst");
         file("m/inst/mine", "mine");
       },
       Unmade::elsewhere, true},
      // The disk lazily unmounted, its directory still held, uncovers the user's own
      // directory of the same name under the mount point.
      {"under a mount that went away", true,
       [this] { ASSERT_EQ(umount2((root + "/m").c_str(), MNT_DETACH), 0); }, Unmade::elsewhere,
       true},
      {"under a mount that went away, with nothing beneath", true,
       [this] {
         ASSERT_EQ(umount2((root + "/m").c_str(), MNT_DETACH), 0);
         std::string error;
         ASSERT_TRUE(remove_tree(root + "/m/inst", error)) << error;
       },
       Unmade::elsewhere, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0)
      continue; // mounting needs root; the other cases still run
    dir("m");
    if (c.needs_root) {
      dir("m/inst");
      file("m/inst/mine", "mine");
      const std::string at = root + "/m";
      ASSERT_EQ(mount("tmpfs", at.c_str(), "tmpfs", 0, "mode=755"), 0) << std::strerror(errno);
      mounted.push_back(at);
      dir("m/inst");
    } else {
      dir("m/inst");
    }
    dir("m/inst/public");
    file("m/inst/public/data", "made");
    const Made_entry made = looked_at("m/inst");
    c.meanwhile();
    std::string error;
    EXPECT_EQ(remove_made(made, error), c.expected) << error;
    EXPECT_EQ(error, "");
    if (c.mine_left) {
      EXPECT_EQ(read("m/inst/mine"), "mine");
      EXPECT_FALSE(exists("m/inst/public"));
    } else {
      EXPECT_FALSE(exists("m/inst"));
    }
    if (c.needs_root)
      mounted.pop_back();
    ASSERT_TRUE(remove_tree(root + "/m", error)) << error;
  }
}

TEST_F(Made, AFileIsRemovedAndWhatIsLeftIsNamed) {
  dir("d");
  file("d/v", "made");
  const Made_entry file_made = looked_at("d/v"), dir_made = looked_at("d");
  std::string error;
  EXPECT_EQ(remove_made(file_made, error), Unmade::removed) << error;
  EXPECT_FALSE(exists("d/v"));
  EXPECT_EQ(no_longer_leads(file_made),
            root + "/d/v no longer leads to the file this installation made (was its disk "
                   "unmounted?)");
  EXPECT_EQ(no_longer_leads(dir_made, "was to remove"),
            root + "/d no longer leads to the directory this installation was to remove (was "
                   "its disk unmounted?)");
}

// A link put where the directory was is left, and what it leads to untouched.
TEST_F(Made, ALinkInItsPlaceIsNotFollowed) {
  dir("kept");
  file("kept/mine", "mine");
  dir("made");
  const Made_entry made = looked_at("made");
  ASSERT_EQ(rmdir((root + "/made").c_str()), 0);
  link(root + "/kept", "made");
  std::string error;
  EXPECT_EQ(remove_made(made, error), Unmade::elsewhere) << error;
  EXPECT_EQ(read("made/mine"), "mine");
}
