// The removal of what the installation made, through descriptors: the parent opened and
// checked, the entry looked at below it and checked, then removed below it.
#include "made_entry.h"

#include "file_system.h"
#include "mount_points.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A descriptor closed with the scope.
struct Held {
  int fd;
  ~Held() {
    // A negative number stands for an open that failed, with nothing to close. A copy of a Held
    // would close the same descriptor twice.
    if (fd >= 0)
      close(fd);
  }
};

// An inode number is unique only within its file system, so the device has to match too.
bool same(const struct stat &st, dev_t dev, ino_t ino) {
  return st.st_dev == dev && st.st_ino == ino;
}

// The part of remove_made below the open parent `parent`.
Unmade remove_below(int parent, const char *name, const Made_entry &made, std::string &error,
                    const Emptier &empty) {
  struct stat st;
  if (fstat(parent, &st) != 0) {
    error = failed("cannot read", parent_of(made.path), std::strerror(errno));
    return Unmade::failed;
  }
  if (!same(st, made.parent_dev, made.parent_ino))
    return Unmade::elsewhere;
  if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT)
      return Unmade::gone;
    error = failed("cannot read", made.path, std::strerror(errno));
    return Unmade::failed;
  }
  if (!same(st, made.dev, made.ino))
    return Unmade::elsewhere;
  const bool dir = S_ISDIR(st.st_mode);
  if (dir) {
    const Held top{open_directory(parent, name)};
    if (top.fd < 0 || fstat(top.fd, &st) != 0) {
      error = failed("cannot read", made.path, std::strerror(errno));
      return Unmade::failed;
    }
    if (!same(st, made.dev, made.ino)) // put in its place meanwhile
      return Unmade::elsewhere;
    // Never the top of a disk of its own (a mount point when it was looked at, or a folder
    // mounted on itself since): nothing on it is removed.
    Directory_disk disk;
    if (!look_at_disk(top.fd, disk)) {
      error = failed("cannot read", made.path, std::strerror(errno));
      return Unmade::failed;
    }
    if (disk.mount_root || st.st_dev != made.parent_dev) {
      error = mount_point_named(made.path) + ": nothing on it was removed";
      return Unmade::failed;
    }
    if (!(empty ? empty(top.fd, made.path, error) : empty_directory(top.fd, made.path, error)))
      return Unmade::failed;
  }
  if (unlinkat(parent, name, dir ? AT_REMOVEDIR : 0) != 0) {
    error = failed("cannot remove", made.path, std::strerror(errno));
    return Unmade::failed;
  }
  return Unmade::removed;
}

} // namespace

bool look_at(const std::string &path, Made_entry &made, std::string &error) {
  // O_PATH needs no read permission on the entry, and together with O_NOFOLLOW it yields a link
  // itself instead of failing on it.
  const int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat st, parent;
  // The parent is looked up with links followed, just as remove_made opens it, so both identify
  // the same directory.
  if (fd < 0 || fstat(fd, &st) != 0 || stat(parent_of(path).c_str(), &parent) != 0) {
    error = failed("cannot read", path, std::strerror(errno));
    if (fd >= 0)
      close(fd);
    return false;
  }
  // `made` is filled only after every lookup succeeded; on failure it keeps its former contents.
  made.path = path;
  made.dev = st.st_dev;
  made.ino = st.st_ino;
  made.parent_dev = parent.st_dev;
  made.parent_ino = parent.st_ino;
  made.is_dir = S_ISDIR(st.st_mode);
  // The descriptor now belongs to the shared pointer, whose deleter closes it when the last copy
  // of the entry goes.
  made.held = std::shared_ptr<const int>(new int(fd), [](const int *held) {
    close(*held);
    delete held;
  });
  return true;
}

Unmade remove_made(const Made_entry &made, std::string &error, const Emptier &empty) {
  const std::string holder = parent_of(made.path);
  const Held parent{open(holder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (parent.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) // its directory is not where it was
      return Unmade::elsewhere;
    error = failed("cannot read", holder, std::strerror(errno));
    return Unmade::failed;
  }
  // For "/opt/v" the slash is at 4 and the name is "v"; a path without a slash is itself the name.
  const size_t slash = made.path.find_last_of('/');
  const std::string name = slash == std::string::npos ? made.path : made.path.substr(slash + 1);
  return remove_below(parent.fd, name.c_str(), made, error, empty);
}

std::string no_longer_leads(const Made_entry &made, const char *what) {
  return made.path + " no longer leads to the " + (made.is_dir ? "directory" : "file") +
         " this installation " + what + " (was its disk unmounted?)";
}

bool remove_if_made(const Made_entry &made, bool &gone, std::string &error, const char *what,
                    const Emptier &empty) {
  const Unmade outcome = remove_made(made, error, empty);
  gone = outcome == Unmade::gone;
  // remove_made sets no message for elsewhere, so it is written here; for failed, the one already
  // in `error` stays.
  if (outcome == Unmade::elsewhere)
    error = no_longer_leads(made, what);
  return outcome == Unmade::removed || gone;
}
