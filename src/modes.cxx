// Closing what is installed to group and others: a look for the entries that need it, made
// before anything changes, and their change in the home, each directory changed before what
// it holds is looked at again, so that no one else can add to it meanwhile. Both run on a
// few worker threads, one directory of the tree at a time each, through directory
// descriptors, never following a link.
#include "modes.h"

#include "acl.h"
#include "file_system.h"
#include "process_limits.h"
#include "workers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Whether the default ACL of the open directory `fd` gives no one but its owner write; one
// that cannot be read is looked at again when the directory is closed.
bool default_acl_closed(int fd) {
  std::string value;
  return read_acl(fd, "", default_acl, value) && closed_acl(value) == value;
}

// A directory open while its entries are looked at, and while those of its subdirectories
// that wait to be looked at need it.
struct Open_dir {
  explicit Open_dir(int fd) : fd(fd) {}
  ~Open_dir() { close(fd); }
  Open_dir(const Open_dir &) = delete;
  Open_dir &operator=(const Open_dir &) = delete;
  const int fd;
};

// A directory to look in: `name` in `parent`, or, when `name` is empty, `rel` below
// `parent` (the top of the tree, `path` itself when there is none); `rel` is its path
// relative to the top of the tree and `path` names it in messages.
struct Dir_job {
  std::shared_ptr<Open_dir> parent;
  std::string name, path, rel;
};

// The work waits on the file system's metadata far more than on the CPU.
constexpr unsigned most_workers = 8;
// What the walk needs of the limits: the directories its jobs wait in, open (a few levels
// deep); and each worker the directory it looks in, its parent and a few more of the jobs
// it adds, its thread and what it lists.
constexpr Needs shared{8, 4ull << 20};
constexpr Needs each{4, 1ull << 20};

// One walk: finding the entries that need a change (and not looking below a directory
// found), or closing every entry that needs it, below each directory given.
class Mode_walk {
public:
  explicit Mode_walk(bool closing) : closing(closing) {}

  void add(Dir_job job) { jobs.push(std::move(job)); }

  // Runs the walk on the workers; false with the reason on the first failure.
  bool run(std::string &why) {
    const unsigned count = workers_within(worker_count(most_workers), room_left(), shared, each);
    Worker_crew crew(
        count, [this] { work(); }, [this](int err) { fail(std::strerror(err)); });
    crew.join();
    if (const int err = crew.failure()) {
      note_shortage(err, nullptr);
      fail(std::string("cannot look at the modes: ") + std::strerror(err));
      if (!closing) // what was not looked at is looked at when it is closed
        found.assign(1, "");
    }
    why = error;
    return error.empty();
  }

  std::vector<std::string> found;
  Mode_changes changes;

private:
  struct Seen {
    std::vector<std::string> found;
    Mode_changes changes;
  };

  void work() {
    Seen seen;
    Dir_job job;
    while (jobs.take(job)) {
      look_in(job, seen);
      jobs.finished();
    }
    std::lock_guard<std::mutex> lock(mutex);
    found.insert(found.end(), seen.found.begin(), seen.found.end());
    changes.insert(changes.end(), seen.changes.begin(), seen.changes.end());
  }

  void fail(const std::string &why) {
    std::lock_guard<std::mutex> lock(mutex);
    if (error.empty())
      error = why;
    jobs.stop();
  }

  // What cannot be read: found, for a look again once closed, or the failure of the walk.
  void unreadable(const Dir_job &job, const std::string &why, Seen &seen) {
    if (closing)
      fail(why);
    else
      seen.found.push_back(job.rel);
  }

  void look_in(const Dir_job &job, Seen &seen) {
    const int fd = !job.parent        ? open_directory(AT_FDCWD, job.path.c_str())
                   : job.name.empty() ? open_directory_below(job.parent->fd, job.rel)
                                      : open_directory(job.parent->fd, job.name.c_str());
    if (fd < 0 && is_shortage(errno))
      note_shortage(errno, nullptr);
    if (fd < 0)
      return unreadable(job, failed("cannot read", job.path, std::strerror(errno)), seen);
    const auto dir = std::make_shared<Open_dir>(fd);
    // A default ACL that lets others write to what is made in the directory later is found
    // as its mode would be, and closed.
    std::string was;
    if (!closing && !default_acl_closed(fd)) {
      seen.found.push_back(job.rel);
      return;
    }
    if (closing && !close_acl(fd, default_acl, was))
      return fail(failed("cannot set the ACL of", job.path, std::strerror(errno)));
    if (!was.empty())
      seen.changes.push_back({job.rel, 0, was});
    std::vector<Listed> items;
    std::string why;
    if (!list_directory(fd, job.path, items, why))
      return unreadable(job, why, seen);
    // The paths are made only for what is noted or looked in: most entries are neither.
    const auto path = [&](const Listed &item) { return job.path + "/" + item.name; };
    const auto rel = [&](const Listed &item) {
      return job.rel.empty() ? item.name : job.rel + "/" + item.name;
    };
    for (const Listed &item : items) {
      const char *name = item.name.c_str();
      struct stat st;
      if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return unreadable(job, failed("cannot read", path(item), std::strerror(errno)), seen);
      if (too_open(st)) {
        if (!closing) {
          seen.found.push_back(rel(item));
          continue; // looked at again once closed
        }
        if (fchmodat(fd, name, installed_mode(st.st_mode), 0) != 0)
          return fail(failed("cannot set the mode of", path(item), std::strerror(errno)));
        seen.changes.push_back({rel(item), st.st_mode & 07777});
      }
      if (S_ISDIR(st.st_mode))
        jobs.push({dir, item.name, path(item), rel(item)});
    }
  }

