// The mount points as the system lists them: each line's fifth field, its escapes read back.
#include "mount_points.h"

#include <gtest/gtest.h>

#include <algorithm>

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
  const std::vector<std::string> points = {
      "/", "/proc", "/home/ann", "/home/ann/my data", "/home/annex/disk", "/home/ann/a/b"};
  EXPECT_EQ(mount_points_inside("/home/ann", points), (std::vector<std::string>{"my data", "a/b"}));
  EXPECT_EQ(mount_points_inside("/", points),
            (std::vector<std::string>{"proc", "home/ann", "home/ann/my data", "home/annex/disk",
                                      "home/ann/a/b"}));
  EXPECT_TRUE(mount_points_inside("/pro", points).empty());
  // The system's own list: /proc is a mount point on every system.
  const std::vector<std::string> system = system_mount_points();
  EXPECT_NE(std::find(system.begin(), system.end(), "/proc"), system.end());
}
