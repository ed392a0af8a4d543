// Copying a payload directory, entry by entry through directory descriptors (so that no
// path length limit applies inside the tree), with the disk's queue kept full:
// - the calling thread walks the tree, makes its directories, links, fifos, devices and
//   sockets, links again the later names of a file met before (the table of hard links,
//   hard_links.h), and hands the files, a directory's
//   worth of small ones at a time, to a few worker threads;
// - the workers copy them faithfully (file_copy.h); a large file's pieces have their
//   write-back started at once and awaited a little later, at most a set number of bytes
//   ahead;
// - small files are written and left to a flusher thread, which sends all that waits to the
//   disk in one syncfs, a batch at a time, while the workers write the next batch;
// - bytes count as done once they are on the disk, as they reach it, a piece of a large file
//   or a small file that is not tiny at a time (disk_queue.h); the calling thread alone asks
//   whether to go on, every few milliseconds, and stops the others when told to.
#include "copy.h"

#include "disk_queue.h"
#include "file_copy.h"
#include "file_system.h"
#include "hard_links.h"
#include "modes.h"
#include "package_sums.h"
#include "workers.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

using std::chrono::milliseconds;

// Bytes a worker copies between two looks at a stop; each piece counts as done once it is on
// the disk, so that what is shown as done grows as the disk takes it.
constexpr size_t piece = 1u << 20;

// A smaller file is small: the flusher's batches take it to the disk with others.
constexpr off_t small_file = 4 << 20;
constexpr off_t early_start = 64 << 10;

// How often the calling thread asks whether to go on.
constexpr milliseconds look(5);

// The workers: as many as the CPUs this process may run on, up to this many.
constexpr unsigned most_workers = 4;

// A directory's small files go to one worker in jobs of at most this many files or bytes.
constexpr size_t job_files = 256;
constexpr unsigned long long job_bytes = 16ull << 20;

// A directory of the copy: the source and the copy open while entries of it are still being
// copied; once none is, the copy gets its mode and times (which its entries would change).
struct Directory {
  Directory(Directory *parent, int from, int to, const struct stat &st, const std::string &path)
      : parent(parent), from(from), to(to), st(st), path(path) {}
  Directory *parent;
  int from, to;
  struct stat st;
  std::string path;
  std::atomic<unsigned> pending{1}; // the walk through it, then each job and subdirectory
  // Its entries as the plan found them, if it was given them, and which the walk has met.
  const Package_entries::Directory *planned = nullptr;
  std::vector<bool> met;
};

// Files of one directory for a worker to copy.
struct Job {
  Directory *in = nullptr;
  struct File {
    std::string name, to_name, path;
    struct stat st;
    unsigned long long bytes; // its data, holes left out
    bool made;                // made empty by the walk, as it has more names to be linked to
  };
  std::vector<File> files;
  unsigned long long bytes = 0;
};