  const bool closing;
  Job_pool<Dir_job> jobs;
  std::mutex mutex; // for the results and `error`
  std::string error;
};

} // namespace

std::vector<std::string> find_open_entries(const std::string &top) {
  struct stat st;
  if (lstat(top.c_str(), &st) != 0 || too_open(st))
    return {""}; // what cannot be looked at now is looked at when it is closed
  if (!S_ISDIR(st.st_mode))
    return {};
  Mode_walk walk(false);
  walk.add({nullptr, "", top, ""});
  std::string unused; // a look for entries fails nothing: what it cannot read is found
  walk.run(unused);
  return std::move(walk.found);
}

namespace {

// The directories of a tree opened below its top, one at a time: entries of the same
// directory, which come one after the other, are reached through one descriptor.
class Dir_below {
public:
  explicit Dir_below(std::shared_ptr<Open_dir> top) : top(std::move(top)) {}
  // The directory `rel` ("" for the top), or null with errno set when it cannot be opened.
  std::shared_ptr<Open_dir> at(const std::string &rel) {
    if (rel.empty())
      return top;
    if (!dir || rel != dir_rel) {
      dir.reset();
      const int fd = open_directory_below(top->fd, rel, false);
      if (fd < 0)
        return nullptr;
      dir = std::make_shared<Open_dir>(fd);
      dir_rel = rel;
    }
    return dir;
  }

private:
  std::shared_ptr<Open_dir> top, dir;
  std::string dir_rel;
};

// `rel` below `top` as the directory that holds it ("" for the top's own entries) and its
// name there; the top itself is "." in itself.
std::pair<std::string, std::string> split(const std::string &rel) {
  if (rel.empty())
    return {"", "."};
  const size_t slash = rel.find_last_of('/');
  if (slash == std::string::npos)
    return {"", rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

std::string below(const std::string &top, const std::string &rel) {
  return rel.empty() ? top : top + "/" + rel;
}

} // namespace

bool close_entries(const std::string &top, const std::vector<std::string> &found,
                   Mode_changes &changes, std::string &error) {
  if (found.empty())
    return true;
  const int top_fd = open(top.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top_fd < 0) {
    if (errno == ENOENT)
      return true; // gone since the look: nothing to close
    error = failed("cannot read", top, std::strerror(errno));
    return false;
  }
  Dir_below dirs(std::make_shared<Open_dir>(top_fd));
  Mode_walk walk(true);
  bool deeper = false;
  for (const std::string &rel : found) {
    const auto [holder, name] = split(rel);
    const std::shared_ptr<Open_dir> dir = dirs.at(holder);
    struct stat st;
    if (!dir || fstatat(dir->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT)
        continue; // gone since the look: nothing to close
      error = failed("cannot read", below(top, dir ? rel : holder), std::strerror(errno));
      return false;
    }
    if (too_open(st)) {
      if (fchmodat(dir->fd, name.c_str(), installed_mode(st.st_mode), 0) != 0) {
        error = failed("cannot set the mode of", below(top, rel), std::strerror(errno));
        return false;
      }
      changes.push_back({rel, st.st_mode & 07777});
    }
    if (S_ISDIR(st.st_mode)) {
      // Opened again below the top when its turn comes: no descriptor waits meanwhile.
      walk.add({dirs.at(""), "", below(top, rel), rel});
      deeper = true;
    }
  }
  if (!deeper)
    return true;
  const bool closed = walk.run(error);
  changes.insert(changes.end(), walk.changes.begin(), walk.changes.end());
  return closed;
}

bool restore_modes(const std::string &top, const Mode_changes &changes, std::string &error) {
  if (changes.empty())
    return true;
  const int top_fd = open(top.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top_fd < 0) {
    error = failed("cannot read", top, std::strerror(errno));
    return false;
  }
  Dir_below dirs(std::make_shared<Open_dir>(top_fd));
  // What a directory holds before the directory, as a path comes after every path it is a
  // prefix of in this order (a mode put back may stop its search), and what one directory
  // holds together; the last changed first where an entry was changed twice.
  std::vector<const Mode_change *> order;
  for (auto at = changes.rbegin(); at != changes.rend(); ++at)
    order.push_back(&*at);
  std::stable_sort(order.begin(), order.end(),
                   [](const Mode_change *a, const Mode_change *b) { return a->path > b->path; });
  for (const Mode_change *change : order) {
    const auto [holder, name] = split(change->path);
    const std::shared_ptr<Open_dir> dir = dirs.at(holder);
    if (!dir) {
      error = failed("cannot read", below(top, holder), std::strerror(errno));
      return false;
    }
    if (!change->default_acl.empty()) {
      // Through the holder's descriptor: the directory itself need not be readable.
      const std::string at = "/proc/self/fd/" + std::to_string(dir->fd) + "/" + name;
      if (lsetxattr(at.c_str(), default_acl, change->default_acl.data(), change->default_acl.size(),
                    0) != 0) {
        error = failed("cannot set the ACL of", below(top, change->path), std::strerror(errno));
        return false;
      }
    } else if (fchmodat(dir->fd, name.c_str(), change->mode, 0) != 0) {
      error = failed("cannot set the mode of", below(top, change->path), std::strerror(errno));
      return false;
    }
  }
  return true;
}
