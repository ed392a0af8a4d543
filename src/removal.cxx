// The removal of trees through directory descriptors (so that no path length limit applies
// and no link is ever followed), their entries counted first for the progress shown. Worker
// threads take a tree's directories: each lists one, hands its subdirectories to the others,
// removes the rest of its entries, and the last one done with a directory removes it from
// its parent. A thread of the removal's own runs the trees one after the other; the thread
// that started it only looks at the counts.
#include "removal.h"

#include "failure_words.h"
#include "file_system.h"
#include "mount_points.h"
#include "process_limits.h"
#include "workers.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

// A directory of the tree being removed: open while it is listed and while subdirectories
// of it are still being removed.
struct Directory {
  Directory *parent;
  std::string name, path;
  int fd = -1;
  dev_t dev = 0;                    // its disk, once opened
  std::atomic<unsigned> pending{1}; // its own entries, then each subdirectory not yet gone
  std::atomic<bool> kept{false};    // something in it could not be removed: it stays
  bool named = false;               // named among what is left (under the removal's mutex)
};

// The removal waits on the disk far more than on the CPU (on a file system mounted with
// discard, each file's unlink waits for the discard of its blocks), so it runs more workers
// than there may be CPUs: eight removed 100,000 small files twice as fast as four here.
constexpr unsigned workers = 8;
// What the removal needs of the limits: the directories above those being emptied, open (a
// few levels deep); and each worker the directory it empties and those its subdirectories'
// jobs keep open, its thread and what it lists.
constexpr Needs shared_needs{8, 4ull << 20};
constexpr Needs worker_needs{4, 1ull << 20};

class Removal {
public:
  Removal(std::atomic<unsigned long long> &removed, const std::function<bool()> &halted)
      : removed(removed), halted(halted) {}
  ~Removal() {
    for (Directory *d : directories) {
      if (d->fd >= 0)
        close(d->fd);
      delete d;
    }
  }

  // Removes what the open directory `top` (named `path`) holds, leaving `top` itself (which
  // stays open), everything that can be: an entry that cannot be removed is noted in `left`
  // and the rest goes on. False when anything is left, or on a stop (once `halted` says so).
  bool empty(int top, const std::string &path) {
    Directory *root = add(nullptr, "", path);
    root->fd = fcntl(top, F_DUPFD_CLOEXEC, 0);
    if (root->fd < 0) {
      error = failed("cannot read", path, std::strerror(errno));
      return false;
    }
    top_path = path;
    Directory_disk disk;
    if (look_at_disk(root->fd, disk) && !disk.roots_known) // the kernel's word missing: the list's
      for (const std::string &inside :
           mount_points_inside(location_of(root->fd), system_mount_points()))
        listed_mounts.insert(inside);
    jobs.push(root);
    const unsigned count = workers_within(workers, room_left(), shared_needs, worker_needs);
    Worker_crew crew(
        count, [this] { work(); }, [this, path](int err) { short_of(err, path); });
    if (crew.failure())
      short_of(crew.failure(), path, "removing");
    while (!crew.wait(std::chrono::milliseconds(10)))
      if (!stopping && halted()) {
        stopping = true;
        jobs.stop();
      }
    crew.join();
    return error.empty() && left.empty() && !stopping;
  }

