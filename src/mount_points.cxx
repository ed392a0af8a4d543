// Mount points, by statx of an open directory and from /proc/self/mountinfo. statx is called
// through syscall, with the kernel's own structure: the installer runs on systems whose C
// library has no statx, and on kernels that have none (ENOSYS), where fstat tells the device.
#include "mount_points.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

#ifndef SYS_statx
#if defined(__x86_64__)
#define SYS_statx 332
#elif defined(__i386__)
#define SYS_statx 383
#elif defined(__aarch64__)
#define SYS_statx 291
#elif defined(__arm__)
#define SYS_statx 397
#endif
#endif

#ifndef AT_EMPTY_PATH
#define AT_EMPTY_PATH 0x1000
#endif

// The values of the kernel's interface, which never change.
constexpr int statx_dont_sync = 0x4000;      // AT_STATX_DONT_SYNC: nothing asked of the disk
constexpr uint64_t attr_mount_root = 0x2000; // STATX_ATTR_MOUNT_ROOT

// The kernel's struct statx, as its interface lays it out (256 bytes).
struct Kernel_statx {
  uint32_t mask, blksize;
  uint64_t attributes;
  uint32_t nlink, uid, gid;
  uint16_t mode, spare0;
  uint64_t ino, size, blocks, attributes_mask;
  struct {
    int64_t sec;
    uint32_t nsec;
    int32_t spare;
  } atime, btime, ctime, mtime;
  uint32_t rdev_major, rdev_minor, dev_major, dev_minor;
  uint64_t spare[14];
};
static_assert(sizeof(Kernel_statx) == 256, "the kernel's struct statx is 256 bytes");

// Whether `inner` lies strictly inside `outer`; both are real locations.
bool strictly_inside(const std::string &inner, const std::string &outer) {
  if (outer == "/")
    return inner.size() > 1 && inner[0] == '/';
  return inner.size() > outer.size() + 1 && inner.compare(0, outer.size(), outer) == 0 &&
         inner[outer.size()] == '/';
}

bool octal(char c) {
  return c >= '0' && c <= '7';
}

} // namespace

bool look_at_disk(int fd, Directory_disk &disk, const char *name) {
  const int at = *name ? AT_SYMLINK_NOFOLLOW : AT_EMPTY_PATH;
#ifdef SYS_statx
  // The device and the attributes need nothing of the disk: a network disk is not asked.
  Kernel_statx stx{};
  if (syscall(SYS_statx, fd, name, at | statx_dont_sync, 0u, &stx) == 0) {
    disk.dev = makedev(stx.dev_major, stx.dev_minor);
    disk.roots_known = (stx.attributes_mask & attr_mount_root) != 0;
    disk.mount_root = disk.roots_known && (stx.attributes & attr_mount_root) != 0;
    return true;
  }
#endif
  // No statx here (ENOSYS), or one that a filter refuses: the device alone.
  struct stat st;
  if (fstatat(fd, name, &st, at) != 0)
    return false;
  disk = {st.st_dev, false, false};
  return true;
}

std::string mount_point_named(const std::string &path) {
  return path + " is a mount point (a disk of its own)";
}

std::vector<std::string> listed_mount_points(const std::string &mountinfo) {
  std::vector<std::string> points;
  for (size_t line = 0; line < mountinfo.size();) {
    size_t end = mountinfo.find('\n', line);
    if (end == std::string::npos)
      end = mountinfo.size();
    // ID, parent ID, major:minor, root, then the mount point.
    size_t at = line;
    for (int field = 0; field < 4 && at < end; ++field) {
      at = mountinfo.find(' ', at);
      at = at == std::string::npos || at > end ? end : at + 1;
    }
    std::string point;
    while (at < end && mountinfo[at] != ' ') {
      const char c = mountinfo[at];
      if (c == '\\' && at + 3 < end && octal(mountinfo[at + 1]) && octal(mountinfo[at + 2]) &&
          octal(mountinfo[at + 3])) {
        point += (char)((mountinfo[at + 1] - '0') * 64 + (mountinfo[at + 2] - '0') * 8 +
                        (mountinfo[at + 3] - '0'));
        at += 4;
      } else {
        point += c;
        ++at;
      }
    }
    if (!point.empty() && std::find(points.begin(), points.end(), point) == points.end())
      points.push_back(point);
    line = end + 1;
  }
  return points;
}

std::vector<std::string> system_mount_points() {
  const int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return {};
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      break;
    text.append(buffer, n);
  }
  close(fd);
  return listed_mount_points(text);
}

std::vector<std::string> mount_points_inside(const std::string &dir,
                                             const std::vector<std::string> &points) {
  std::vector<std::string> inside;
  for (const std::string &point : points)
    if (strictly_inside(point, dir))
      inside.push_back(point.substr(dir == "/" ? 1 : dir.size() + 1));
  return inside;
}
