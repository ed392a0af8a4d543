// The mount points as the system lists them: each line's fifth field, its escapes read back.
#include "mount_points.h"

#include <gtest/gtest.h>

TEST(MountPoints, AreReadFromTheListWithTheirEscapes) {
  const std::string listed =
      "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
      "35 22 0:30 / /home/ann/my\\040data rw - tmpfs tmpfs rw\n"
      "36 22 8:2 /srv/photos /home/ann/tab\\011and\\012line\\134 rw shared:2 - ext4 /dev/sda2 rw\n"
      "37 35 0:31 / /home/ann/my\\040data rw - tmpfs tmpfs rw\n" // stacked: listed once
      "38 22 0:32 / /odd\\04 rw - tmpfs tmpfs rw\n"              // no whole escape: as it is
      "39 22 0:33 / /last rw - tmpfs tmpfs rw";                  // no line end
  EXPECT_EQ(listed_mount_points(listed),
            (std::vector<std::string>{"/", "/home/ann/my data", "/home/ann/tab\tand\nline\\",
                                      "/odd\\04", "/last"}));
  EXPECT_TRUE(listed_mount_points("").empty());
}

TEST(MountPoints, InsideADirectoryAreThoseBelowIt) {
  // The root holds every mount point but itself; /proc is one on every system.
  const std::vector<std::string> below_root = mount_points_inside("/");
  EXPECT_NE(std::find(below_root.begin(), below_root.end(), "proc"), below_root.end());
  EXPECT_EQ(std::find(below_root.begin(), below_root.end(), ""), below_root.end());
  const std::vector<std::string> below_proc = mount_points_inside("/pro");
  EXPECT_TRUE(below_proc.empty()); // /proc is not inside /pro
}
