// The removal of a tree through directory descriptors (so that no path length limit applies
// and no link is ever followed), its entries counted first for the progress shown. Worker
// threads take its directories: each lists one, hands its subdirectories to the others,
// removes the rest of its entries, and the last one done with a directory removes it from
// its parent. The calling thread only tells the watch how far they have come.
#include "removal.h"

#include "workers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

std::string failed(const char *what, const std::string &path, int err) {
  return std::string(what) + " " + path + ": " + std::strerror(err);
}

// An entry of a directory listing.
struct Entry {
  ino_t inode;
  bool is_dir;
  std::string name;
};

// The entries of the open directory `dir` (which stays open), but "." and "..", in the
// order of their inodes, as rm takes them: on a large directory that spares the disk most
// of its seeks. `path` names `dir` in messages.
bool list(int dir, const std::string &path, std::vector<Entry> &items, std::string &error) {
  const int own = dup(dir);
  DIR *listing = own >= 0 ? fdopendir(own) : nullptr;
  if (!listing) {
    error = failed("cannot read", path, errno);
    if (own >= 0)
      close(own);
    return false;
  }
  errno = 0;
  while (const struct dirent *item = readdir(listing)) {
    const char *n = item->d_name;
    if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0)
      continue;
    struct stat st;
    const bool is_dir = item->d_type == DT_DIR ||
                        (item->d_type == DT_UNKNOWN &&
                         fstatat(dir, n, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode));
    items.push_back({item->d_ino, is_dir, n});
    errno = 0;
  }
  const int why = errno;
  closedir(listing);
  if (why != 0) {
    error = failed("cannot read", path, why);
    return false;
  }
  std::sort(items.begin(), items.end(),
            [](const Entry &a, const Entry &b) { return a.inode < b.inode; });
  return true;
}

int open_directory(int dir, const char *name) {
  return openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The entries below the open directory `dir` (which it closes).
unsigned long long count_below(int dir, const std::string &path) {
  std::vector<Entry> items;
  std::string ignored; // what cannot be read now fails the removal, with its reason
  const bool listed = list(dir, path, items, ignored);
  unsigned long long n = 0;
  for (size_t i = 0; listed && i < items.size(); ++i) {
    ++n;
    const int inner = items[i].is_dir ? open_directory(dir, items[i].name.c_str()) : -1;
    if (inner >= 0)
      n += count_below(inner, path + "/" + items[i].name);
  }
  close(dir);
  return n;
}

// A directory of the tree being removed: open while it is listed and while subdirectories
// of it are still being removed.
struct Directory {
  Directory *parent;
  std::string name, path;
  int fd = -1;
  std::atomic<unsigned> pending{1}; // its own entries, then each subdirectory not yet gone
};

// The removal waits on the disk far more than on the CPU (on a file system mounted with
// discard, each file's unlink waits for the discard of its blocks), so it runs more workers
// than there may be CPUs: eight removed 100,000 small files twice as fast as four here.
constexpr unsigned workers = 8;

class Removal {
public:
  explicit Removal(unsigned long long total) : total(total) {}
  ~Removal() {
    for (Directory *d : directories) {
      if (d->fd >= 0)
        close(d->fd);
      delete d;
    }
  }

  // Removes what the open directory `top` (named `path`) holds, leaving `top` itself.
  bool empty(int top, const std::string &path, Copy_watch &watch) {
    Directory *root = add(nullptr, "", path);
    root->fd = top;
    jobs.push(root);
    Worker_crew crew(workers, [this] { work(); });
    while (!crew.wait(std::chrono::milliseconds(10)))
      watch.go_on(removed.load(), total);
    crew.join();
    return error.empty();
  }

  std::atomic<unsigned long long> removed{0};
  std::string error;

private:
  Directory *add(Directory *parent, const std::string &name, const std::string &path) {
    Directory *d = new Directory{parent, name, path};
    std::lock_guard<std::mutex> lock(mutex);
    directories.insert(d);
    return d;
  }

  void fail(const std::string &why) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (error.empty())
        error = why;
    }
    stopping = true;
    jobs.stop();
  }

  void work() {
    Directory *d;
    while (jobs.take(d)) {
      empty_out(d);
      jobs.finished();
    }
  }

  // Lists `d`, hands its subdirectories on and removes its other entries.
  void empty_out(Directory *d) {
    if (d->fd < 0 && (d->fd = open_directory(d->parent->fd, d->name.c_str())) < 0)
      return fail(failed("cannot read", d->path, errno));
    std::vector<Entry> items;
    std::string why;
    if (!list(d->fd, d->path, items, why))
      return fail(why);
    for (const Entry &e : items)
      if (e.is_dir) {
        ++d->pending;
        jobs.push(add(d, e.name, d->path + "/" + e.name));
      }
    for (const Entry &e : items) {
      if (stopping)
        return;
      if (e.is_dir)
        continue;
      if (unlinkat(d->fd, e.name.c_str(), 0) != 0)
        return fail(failed("cannot remove", d->path + "/" + e.name, errno));
      ++removed;
    }
    done_with(d);
  }

  // One of the things `d` waited for is done; once all are, `d` leaves its parent.
  void done_with(Directory *d) {
    while (d && --d->pending == 0) {
      Directory *parent = d->parent;
      if (!parent) // the top, which the caller removes
        return;
      close(d->fd);
      d->fd = -1;
      if (unlinkat(parent->fd, d->name.c_str(), AT_REMOVEDIR) != 0)
        return fail(failed("cannot remove", d->path, errno));
      ++removed;
      {
        std::lock_guard<std::mutex> lock(mutex);
        directories.erase(d);
      }
      delete d;
      d = parent;
    }
  }

  const unsigned long long total;
  Job_pool<Directory *> jobs;
  std::atomic<bool> stopping{false};
  std::mutex mutex; // for `directories` and `error`
  std::unordered_set<Directory *> directories;
};

} // namespace

bool remove_tree_watched(const std::string &path, Copy_watch &watch, std::string &error) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT)
      return true;
    error = failed("cannot remove", path, errno);
    return false;
  }
  unsigned long long total = 1;
  if (S_ISDIR(st.st_mode)) {
    const int fd = open_directory(AT_FDCWD, path.c_str());
    if (fd >= 0)
      total += count_below(fd, path);
    const int top = open_directory(AT_FDCWD, path.c_str());
    if (top < 0) {
      error = failed("cannot read", path, errno);
      return false;
    }
    Removal removal(total);
    if (!removal.empty(top, path, watch)) {
      error = removal.error;
      return false;
    }
  }
  if ((S_ISDIR(st.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str())) != 0) {
    error = failed("cannot remove", path, errno);
    return false;
  }
  watch.go_on(total, total);
  return true;
}
