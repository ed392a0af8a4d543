// The removal of trees through directory descriptors (so that no path length limit applies
// and no link is ever followed), their entries counted first for the progress shown. Worker
// threads take a tree's directories: each lists one, hands its subdirectories to the others,
// removes the rest of its entries, and the last one done with a directory removes it from
// its parent. A thread of the removal's own runs the trees one after the other; the thread
// that started it only looks at the counts.
#include "removal.h"

#include "file_system.h"
#include "workers.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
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
  std::atomic<unsigned> pending{1}; // its own entries, then each subdirectory not yet gone
};

// The removal waits on the disk far more than on the CPU (on a file system mounted with
// discard, each file's unlink waits for the discard of its blocks), so it runs more workers
// than there may be CPUs: eight removed 100,000 small files twice as fast as four here.
constexpr unsigned workers = 8;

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
  // stays open); false
  // on a failure, which `error` then says, or once `halted` says so.
  bool empty(int top, const std::string &path) {
    Directory *root = add(nullptr, "", path);
    root->fd = fcntl(top, F_DUPFD_CLOEXEC, 0);
    if (root->fd < 0) {
      error = failed("cannot read", path, std::strerror(errno));
      return false;
    }
    jobs.push(root);
    Worker_crew crew(workers, [this] { work(); });
    while (!crew.wait(std::chrono::milliseconds(10)))
      if (!stopping && halted()) {
        stopping = true;
        jobs.stop();
      }
    crew.join();
    return error.empty() && !stopping;
  }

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
      return fail(failed("cannot read", d->path, std::strerror(errno)));
    std::vector<Listed> items;
    std::string why;
    if (!list_directory(d->fd, d->path, items, why))
      return fail(why);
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
        return fail(failed("cannot remove", d->path + "/" + e.name, std::strerror(errno)));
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
        return fail(failed("cannot remove", d->path, std::strerror(errno)));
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
};

// Removes `tree`, counting each entry in `removed`; false with the reason on a failure, and
// false with none once `halted` says so (checked before each entry). A tree that is not
// there any more is no failure; one whose path leads elsewhere now is left alone.
bool remove_one(const Made_entry &tree, std::atomic<unsigned long long> &removed,
                const std::function<bool()> &halted, std::string &error) {
  const Emptier in_parallel = [&](int dir, const std::string &path, std::string &why) {
    Removal removal(removed, halted);
    if (removal.empty(dir, path))
      return true;
    why = removal.error;
    return false;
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
  crew = std::make_unique<Worker_crew>(1, [this] { run(); });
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
    if (!halted() && !remove_one(tree, removed_, halt, why) && !why.empty())
      left_over_ += (left_over_.empty() ? "" : "; ") + why;
  }
  if (!halted())
    return;
  std::string left;
  for (const Made_entry &tree : trees)
    if (path_exists(tree.path))
      left += (left.empty() ? "" : ", ") + tree.path;
  if (!left.empty())
    left_over_ += (left_over_.empty() ? "" : "; ") + ("stopped before its end, leaving " + left);
}

bool remove_tree_watched(const Made_entry &tree, Copy_watch *watch, std::string &error) {
  Background_removal removal({tree}, nullptr, watch != nullptr);
  removal.start();
  while (!removal.wait_for(std::chrono::milliseconds(10)))
    if (watch && removal.total() > 0) // counted
      watch->go_on(removal.removed(), removal.total());
  if (watch)
    watch->go_on(removal.removed(), removal.total());
  error = removal.left_over();
  return error.empty();
}