  std::string error;
  std::vector<Left_behind> left;

private:
  // The removal cannot go on, for `err`: its workers could not start (for the `work` they
  // were to do), or one ran out of memory.
  void short_of(int err, const std::string &path, const char *work = nullptr) {
    note_shortage(err, work);
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (error.empty())
        error = failed("cannot remove", path, std::strerror(err));
    }
    stopping = true;
    jobs.stop();
  }

  Directory *add(Directory *parent, const std::string &name, const std::string &path) {
    Directory *d = new Directory{parent, name, path};
    std::lock_guard<std::mutex> lock(mutex);
    directories.insert(d);
    return d;
  }

  // `path` could not be removed, for the system's reason `err`; `st`, when given, is its
  // status (whose it is). The directories that hold it stay.
  void leave(Directory *d, const std::string &path, int err, const struct stat *st,
             bool mount = false) {
    d->kept = true;
    std::lock_guard<std::mutex> lock(mutex);
    left.push_back({path, err, st ? st->st_uid : 0, st != nullptr, mount});
  }

  // The real location of the open directory `fd`, as the system names it; empty when unknown.
  static std::string location_of(int fd) {
    char link[32], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target);
    return n > 0 && n < (ssize_t)sizeof target && target[0] == '/' ? std::string(target, n) : "";
  }

  // Whether the system's list of mounts, read when the removal began, holds the directory
  // `d` (below the top): looked at only where the kernel cannot tell a mount's root.
  bool listed_mount(const Directory *d) const {
    return !listed_mounts.empty() && listed_mounts.count(d->path.substr(top_path.size() + 1));
  }

  // An entry of `d` that could not be removed for the reason `err`: where the reason is a
  // permission, `d` is what may not be changed (or, in a sticky directory, the entry that is
  // not ours), named once with whose it is; any other reason is the entry's own.
  void cannot_remove(Directory *d, const std::string &name, int err) {
    Directory_disk disk;
    if (err == EBUSY && look_at_disk(d->fd, disk, name.c_str()) &&
        is_mount_point(disk, d->dev)) // a file's, say: what is mounted there stays
      return leave(d, d->path + "/" + name, err, nullptr, true);
    struct stat dir_st, st;
    const bool denied = err == EACCES || err == EPERM;
    if (denied && fstat(d->fd, &dir_st) == 0 &&
        !((dir_st.st_mode & S_ISVTX) &&
          fstatat(d->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid != geteuid())) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (d->named) {
          d->kept = true;
          return;
        }
        d->named = true;
      }
      return leave(d, d->path, err, &dir_st);
    }
    const bool owned = denied && fstatat(d->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    leave(d, d->path + "/" + name, err, owned ? &st : nullptr);
  }

  // The directory `d` cannot be read (for `err`): it stays, with all it holds.
  void unreadable(Directory *d, int err) {
    if (is_shortage(err))
      note_shortage(err, nullptr);
    struct stat st;
    const bool owned =
        (err == EACCES || err == EPERM) &&
        (d->fd >= 0 ? fstat(d->fd, &st)
                    : fstatat(d->parent->fd, d->name.c_str(), &st, AT_SYMLINK_NOFOLLOW)) == 0;
    leave(d, d->path, err, owned ? &st : nullptr);
    done_with(d);
  }

  void work() {
    Directory *d;
    while (jobs.take(d)) {
      empty_out(d);
      jobs.finished();
    }
  }

  // Lists `d`, hands its subdirectories on and removes its other entries, all that it can.
  void empty_out(Directory *d) {
    if (d->fd < 0 && (d->fd = open_directory(d->parent->fd, d->name.c_str())) < 0)
      return unreadable(d, errno);
    Directory_disk disk;
    if (!look_at_disk(d->fd, disk))
      return unreadable(d, errno);
    d->dev = disk.dev;
    // A mount point (another disk, or the root of a mount) is never entered: it stays with
    // all it holds.
    if (d->parent && (is_mount_point(disk, d->parent->dev) || listed_mount(d))) {
      leave(d, d->path, 0, nullptr, true);
      return done_with(d);
    }
    std::vector<Listed> items;
    std::string why;
    if (!list_directory(d->fd, d->path, items, why))
      return unreadable(d, errno);
    for (const Listed &e : items)
      if (e.is_dir) {
        ++d->pending;
        jobs.push(add(d, e.name, d->path + "/" + e.name));
      }
    for (const Listed &e : items) {
      if (stopping || halted())
        return;
      if (e.is_dir)
        continue;
      if (unlinkat(d->fd, e.name.c_str(), 0) != 0)
        cannot_remove(d, e.name, errno);
      else
        ++removed;
    }
    done_with(d);
  }

  // One of the things `d` waited for is done; once all are, `d` leaves its parent, unless
  // something in it stays.
  void done_with(Directory *d) {
    while (d && --d->pending == 0) {
      Directory *parent = d->parent;
      if (!parent) // the top, which the caller removes
        return;
      if (d->fd >= 0)
        close(d->fd);
      d->fd = -1;
      if (d->kept)
        parent->kept = true;
      else if (unlinkat(parent->fd, d->name.c_str(), AT_REMOVEDIR) != 0)
        cannot_remove(parent, d->name, errno);
      else
        ++removed;
      {
        std::lock_guard<std::mutex> lock(mutex);
        directories.erase(d);
      }
      delete d;
      d = parent;
    }
  }

  std::atomic<unsigned long long> &removed;
  const std::function<bool()> &halted;
  Job_pool<Directory *> jobs;
  std::atomic<bool> stopping{false};
  std::mutex mutex; // for `directories` and `error`
  std::unordered_set<Directory *> directories;
  std::string top_path;
  std::unordered_set<std::string> listed_mounts; // relative to the top
};

