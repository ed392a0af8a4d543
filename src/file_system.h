// File-system primitives of the installation, below everything else: a directory's names,
// one walker of trees through directory descriptors (counting, checking and removing),
// making a directory, the flush to the disk, and running a utility. Each that can fail
// returns whether it succeeded and, when not, leaves a sentence naming what it did, the path
// and the system's reason in `error`.
#pragma once

#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

// "WHAT PATH: REASON", the form of every message of the file-system steps.
std::string failed(const char *what, const std::string &path, const std::string &reason);

// The directory that holds `path`: "/" for an entry of the root, "." for a bare name.
std::string parent_of(const std::string &path);

// `name` in the directory `dir`, without a doubled slash below the root.
std::string joined(const std::string &dir, const std::string &name);

// Runs the utility argv[0] (an absolute path; argv ends with a null pointer) and waits for
// it; the utility writes its own complaint. False, with the reason, unless it exits with 0.
bool run_utility(const char *const argv[], std::string &reason);

// Whether anything is at `path`, a dangling link included.
bool path_exists(const std::string &path);

// Whether `path` is a directory itself (not a link to one).
bool is_directory(const std::string &path);

// Whether `path` is a directory or a link to one.
bool leads_to_directory(const std::string &path);

// The type of the file system that holds `path`, as statfs tells it (its magic number), or
// 0 when it cannot be told. FUSE's: sshfs, exfat-fuse, ntfs-3g and the other disks served by a
// program, which may number an entry only while it is in use.
long file_system_type(const std::string &path);
constexpr long fuse_file_system = 0x65735546;

// The names in the directory `path`, but "." and ".."; false with the reason when it
// cannot be read.
bool directory_names(const std::string &path, std::vector<std::string> &names, std::string &error);

// An entry of a directory: its inode, whether it is a directory itself (not a link to one),
// and its name.
struct Listed {
  ino_t inode;
  bool is_dir;
  std::string name;
};

// The entries of the open directory `dir` (which stays open), but "." and "..", in the order
// of their inodes, as rm takes them: on a large directory that spares the disk most of its
// seeks. `path` names `dir` in messages; errno says why when it cannot be listed.
bool list_directory(int dir, const std::string &path, std::vector<Listed> &items,
                    std::string &error);

// The directory `name` in the open directory `dir` (AT_FDCWD: the working directory) opened
// for listing, never through a link; -1 with errno set when it cannot be.
int open_directory(int dir, const char *name);

// The entry at the relative path `rel` below the open directory `dir` (AT_FDCWD: the working
// directory; "" for `dir` itself) opened with `flags`, the directories on the way one name at
// a time, so that no path length limit applies and no link on the way is followed (O_NOFOLLOW
// in `flags` for the last name too); -1 with errno set when it cannot be.
int open_below(int dir, const std::string &rel, int flags);

// The directory at `rel` below `dir` as open_below reaches it: for listing as open_directory
// opens one, or, unless `to_list`, only to reach what it holds (O_PATH: searching it is all
// that takes).
int open_directory_below(int dir, const std::string &rel, bool to_list = true);

// One entry met by walk_tree: the open directory that holds it, its name there, its path
// for messages, and its status (not following a link).
struct Tree_entry {
  int dir;
  const char *name;
  const std::string &path;
  const struct stat &st;
};

// Where a walk stopped at what could not be read: the entry (a directory that cannot be
// searched, when an entry in it cannot be looked at) and the system's reason, 0 if unknown.
struct Unreadable {
  std::string path;
  int err = 0;
};

// Walks the tree at `path` entry by entry through directory descriptors, so that no path
// length limit applies inside it, and never follows a link (but `path` itself, when
// `follow`): `visit` sees each entry once what it holds has been seen (so that a directory
// may be removed there), the top last. Each directory is listed whole first
// (list_directory). Stops at the first visit that fails, or at what cannot be read, which
// `unreadable`, when given, is told. A path that does not exist is an empty walk.
// It never goes into another disk: a directory below `path` that is a mount point
// (mount_points.h) is neither walked nor visited, nor are the directories that hold it; its
// path goes to `mounts`, when given, and the walk goes on.
bool walk_tree(const std::string &path,
               const std::function<bool(const Tree_entry &, std::string &)> &visit,
               std::string &error, Unreadable *unreadable = nullptr, bool follow = false,
               std::vector<std::string> *mounts = nullptr);

// What a tree holds: its entries (the top included), the bytes of its regular files, and
// the bytes it takes on the disk.
struct Tree_size {
  unsigned long long entries = 0, bytes = 0, on_disk = 0;
};
Tree_size tree_size(const std::string &path);

// Removes `path` with everything in it, as `rm -rf --one-file-system` does, entry by entry:
// a link is removed, not followed, and a mount point inside it stays with all it holds, as
// do the directories that hold it, while the rest goes; false then, `error` saying "PATH is a
// mount point (a disk of its own): nothing on it was removed" of each. A path that does not
// exist is no failure. `removed`, when given, hears after each entry how many are gone.
bool remove_tree(const std::string &path, std::string &error,
                 const std::function<void(unsigned long long)> &removed = nullptr);

// Removes everything in the open directory `dir` (named `path` in messages) as remove_tree
// does, leaving `dir` itself, which stays open.
bool empty_directory(int dir, const std::string &path, std::string &error);

// Creates the single directory `path`, with mode 0755 less the umask, so that however loose
// the umask, no one else may write to it; its parent must exist.
bool make_directory(const std::string &path, std::string &error);

// Whether this process may remove or rename the entry `path` of its directory: its file
// system is writable, so is that directory, and it is not sticky or the entry is ours.
bool may_unlink(const std::string &path);

// A lock on an entry of the file system (a file or a directory) that a running installer is
// working on, held for as long as the object lives or until released: other installers then
// leave the entry alone. The lock goes with the process, however it ends.
class Entry_lock {
public:
  Entry_lock() = default;
  ~Entry_lock() { release(); }
  Entry_lock(const Entry_lock &) = delete;
  Entry_lock &operator=(const Entry_lock &) = delete;
  // The lock goes on being held by the one it is moved to.
  Entry_lock &operator=(Entry_lock &&other) noexcept {
    if (this != &other) {
      release();
      fd = other.fd;
      other.fd = -1;
    }
    return *this;
  }
  // Locks the entry at `path`; when `text` is given, the entry is made first as a new file
  // holding it. False with the reason when that cannot be done.
  bool take(const std::string &path, std::string &error, const char *text = nullptr);
  void release();

private:
  int fd = -1;
};

// Whether a running process holds an Entry_lock on the entry at `path` (not following a
// link there).
bool in_use(const std::string &path);

// The file system that holds a directory, to be flushed to the disk. Opened before the
// writes it is to see to the disk, so that a write-back that fails in the meantime (EIO,
// ENOSPC) is reported by `now` too.
class Disk_flush {
public:
  explicit Disk_flush(const std::string &directory);
  ~Disk_flush();
  Disk_flush(const Disk_flush &) = delete;
  Disk_flush &operator=(const Disk_flush &) = delete;
  // Writes all that waits for the disk on that file system, names and sizes as well as
  // contents; false with the reason when that, or a write-back since the opening, failed.
  bool now(std::string &error);

private:
  std::string directory;
  int fd;
  int open_errno;
};
