// Mount points: whether an open directory is one (the root of another disk, or of a bind
// mount of a folder on the same disk), told by one look at its descriptor; and the mount
// points the system lists inside a directory. Nothing of the installer's ever goes into a
// disk mounted inside what it removes or carries away.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// What one look at an open directory tells of its disk: its device, whether it is the root
// of a mount, and whether the system could tell that at all (it tells since Linux 5.8; before,
// only a device of its own shows another disk, not a bind mount on the same one).
struct Directory_disk {
  dev_t dev = 0;
  bool mount_root = false;
  bool roots_known = false;
};

// One look (statx of the descriptor itself, which asks the disk nothing, or fstat where the
// system has no statx) at the open directory `fd`, or with `name` at that entry of it (not
// following a link); false with errno set when it cannot be looked at.
bool look_at_disk(int fd, Directory_disk &disk, const char *name = "");

// Whether a directory whose disk is `disk`, met in a directory on the device `holder`, is a
// mount point: the root of a mount, or on another device.
inline bool is_mount_point(const Directory_disk &disk, dev_t holder) {
  return disk.mount_root || disk.dev != holder;
}

// "PATH is a mount point (a disk of its own)", as the user is told of one.
std::string mount_point_named(const std::string &path);

// The mount points listed in the text of a mountinfo file (as /proc/self/mountinfo reads),
// each once, in the order listed: its fifth field, the octal escapes of blanks and
// backslashes (\040, \011, \012, \134) read back.
std::vector<std::string> listed_mount_points(const std::string &mountinfo);

// The mount points that /proc/self/mountinfo lists (listed_mount_points); none when it
// cannot be read.
std::vector<std::string> system_mount_points();

// Those of the mount points `points` that lie strictly inside the directory at the real
// location `dir` (absolute, no link on the way), as paths relative to `dir`, in their order.
std::vector<std::string> mount_points_inside(const std::string &dir,
                                             const std::vector<std::string> &points);