// The user `uid` by name, or by number where it has none.
std::string user_name(uid_t uid) {
  struct passwd entry, *found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
    return found->pw_name;
  return "the user with the ID " + std::to_string(uid);
}

// Whether what stays at `left` may not be removed by this user: it is another user's.
bool others(const Left_behind &left) {
  return left.owned && left.owner != geteuid();
}

// What is left of the tree `top`, in sentences: each entry left and why, at most a few, then
// where the rest is and what to do (remove it as the user it belongs to). A path begins a
// line of its own, and what follows it one more, so that a dialog need not be wider than
// the path.
std::vector<std::string> left_sentences(std::vector<Left_behind> left, const std::string &top) {
  std::sort(left.begin(), left.end(),
            [](const Left_behind &a, const Left_behind &b) { return a.path < b.path; });
  constexpr size_t most_named = 5;
  std::vector<std::string> said;
  std::vector<std::string> owners;
  size_t mounts = 0;
  for (size_t i = 0; i < left.size(); ++i) {
    const std::string owner = others(left[i]) ? user_name(left[i].owner) : "";
    if (!owner.empty() && std::find(owners.begin(), owners.end(), owner) == owners.end())
      owners.push_back(owner);
    mounts += left[i].mount;
    if (i >= most_named)
      continue;
    if (left[i].mount)
      said.push_back(left[i].path +
                     "\nis a mount point (a disk of its own): nothing on it was removed");
    else
      said.push_back(left[i].path + "\ncould not be removed: " +
                     (owner.empty() ? std::strerror(left[i].err) : "it belongs to " + owner));
  }
  if (left.size() > most_named)
    said.push_back(std::to_string(left.size() - most_named) + " more could not be removed");
  const size_t slash = top.find_last_of('/');
  const bool hidden = top.compare(slash == std::string::npos ? 0 : slash + 1, 1, ".") == 0;
  said.push_back(std::string("What is left of it is in") + (hidden ? " the hidden directory" : "") +
                 "\n" + top);
  std::string as;
  for (size_t i = 0; i < owners.size(); ++i)
    as += (i == 0 ? " as " : i + 1 == owners.size() ? " or " : ", ") + owners[i];
  const std::string unmount = mounts == 0   ? ""
                              : mounts == 1 ? "unmount the disk mounted there, then "
                                            : "unmount the disks mounted there, then ";
  said.push_back("Please " + unmount + "remove that directory" +
                 (as.empty() ? std::string(" yourself") : as));
  return said;
}

// What is left of `top` on one line, for standard error.
std::string described(const std::vector<Left_behind> &left, const std::string &top) {
  std::string text;
  for (std::string sentence : left_sentences(left, top)) {
    if (!text.empty())
      sentence[0] = std::tolower((unsigned char)sentence[0]);
    std::replace(sentence.begin(), sentence.end(), '\n', ' ');
    text += (text.empty() ? "" : "; ") + sentence;
  }
  return text;
}

// What is left of `top`, for the user: a paragraph for each sentence.
std::string what_to_do(const std::vector<Left_behind> &left, const std::string &top) {
  std::string text;
  for (const std::string &sentence : left_sentences(left, top))
    text += (text.empty() ? "" : "\n\n") + sentence + ".";
  return text;
}