// Links `name` in the directory `dir` to the file at `path`. A path longer than the system
// takes in one call is followed a directory at a time, as the walk goes down the tree.
bool link_again(const std::string &path, int dir, const char *name) {
  if (linkat(AT_FDCWD, path.c_str(), dir, name, 0) == 0)
    return true;
  if (errno != ENAMETOOLONG)
    return false;
  int at = path[0] == '/' ? open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD;
  size_t begin = path.find_first_not_of('/');
  const size_t last = path.rfind('/');
  while (at != -1 && begin < last) {
    const size_t end = path.find('/', begin);
    const int next =
        openat(at, path.substr(begin, end - begin).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int err = errno;
    if (at != AT_FDCWD)
      close(at);
    at = next;
    errno = err;
    begin = path.find_first_not_of('/', end);
  }
  if (at == -1)
    return false;
  const bool linked = linkat(at, path.c_str() + last + 1, dir, name, 0) == 0;
  const int err = errno;
  if (at != AT_FDCWD)
    close(at);
  errno = err;
  return linked;
}

class Copier {
public:
  Copier(const std::string &from, const std::string &to, Copy_progress &progress,
         std::string &error)
      : from(from), to(to), progress(progress), error(error), base(progress.done), jobs(1),
        flusher(Flusher::start(parent_of(to), to, flushing)), top{nullptr,
                                                                  AT_FDCWD,
                                                                  AT_FDCWD,
                                                                  {},
                                                                  ""} {}

  ~Copier() {
    // A flush still running after a stop goes on by itself: Cancel does not wait for it.
    if (flushing.joinable()) {
      if (flusher->stop())
        flushing.join();
      else
        flushing.detach();
    }
    for (Directory *d : directories) {
      close_descriptors(d);
      delete d;
    }
  }

  bool run() {
    Worker_crew crew(worker_count(most_workers), [this] { work(); });
    workers = &crew;
    progress.halt = [this] { halt(); };
    const size_t slash = from.find_last_of('/'); // the top is planned in what holds it
    planned_in(&top, slash == std::string::npos ? "" : from.substr(0, slash));
    entry(&top, from.c_str(), to.c_str(), from, nullptr, true);
    jobs.producer_done();
    while (!crew.wait(look))
      go_on();
    crew.join();
    flusher->finish();
    while (!stop() && !flusher->all_on_disk()) {
      if (const std::string why = flusher->failure_seen(); !why.empty())
        stop.fail(why);
      else if (go_on_now_and_then())
        std::this_thread::sleep_for(milliseconds(1));
    }
    if (const std::string why = flusher->failure_seen(); !why.empty())
      stop.fail(why);
    if (!stop())
      go_on(); // all of it on the disk: the share shown is whole
    progress.halt = nullptr;
    for (Attribute_lost &lost : lost_attributes)
      add_lost(progress.not_kept, lost);
    progress.matched += matched;
    if (stop()) {
      error = stop.why();
      progress.damaged = damaged;
      progress.changed = changed_entry;
      return false;
    }
    return true;
  }

private:
  // The copy stopped where it stands from inside go_on, never to be returned to: the workers
  // stop and are waited for, the flusher is told to end after the batch it may be in (a
  // syncfs changes nothing), and the directories the walk holds open are closed, so that
  // what was copied can be removed at once.
  void halt() {
    progress.halt = nullptr;
    progress.stopped = true;
    stop.fail("stopped");
    jobs.stop();
    workers->join();
    if (flusher->stop())
      flushing.join();
    for (Directory *d : directories)
      close_descriptors(d);
  }

  static void close_descriptors(Directory *d) {
    for (int *fd : {&d->from, &d->to})
      if (*fd >= 0) {
        close(*fd);
        *fd = -1;
      }
  }

  // Tells the progress how far the copy has come and asks whether to go on; stops the
  // workers when not. On the calling thread only.
  bool go_on() {
    if (const std::string why = flusher->failure_seen(); !why.empty()) {
      stop.fail(why);
      jobs.stop();
    }
    if (stop())
      return false;
    last_look = std::chrono::steady_clock::now();
    progress.done = base + pieces_on_disk.load() + flusher->on_disk();
    if (progress.go_on())
      return true;
    progress.stopped = true;
    stop.fail("stopped");
    jobs.stop();
    return false;
  }
  // Asks whether to go on when it was last asked a while ago.
  bool go_on_now_and_then() {
    return std::chrono::steady_clock::now() - last_look < look ? !stop() : go_on();
  }

  // The copy of a listed file differs from its sum: the first by name is told.
  bool differs(const std::string &path) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (damaged.empty() || path < damaged)
        damaged = path;
    }
    stop.fail(shown_name(path) + ": not as the package's " + sums_name + " lists it");
    jobs.stop();
    return false;
  }

  // The entry `path` is not as the plan found it (`how`: "is gone", "was replaced", "is
  // new"): the first found is told.
  bool changed(const std::string &path, const char *how) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (changed_entry.empty())
        changed_entry = path + " " + how;
    }
    stop.fail(path + " " + how + " since Install was pressed");
    jobs.stop();
    return false;
  }

  // The entries the plan found in the directory `d` of the source, at `path`, when it found
  // any.
  void planned_in(Directory *d, const std::string &path) {
    d->planned = progress.entries ? progress.entries->find(path) : nullptr;
    if (d->planned)
      d->met.assign(d->planned->size(), false);
  }

  // Whether `name` in `in`, found as `st`, is the entry the plan found there; noted as met.
  bool as_planned(Directory *in, const char *name, const std::string &path, const struct stat &st) {
    if (!in->planned)
      return true;
    const char *last = std::strrchr(name, '/'); // the top is named by its path
    const Package_entries::Entry *was = in->planned->find(last ? last + 1 : name);
    if (!was)
      return changed(path, "is new");
    if (!progress.entries->same(*was, st))
      return changed(path, "was replaced");
    in->met[in->planned->index(*was)] = true;
    return true;
  }

  // Whether every entry the plan found in `d` was met by the walk through it.
  bool none_gone(Directory *d, const std::string &path) {
    for (size_t i = 0; d->planned && i < d->met.size(); ++i)
      if (!d->met[i])
        return changed(path + "/" + d->planned->name((*d->planned)[i]), "is gone");
    return true;
  }

  bool fail(const std::string &path, int err, Act act = Act::other) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!noted(progress.failure) && !stop())
        progress.failure = {err, act, path};
    }
    stop.fail(failure(path, err));
    jobs.stop();
    return false;
  }

  // Hands `job` to the workers, asking whether to go on while they have enough to do.
  bool hand_on(Job &job) {
    if (job.files.empty())
      return true;
    ++job.in->pending;
    while (!jobs.wait_for_room(2 * most_workers, look))
      if (!go_on())
        break;
    jobs.push(std::move(job));
    job = Job();
    return go_on_now_and_then();
  }

  // Copies `name` in the directory `in` to `to_name` in its copy; `path` names it in
  // messages. Files go to the workers in `job`. The top is followed when it is a link.
  bool entry(Directory *in, const char *name, const char *to_name, const std::string &path,
             Job *job = nullptr, bool follow = false) {
    struct stat st;
    if (fstatat(in->from, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT && in->planned ? changed(path, "is gone") : fail(path, errno);
    if (!as_planned(in, name, path, st))
      return false;
    if (S_ISDIR(st.st_mode))
      return directory(in, name, to_name, st, path, follow);
    // A later name of an entry copied before is linked to its copy; checked first when the
    // package's sums list it otherwise than its first name.
    const bool more_names = Hard_links::may_have_more_names(st);
    if (more_names)
      if (const std::string *first = copied_names.first_name(st)) {
        const Digest *sum = listed(path), *first_sum = listed(*first);
        if (sum && (!first_sum || *first_sum != *sum) && !later_name_whole(in, name, path, *sum))
          return false;
        if (sum)
          ++matched;
        return link_again(to + first->substr(from.size()), in->to, to_name) ||
               fail(path, errno, Act::make);
      }
    bool ok;
    if (S_ISREG(st.st_mode))
      ok = regular(in, name, to_name, path, st, job, more_names);
    else if (S_ISLNK(st.st_mode)) {
      ok = link(in, name, to_name, st, path);
      if (ok && listed(path))
        progress.links_listed.push_back(path);
    } else
      ok = special(in, name, to_name, st, path);
    if (ok && more_names)
      copied_names.remember(st, path);
    return ok;
  }

  // The sum the package's list gives the entry named `path`, if it lists it.
  const Digest *listed(const std::string &path) const {
    if (!progress.sums)
      return nullptr;
    const auto sum = progress.sums->files.find(path);
    return sum != progress.sums->files.end() ? &sum->second : nullptr;
  }

  // Whether `name` in `in`, a later name of a file, holds what the sum `sum` says.
  bool later_name_whole(Directory *in, const char *name, const std::string &path,
                        const Digest &sum) {
    const int fd = openat(in->from, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    Digest read;
    std::vector<char> buffer;
    const bool ok = fd >= 0 && file_sum(fd, read, buffer);
    const int err = errno;
    if (fd >= 0)
      close(fd);
    if (!ok)
      return fail(path, err);
    return read == sum || differs(path);
  }

  // A file for the workers, in `job` when it is small. One with more names is made empty
  // now, so that they can be linked to it as they come.
  bool regular(Directory *in, const char *name, const char *to_name, const std::string &path,
               const struct stat &st, Job *job, bool more_names) {
    if (more_names) {
      const int made = openat(in->to, to_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (made < 0 || close(made) != 0)
        return fail(path, errno, Act::make);
    }
    unsigned long long bytes = st.st_size;
    if (may_have_holes(st)) {
      const int fd = openat(in->from, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0)
        return fail(path, errno);
      bytes = data_bytes(fd, st);
      close(fd);
    }
    Job own;
    Job &j = job && bytes < (unsigned long long)small_file ? *job : own;
    j.in = in;
    j.files.push_back({name, to_name, path, st, bytes, more_names});
    j.bytes += bytes;
    return &j == &own || j.files.size() >= job_files || j.bytes >= job_bytes ? hand_on(j) : !stop();
  }

  // A fifo, a device or a socket, made as it is.
  bool special(Directory *in, const char *name, const char *to_name, const struct stat &st,
               const std::string &path) {
    if (mknodat(in->to, to_name, (st.st_mode & S_IFMT) | 0600, st.st_rdev) != 0)
      return fail(path, errno, Act::make);
    return attributes({-1, in->from, name}, {-1, in->to, to_name}, st, installed_mode(st.st_mode),
                      path);
  }

  // The attributes of `from` given to its copy `to` (file_copy.h); those that cannot be kept
  // are noted for the report. False on a failure, which stops the copy.
  bool attributes(const Entry_at &from, const Entry_at &to, const struct stat &st, mode_t mode,
                  const std::string &path) {
    std::vector<Not_kept> not_kept;
    const bool ok = keep_attributes(from, to, st, mode, not_kept) || fail(path, errno, Act::set_mode);
    if (!not_kept.empty()) {
      std::lock_guard<std::mutex> lock(mutex);
      for (const Not_kept &lost : not_kept)
        add_lost(lost_attributes, {lost.attribute, path, std::strerror(lost.err)});
    }
    return ok;
  }

  // `lost` added to `all`, once for each attribute and reason.
  static void add_lost(std::vector<Attribute_lost> &all, const Attribute_lost &lost) {
    for (Attribute_lost &seen : all)
      if (seen.attribute == lost.attribute && seen.reason == lost.reason) {
        seen.more += 1 + lost.more;
        return;
      }
    all.push_back(lost);
  }

  bool directory(Directory *in, const char *name, const char *to_name, const struct stat &st,
                 const std::string &path, bool follow) {
    const int from =
        openat(in->from, name, O_RDONLY | O_DIRECTORY | (follow ? 0 : O_NOFOLLOW) | O_CLOEXEC);
    if (from < 0)
      return fail(path, errno);
    DIR *listing = fdopendir(dup(from));
    if (!listing) {
      close(from);
      return fail(path, errno);
    }
    Directory *d = new Directory{in, from, -1, st, path};
    planned_in(d, path);
    {
      std::lock_guard<std::mutex> lock(mutex);
      directories.insert(d);
    }
    bool ok = mkdirat(in->to, to_name, 0700) == 0 || fail(path, errno, Act::make);
    if (ok && in == &top && progress.top_made)
      progress.top_made();
    if (ok) {
      ++in->pending;
      d->to = openat(in->to, to_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ok = d->to >= 0 || fail(path, errno);
    }
    Job job;
    while (ok) {
      errno = 0;
      const struct dirent *item = readdir(listing);
      if (!item) {
        ok = errno == 0 || fail(path, errno);
        break;
      }
      const char *n = item->d_name;
      if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0)
        ok = entry(d, n, n, path + "/" + n, &job);
    }
    closedir(listing);
    ok = ok && none_gone(d, path) && hand_on(job);
    if (d->to >= 0)
      done_with(d);
    return ok && go_on_now_and_then();
  }

  bool link(Directory *in, const char *name, const char *to_name, const struct stat &st,
            const std::string &path) {
    std::vector<char> target(st.st_size + 1);
    ssize_t n = readlinkat(in->from, name, target.data(), target.size());
    if (n < 0)
      return fail(path, errno);
    if ((size_t)n >= target.size()) {
      stop.fail(path + ": the link changed while it was copied");
      jobs.stop();
      return false;
    }
    target[n] = '\0';
    if (symlinkat(target.data(), in->to, to_name) != 0)
      return fail(path, errno, Act::make);
    return attributes({-1, in->from, name}, {-1, in->to, to_name}, st, 0, path);
  }

  // One of the things the directory `d` waited for is done; once all are, its copy gets
  // its owner, attributes, mode (writable by its owner, so that the installation stays the
  // user's to change and remove, and by no one else) and times, and the parent is told. Its default
  // ACL comes only now, so that the entries made in it do not take theirs from it.
  void done_with(Directory *d) {
    while (d->parent && --d->pending == 0) {
      attributes({d->from}, {d->to}, d->st, installed_mode(d->st.st_mode) | S_IRWXU, d->path);
      close(d->to);
      close(d->from);
      Directory *parent = d->parent;
      {
        std::lock_guard<std::mutex> lock(mutex);
        directories.erase(d);
      }
      delete d;
      d = parent;
    }
  }

  // A worker: copies the files of the jobs it takes.
  void work() {
    Write_back pieces(pieces_on_disk, stop);
    std::vector<char> buffer;
    std::string why;
    bool try_clone = true;
    Job job;
    while (jobs.take(job)) {
      for (const Job::File &f : job.files)
        if (stop() || !file(job.in, f, pieces, buffer, try_clone))
          break;
      done_with(job.in);
      jobs.finished();
    }
    if (!stop() && !pieces.settle_all(why))
      stop.fail(why);
  }

  bool file(Directory *in, const Job::File &f, Write_back &pieces, std::vector<char> &buffer,
            bool &try_clone) {
    const int from = openat(in->from, f.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0)
      return errno == ENOENT && in->planned ? changed(f.path, "is gone") : fail(f.path, errno);
    struct stat now;
    if (in->planned && progress.entries->numbered &&
        (fstat(from, &now) != 0 || now.st_ino != f.st.st_ino || now.st_dev != f.st.st_dev)) {
      close(from);
      return changed(f.path, "was replaced");
    }
    const int to =
        openat(in->to, f.to_name.c_str(),
               O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (f.made ? 0 : O_CREAT | O_EXCL), 0600);
    bool ok = to >= 0 ? contents(from, to, f, pieces, buffer, try_clone) : fail(f.path, errno, Act::make);
    // A small file that is not tiny starts its way to the disk at once, so that the disk
    // has work before the next batch is flushed (the flush then mostly waits for it), and
    // counts as done once it is there.
    const bool small = f.bytes < (unsigned long long)small_file;
    const bool own_way = small && f.bytes >= (unsigned long long)early_start;
    std::string why;
    if (ok && own_way && !pieces.start(to, 0, f.st.st_size, f.path, why, f.bytes)) {
      stop.fail(why);
      jobs.stop();
      ok = false;
    }
    ok = ok && attributes({from}, {to}, f.st, installed_mode(f.st.st_mode), f.path);
    close(from);
    if (to >= 0 && close(to) != 0 && ok)
      ok = fail(f.path, errno, Act::write);
    if (ok && small && !flusher->written(f.bytes, stop, !own_way)) {
      stop.fail(flusher->failure_seen());
      jobs.stop();
      return false;
    }
    return ok;
  }

  // The data of `from` into `to`, around its holes (file_copy.h). A large file's pieces
  // start their way to the disk at once.
  bool contents(int from, int to, const Job::File &f, Write_back &pieces, std::vector<char> &buffer,
                bool &try_clone) {
    const bool large = f.bytes >= (unsigned long long)small_file;
    std::string why;
    const Digest *const sum = listed(f.path);
    std::optional<Sha256> hash;
    if (sum)
      hash.emplace();
    const int err = copy_data(
        from, to, f.st, piece, try_clone, buffer,
        [&](off_t at, off_t n) {
          return !stop() && (!large || pieces.start(to, at, n, f.path, why));
        },
        sum ? &*hash : nullptr);
    if (err == 0 && sum && hash->sum() != *sum)
      return differs(f.path);
    if (err == 0) {
      if (sum)
        ++matched;
      return true;
    }
    if (!why.empty())
      stop.fail(why);
    else if (err != ECANCELED)
      return fail(f.path, err, Act::write);
    jobs.stop();
    return false;
  }

  const std::string from, to;
  Copy_progress &progress;
  std::string &error;
  const unsigned long long base; // what earlier copies of the installation did
  Stop stop;
  Job_pool<Job> jobs;
  Worker_crew *workers = nullptr; // while run() runs
  std::thread flushing;
  std::shared_ptr<Flusher> flusher;
  std::atomic<unsigned long long> pieces_on_disk{0};
  std::chrono::steady_clock::time_point last_look;
  Directory top;    // where the copy's top lies: the working directories, never closed
  std::mutex mutex; // for `directories`, `lost_attributes`, `damaged` and `changed_entry`
  std::unordered_set<Directory *> directories;
  std::vector<Attribute_lost> lost_attributes;
  std::string damaged; // the first listed file found to differ from its sum
  // The first entry found not as the plan found it, and the listed files read and found as
  // listed.
  std::string changed_entry;
  std::atomic<unsigned long long> matched{0};
  // The entries of more than one name copied so far, at their first names; the walk's alone.
  Hard_links copied_names;
};

} // namespace

std::string described(const Attribute_lost &lost) {
  return lost.attribute + " could not be kept on the copy of " + lost.path + ": " + lost.reason +
         (lost.more ? " (nor on " + std::to_string(lost.more) + " more)" : "");
}

bool copy_tree(const std::string &from, const std::string &to, Copy_progress &progress,
               std::string &error) {
  Copier copier(from, to, progress, error);
  return copier.run();
}
