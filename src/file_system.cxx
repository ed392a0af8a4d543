// File-system primitives: listing, the one tree walker, removal, the disk flush and
// utilities run as child processes with their paths as single arguments.
#include "file_system.h"

#include "mount_points.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

// Reads, walks, removes, locks and flushes parts of the file system, the walks by names relative
// to open directory descriptors. A walk recurses between two methods: one looks at an entry and
// hands a directory to the other, which lists it and sends its names back one by one, so that a
// directory is visited after its contents. Counting and removing are visits of that same walk. A
// failure travels up as false, its sentence already put in `error` by the innermost step. Where a
// callee closes the descriptor it is given, a caller that must keep its own passes a duplicate.
extern char **environ;

std::string failed(const char *what, const std::string &path, const std::string &reason) {
  return std::string(what) + " " + path + ": " + reason;
}

// Purely textual: "/a/b" gives "/a" and "/a" gives "/", but "/a/b/" gives "/a/b", so a path is
// expected without a trailing slash.
std::string parent_of(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string joined(const std::string &dir, const std::string &name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

bool run_utility(const char *const argv[], std::string &reason) {
  // In a process group of its own, the utility is not stopped half way by a Ctrl+C or a
  // closed terminal meant for the installer, which then stops at a sound point instead.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid;
  // posix_spawn returns the error number itself instead of setting errno, and takes argv[0] as a
  // path without searching PATH.
  int err =
      posix_spawn(&pid, argv[0], nullptr, &attributes, const_cast<char *const *>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  if (err != 0) {
    reason = std::string("cannot run ") + argv[0] + ": " + std::strerror(err);
    return false;
  }
  int status;
  // A signal handled by the installer may interrupt the wait; only then is it taken up again. Any
  // other error, such as ECHILD where SIGCHLD is ignored, means the exit status cannot be learned.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) {
      reason = std::string("cannot wait for ") + argv[0] + ": " + std::strerror(errno);
      return false;
    }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    return true;
  reason = std::string(argv[0]) +
           (WIFEXITED(status) ? " exited with status " + std::to_string(WEXITSTATUS(status))
                              : " was killed by a signal");
  return false;
}

// Any failure of lstat reads as absent, also a directory on the way that may not be searched.
bool path_exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool leads_to_directory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

long file_system_type(const std::string &path) {
  struct statfs fs;
  return statfs(path.c_str(), &fs) == 0 ? (long)fs.f_type : 0;
}

bool list_directory(int dir, const std::string &path, std::vector<Listed> &items,
                    std::string &error) {
  const int own = dup(dir);
  DIR *listing = own >= 0 ? fdopendir(own) : nullptr;
  if (!listing) {
    const int why = errno;
    error = failed("cannot read", path, std::strerror(why));
    if (own >= 0)
      close(own);
    errno = why;
    return false;
  }
  errno = 0;
  while (const struct dirent *item = readdir(listing)) {
    const char *name = item->d_name;
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
      struct stat st;
      const bool is_dir =
          item->d_type == DT_DIR ||
          (item->d_type == DT_UNKNOWN && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(st.st_mode));
      items.push_back({item->d_ino, is_dir, name});
    }
    errno = 0;
  }
  const int why = errno;
  closedir(listing);
  if (why != 0) {
    error = failed("cannot read", path, std::strerror(why));
    errno = why;
    return false;
  }
  std::sort(items.begin(), items.end(),
            [](const Listed &a, const Listed &b) { return a.inode < b.inode; });
  return true;
}

int open_directory(int dir, const char *name) {
  return openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int open_below(int dir, const std::string &rel, int flags) {
  const int on_the_way = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  // Opening "." yields a descriptor with a read position of its own, which a duplicate of `dir`
  // would not have.
  if (rel.empty())
    return openat(dir, ".", flags);
  int at = dir;
  size_t begin = 0;
  // For "a/b/c", the loop opens "a", then "b" in it, and leaves `begin` at 4, the "c" for the last
  // openat. Each descriptor is closed once the next is open, but never `dir`, which is the
  // caller's. An empty name, as in "a//b" or "a/", fails with ENOENT.
  for (size_t end; at != -1 && (end = rel.find('/', begin)) != std::string::npos; begin = end + 1) {
    const int next = openat(at, rel.substr(begin, end - begin).c_str(), on_the_way);
    const int why = errno;
    if (at != dir)
      close(at);
    // The close may overwrite the errno of a failed openat, which the caller is promised.
    errno = why;
    at = next;
  }
  if (at == -1)
    return -1;
  const int fd = openat(at, rel.c_str() + begin, flags);
  const int why = errno;
  if (at != dir)
    close(at);
  errno = why;
  return fd;
}

int open_directory_below(int dir, const std::string &rel, bool to_list) {
  return open_below(dir, rel, (to_list ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

namespace {

// The walk below the open directory `dir` (which it closes), then of `name` in `parent`.
// A directory below the top that is a mount point is not entered: it is noted in `mounts`,
// and neither it nor the directories that hold it are visited.
class Walker {
public:
  Walker(const std::function<bool(const Tree_entry &, std::string &)> &visit, std::string &error,
         Unreadable *unreadable)
      : visit(visit), error(error), unreadable(unreadable) {}

  // `name` in `parent` (AT_FDCWD for the top), which lies on the device `holder`.
  bool entry(int parent, dev_t holder, const char *name, const std::string &path,
             bool follow = false) {
    struct stat st;
    if (fstatat(parent, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && parent == AT_FDCWD)
        return true; // nothing to walk
      // An entry that may not be looked at lies in a directory that may not be searched.
      return cannot_read(errno == EACCES && parent != AT_FDCWD ? parent_of(path) : path, errno);
    }
    if (S_ISDIR(st.st_mode)) {
      const int dir = follow ? openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : open_directory(parent, name);
      if (dir < 0)
        return cannot_read(path, errno);
      if (parent != AT_FDCWD) {
        Directory_disk disk;
        const bool looked = look_at_disk(dir, disk);
        const int why = errno;
        if (!looked || disk.mount_root || st.st_dev != holder) {
          close(dir);
          if (!looked)
            return cannot_read(path, why);
          mounts.push_back(path);
          return true;
        }
      }
      const size_t mounts_before = mounts.size();
      if (!below(dir, st.st_dev, path))
        return false;
      if (mounts.size() > mounts_before)
        return true; // it holds a mount point: it stays
    }
    return visit({parent, name, path, st}, error);
  }

  // The walk of what the open directory `dir`, on the device `dev`, holds; closes `dir`.
  bool below(int dir, dev_t dev, const std::string &path) {
    std::vector<Listed> items;
    bool ok = list_directory(dir, path, items, error);
    if (!ok && unreadable)
      *unreadable = {path, errno};
    for (size_t i = 0; ok && i < items.size(); ++i)
      ok = entry(dir, dev, items[i].name.c_str(), path + "/" + items[i].name);
    close(dir);
    return ok;
  }

  std::vector<std::string> mounts;

private:
  bool cannot_read(const std::string &path, int err) {
    error = failed("cannot read", path, std::strerror(err));
    if (unreadable)
      *unreadable = {path, err};
    return false;
  }

  // Held by reference: the function must outlive the walker, so it is passed as a named
  // std::function and not as a bare lambda, whose converted temporary would be gone after the
  // constructor.
  const std::function<bool(const Tree_entry &, std::string &)> &visit;
  std::string &error;
  Unreadable *unreadable;
};

} // namespace

bool directory_names(const std::string &path, std::vector<std::string> &names, std::string &error) {
  // Without O_NOFOLLOW, unlike open_directory: a link to a directory is listed too.
  const int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<Listed> items;
  const bool listed = dir >= 0 ? list_directory(dir, path, items, error)
                               : (error = failed("cannot read", path, std::strerror(errno)), false);
  if (dir >= 0)
    close(dir);
  // Names are appended to what `names` holds, and those read before a failure are added as well.
  for (const Listed &item : items)
    names.push_back(item.name);
  return listed;
}

bool walk_tree(const std::string &path,
               const std::function<bool(const Tree_entry &, std::string &)> &visit,
               std::string &error, Unreadable *unreadable, bool follow,
               std::vector<std::string> *mounts) {
  Walker walker(visit, error, unreadable);
  const bool walked = walker.entry(AT_FDCWD, 0, path.c_str(), path, follow);
  if (mounts)
    *mounts = std::move(walker.mounts);
  return walked;
}

// A file with several hard links in the tree counts once for each name. A file of 1 byte that
// takes 8 blocks adds 1 to `bytes` and 8 * 512 = 4096 to `on_disk`.
Tree_size tree_size(const std::string &path) {
  Tree_size size;
  std::string ignored; // what cannot be read is not counted; the step itself then fails
  walk_tree(
      path,
      [&size](const Tree_entry &entry, std::string &) {
        ++size.entries;
        if (S_ISREG(entry.st.st_mode))
          size.bytes += entry.st.st_size;
        size.on_disk += (unsigned long long)entry.st.st_blocks * 512;
        return true;
      },
      ignored);
  return size;
}

namespace {

// The visit of a removal: the entry goes, counted in `removed` when given.
std::function<bool(const Tree_entry &, std::string &)>
unlinking(const std::function<void(unsigned long long)> &removed, unsigned long long &gone) {
  // `removed` is copied, but `gone` is a reference to the caller's counter, which must live until
  // the walk ends.
  return [removed, &gone](const Tree_entry &entry, std::string &error) {
    // unlinkat removes a directory only with AT_REMOVEDIR and only when empty, which the order of
    // the walk sees to.
    if (unlinkat(entry.dir, entry.name, S_ISDIR(entry.st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
      error = failed("cannot remove", entry.path, std::strerror(errno));
      return false;
    }
    if (removed)
      removed(++gone);
    return true;
  };
}

// A removal that went as far as it could, but for the mount points `mounts` it left: false
// with the error naming them.
bool none_left(const std::vector<std::string> &mounts, std::string &error) {
  for (const std::string &mount : mounts)
    error += (error.empty() ? "" : "; ") + mount_point_named(mount) + ": nothing on it was removed";
  return mounts.empty();
}

} // namespace

bool remove_tree(const std::string &path, std::string &error,
                 const std::function<void(unsigned long long)> &removed) {
  unsigned long long gone = 0;
  std::vector<std::string> mounts;
  return walk_tree(path, unlinking(removed, gone), error, nullptr, false, &mounts) &&
         none_left(mounts, error);
}

bool empty_directory(int dir, const std::string &path, std::string &error) {
  const int own = fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    error = failed("cannot read", path, std::strerror(errno));
    return false;
  }
  struct stat st;
  if (fstat(own, &st) != 0) {
    error = failed("cannot read", path, std::strerror(errno));
    close(own);
    return false;
  }
  unsigned long long gone = 0;
  const auto visit = unlinking(nullptr, gone);
  Walker walker(visit, error, nullptr);
  return walker.below(own, st.st_dev, path) && none_left(walker.mounts, error);
}

bool make_directory(const std::string &path, std::string &error) {
  if (mkdir(path.c_str(), 0755) == 0)
    return true;
  error = failed("cannot create directory", path, std::strerror(errno));
  return false;
}

bool may_unlink(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct statvfs fs;
  if (statvfs(path.c_str(), &fs) != 0 || (fs.f_flag & ST_RDONLY) ||
      access(parent.c_str(), W_OK | X_OK) != 0)
    return false;
  struct stat holder, st;
  // Write access to the directory is not enough where it is sticky, as with mode 1777. When the
  // directory's status cannot be read, the answer is yes.
  return geteuid() == 0 || stat(parent.c_str(), &holder) != 0 || !(holder.st_mode & S_ISVTX) ||
         (lstat(path.c_str(), &st) == 0 && st.st_uid == geteuid()); // sticky: owners only
}

bool Entry_lock::take(const std::string &path, std::string &error, const char *text) {
  // One object holds one lock: an earlier one is given up even if the new one then fails.
  release();
  // O_EXCL makes the creation fail if the name is already there, so of two installers making the
  // same file only one succeeds.
  const int flags = text ? O_WRONLY | O_CREAT | O_EXCL : O_RDONLY;
  // O_NONBLOCK keeps the open from waiting, as it would for a fifo with no writer.
  fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (ok && text) {
    const size_t length = std::strlen(text);
    ok = write(fd, text, length) == (ssize_t)length;
  }
  if (ok)
    return true;
  // The sentence is built before release, whose close may change errno.
  error = failed(text ? "cannot create" : "cannot lock", path, std::strerror(errno));
  release();
  return false;
}

// Closing the descriptor drops the flock. A file made by take stays on the disk. With `fd` at -1 a
// repeated call does nothing, so the destructor may follow an explicit release.
void Entry_lock::release() {
  if (fd >= 0)
    close(fd);
  fd = -1;
}

bool in_use(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  // A shared lock conflicts with the exclusive one of Entry_lock but not with another such probe.
  // Only EWOULDBLOCK means held; a file system that refuses locks for another reason reads as not
  // in use.
  const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

// One syncfs for the whole file system rather than an fsync of each file and directory:
// one commit of the journal and one flush of the disk's cache instead of thousands, and it
// covers the directories' entries (the home's own in its parent too) without a walk of
// the tree. The copies' contents are already on their way (see copy.cxx), so little is left.
Disk_flush::Disk_flush(const std::string &directory)
    : directory(directory), fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      open_errno(errno) {}

Disk_flush::~Disk_flush() {
  if (fd >= 0)
    close(fd);
}

// A failed open in the constructor is reported only here, through `open_errno`, which has meaning
// only while `fd` is negative.
bool Disk_flush::now(std::string &error) {
  if (fd >= 0 && syncfs(fd) == 0)
    return true;
  error =
      "cannot flush " + directory + " to the disk: " + std::strerror(fd >= 0 ? errno : open_errno);
  return false;
}