// Removes `tree`, counting each entry in `removed`, all of it that can be removed; false with
// the reason on a failure (what was left noted in `left`), and false with none once `halted`
// says so (checked before each entry). A tree that is not there any more is no failure; one
// whose path leads elsewhere now is left alone.
bool remove_one(const Made_entry &tree, std::atomic<unsigned long long> &removed,
                const std::function<bool()> &halted, std::string &error,
                std::vector<Left_behind> &left) {
  const Emptier in_parallel = [&](int dir, const std::string &path, std::string &why) {
    Removal removal(removed, halted);
    const bool emptied = removal.empty(dir, path);
    left.insert(left.end(), removal.left.begin(), removal.left.end());
    if (!removal.left.empty())
      why = described(removal.left, path);
    else if (!emptied)
      why = removal.error;
    return emptied;
  };
  bool gone;
  if (!remove_if_made(tree, gone, error, "was to remove", in_parallel))
    return false;
  if (!gone)
    ++removed;
  return true;
}

} // namespace

Background_removal::Background_removal(std::vector<Made_entry> trees,
                                       const std::atomic<int> *signal, bool counted)
    : trees(std::move(trees)), signal(signal), counted(counted) {}

bool Background_removal::halted() const {
  return stopping || (signal && *signal);
}

Background_removal::~Background_removal() {
  stop();
  if (crew)
    crew->join();
}

void Background_removal::start() {
  int err;
  try {
    crew = std::make_unique<Worker_crew>(
        1, [this] { run(); }, [this](int err) { cut_short(err); });
    err = crew->failure();
  } catch (...) {
    err = caught_errno();
  }
  if (err)
    cut_short(err, "removing");
}

void Background_removal::cut_short(int err, const char *work) {
  note_shortage(err, work);
  const std::string said = limit_sentence(err, work ? work : "");
  for (const Made_entry &tree : trees)
    if (path_exists(tree.path)) {
      left_over_ +=
          (left_over_.empty() ? "" : "; ") + failed("cannot remove", tree.path, std::strerror(err));
      left_alert_ += "\n\n" + said + "\n\n" + what_to_do({}, tree.path);
    }
  headed();
}

void Background_removal::headed() {
  const std::string heading = "The old VORTILAN installation could not be removed entirely.";
  if (!left_alert_.empty() && left_alert_.compare(0, heading.size(), heading) != 0)
    left_alert_ = heading + left_alert_;
}

bool Background_removal::wait_for(std::chrono::milliseconds most) {
  return !crew || crew->wait(most);
}

void Background_removal::stop() {
  stopping = true;
}

// On a thread of its own: every tree counted when it is to be, then removed one after the
// other.
void Background_removal::run() {
  unsigned long long entries = 0;
  for (size_t i = 0; counted && i < trees.size(); ++i)
    entries += tree_size(trees[i].path).entries;
  total_ = entries;
  const std::function<bool()> halt = [this] { return halted(); };
  for (const Made_entry &tree : trees) {
    std::string why;
    std::vector<Left_behind> left;
    if (!halted() && !remove_one(tree, removed_, halt, why, left) && !why.empty())
      left_over_ += (left_over_.empty() ? "" : "; ") + why;
    if (!left.empty())
      left_alert_ += "\n\n" + what_to_do(left, tree.path);
    // Left whole or in part as the limits the process was given ran out: which, and where.
    if (const int err = shortage_noted(); err && !why.empty() && path_exists(tree.path))
      left_alert_ += "\n\n" + limit_sentence(err, shortage_work()) +
                     (left.empty() ? "\n\n" + what_to_do(left, tree.path) : "");
  }
  headed();
  if (!halted())
    return;
  std::string left;
  for (const Made_entry &tree : trees)
    if (path_exists(tree.path))
      left += (left.empty() ? "" : ", ") + tree.path;
  if (!left.empty())
    left_over_ += (left_over_.empty() ? "" : "; ") + ("stopped before its end, leaving " + left);
}

bool remove_tree_watched(const Made_entry &tree, Copy_watch *watch, std::string &error,
                         const Entries_known *known) {
  Background_removal removal({tree}, nullptr, watch && !known);
  const auto tell = [&](bool last) {
    if (watch && known)
      watch->go_on(std::min(known->before + removal.removed(), known->total), known->total);
    else if (watch && (last || removal.total() > 0)) // counted
      watch->go_on(removal.removed(), removal.total());
  };
  removal.start();
  while (!removal.wait_for(std::chrono::milliseconds(10)))
    tell(false);
  tell(true);
  error = removal.left_over();
  return error.empty();
}
