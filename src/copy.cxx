// Copying a payload directory, entry by entry through directory descriptors (so that no
// path length limit applies inside the tree), with the disk's queue kept full:
// - the calling thread walks the tree, makes its directories, links and fifos, and hands the
//   files, a directory's worth of small ones at a time, to a few worker threads;
// - the workers copy them with sendfile; a large file's pieces have their write-back
//   started at once and awaited a little later, at most a set number of bytes ahead;
// - small files are written and left to a flusher thread, which sends all that waits to the
//   disk in one syncfs, a batch at a time, while the workers write the next batch;
// - bytes count as done only once they are on the disk, and the calling thread alone asks
//   whether to go on, every few milliseconds, and stops the others when told to.
#include "copy.h"

#include "file_system.h"
#include "workers.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

using std::chrono::milliseconds;

constexpr size_t piece = 4u << 20; // bytes a worker copies between two looks at a stop

// A file smaller than a piece is small: its write-back waits for the flusher's next batch.
constexpr off_t small_file = piece;
constexpr off_t early_start = 64 << 10;

// A worker's pieces of large files written whose way to the disk has been started: it runs
// at most this far ahead of the disk, so that the progress shown is what reached it.
constexpr unsigned long long ahead_bytes = 128ull << 20;

// Small files written but not yet flushed: the workers wait when this much waits for the
// disk; the flusher starts a batch once a part of it is there, or after a while.
constexpr unsigned long long small_ahead = 64ull << 20;
constexpr unsigned long long batch_bytes = 8ull << 20;
constexpr unsigned batch_files = 1024;
constexpr milliseconds batch_wait(100);

// How often the calling thread asks whether to go on.
constexpr milliseconds look(5);

// The workers: as many as the CPUs this process may run on, up to this many.
constexpr unsigned most_workers = 4;

// A directory's small files go to one worker in jobs of at most this many files or bytes.
constexpr size_t job_files = 256;
constexpr unsigned long long job_bytes = 16ull << 20;

std::string failure(const std::string &path, int err) {
  return path + ": " + std::strerror(err);
}

// The first failure of any thread, and whether to stop: after it, or when told to.
class Stop {
public:
  void fail(const std::string &why) {
    std::lock_guard<std::mutex> lock(mutex);
    if (reason.empty())
      reason = why;
    stopped = true;
  }
  void now() { stopped = true; }
  bool operator()() const { return stopped; }
  std::string why() {
    std::lock_guard<std::mutex> lock(mutex);
    return reason;
  }

private:
  std::atomic<bool> stopped{false};
  std::mutex mutex;
  std::string reason;
};

// The small files written, and the flusher's batches that took them to the disk. Shared
// with the flusher thread, which may still be in a syncfs when the copy is stopped: it then
// finishes on its own, and the last one holding the state frees it.
class Flusher {
public:
  // `directory` (which exists) lies on the file system of the copy. Opened before the
  // writes it is to see to the disk, so that a write-back failing meanwhile is reported.
  static std::shared_ptr<Flusher> start(const std::string &directory, const std::string &name,
                                        std::thread &thread) {
    std::shared_ptr<Flusher> f(new Flusher(directory, name));
    Worker_crew::without_signals([&] { thread = std::thread([f] { f->run(); }); });
    return f;
  }
  ~Flusher() {
    if (fd >= 0)
      close(fd);
  }

  // A small file of `bytes` was written. Waits while too much waits for the disk, unless
  // told to stop. False when a flush failed.
  bool written(unsigned long long bytes, const Stop &stop) {
    std::unique_lock<std::mutex> lock(mutex);
    wrote += bytes;
    ++files;
    if (wrote - settled_bytes >= batch_bytes || files - settled_files >= batch_files)
      changed.notify_all();
    const auto go_on = [&] {
      return stop() || quit || !error.empty() || wrote - settled_bytes <= small_ahead;
    };
    while (!changed.wait_for(lock, look, go_on)) // a stop comes without a notification
      ;
    return error.empty();
  }
  // No more files come: the flusher takes the last batch and ends.
  void finish() {
    std::lock_guard<std::mutex> lock(mutex);
    finishing = true;
    changed.notify_all();
  }
  // Stops the flusher after the batch it may be in; true when it is in none and so ends at
  // once.
  bool stop() {
    std::lock_guard<std::mutex> lock(mutex);
    quit = true;
    changed.notify_all();
    return idle;
  }
  // The bytes of small files on the disk; whether all written are, once finishing; the
  // failure, if a flush failed.
  unsigned long long on_disk() const { return settled.load(); }
  bool all_on_disk() {
    std::lock_guard<std::mutex> lock(mutex);
    return finishing && idle && settled_files == files;
  }
  std::string failure_seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return error;
  }

private:
  Flusher(const std::string &directory, const std::string &name)
      : fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), open_errno(errno),
        name(name) {}

  void run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      const auto due = [&] {
        return quit || finishing || wrote - settled_bytes >= batch_bytes ||
               files - settled_files >= batch_files;
      };
      idle = true;
      changed.notify_all();
      changed.wait_for(lock, batch_wait, due);
      if (quit || (finishing && files == settled_files))
        break;
      if (files == settled_files)
        continue;
      idle = false;
      const unsigned long long batch = wrote, batch_count = files;
      lock.unlock();
      const bool ok = fd >= 0 && syncfs(fd) == 0;
      const int why = fd >= 0 ? errno : open_errno;
      lock.lock();
      settled_bytes = batch;
      settled_files = batch_count;
      settled = batch;
      if (!ok) {
        error = failure(name, why);
        break;
      }
    }
    idle = true;
    changed.notify_all();
  }

  const int fd, open_errno;
  const std::string name;
  std::mutex mutex;
  Condition changed;
  unsigned long long wrote = 0, settled_bytes = 0, files = 0, settled_files = 0;
  std::atomic<unsigned long long> settled{0};
  bool finishing = false, quit = false, idle = false;
  std::string error;
};

// A worker's pieces of large files written but not yet known to be on the disk, oldest
// first. Each holds a descriptor of its own, so that its file can be closed meanwhile.
class Write_back {
public:
  explicit Write_back(std::atomic<unsigned long long> &on_disk) : on_disk(on_disk) {}
  ~Write_back() {
    for (const Piece &p : pieces)
      close(p.fd);
  }

  // Starts the way of `length` bytes at `offset` of `fd` to the disk. False with the reason
  // when that cannot be done or an earlier piece did not reach the disk.
  bool start(int fd, off_t offset, off_t length, const std::string &path, std::string &reason) {
    int own = dup(fd);
    if (own < 0) {
      reason = failure(path, errno);
      return false;
    }
    pieces.push_back({own, offset, length, path});
    unsettled += length;
    if (sync_file_range(own, offset, length, SYNC_FILE_RANGE_WRITE) != 0) {
      reason = failure(path, errno);
      return false;
    }
    while (unsettled > ahead_bytes)
      if (!settle_oldest(reason))
        return false;
    return true;
  }

  bool empty() const { return pieces.empty(); }

  // Waits for the oldest piece to reach the disk (a failed write-back, EIO or ENOSPC, is
  // reported here) and counts its bytes as done.
  bool settle_oldest(std::string &reason) {
    const Piece p = pieces.front();
    pieces.pop_front();
    unsettled -= p.length;
    const unsigned flags =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    const bool ok = sync_file_range(p.fd, p.offset, p.length, flags) == 0;
    if (!ok)
      reason = failure(p.path, errno);
    close(p.fd);
    on_disk += p.length;
    return ok;
  }

private:
  struct Piece {
    int fd;
    off_t offset, length;
    std::string path;
  };

  std::atomic<unsigned long long> &on_disk;
  std::deque<Piece> pieces;
  unsigned long long unsettled = 0;
};

// A directory of the copy: the source and the copy open while entries of it are still being
// copied; once none is, the copy gets its mode and times (which its entries would change).
struct Directory {
  Directory *parent;
  int from, to;
  struct stat st;
  std::string path;
  std::atomic<unsigned> pending{1}; // the walk through it, then each job and subdirectory
};

// Files of one directory for a worker to copy.
struct Job {
  Directory *in = nullptr;
  struct File {
    std::string name, to_name, path;
    struct stat st;
  };
  std::vector<File> files;
  unsigned long long bytes = 0;
};

class Copier {
public:
  Copier(const std::string &to, Copy_progress &progress, std::string &error)
      : progress(progress), error(error), base(progress.done), jobs(1),
        flusher(Flusher::start(parent_of(to), to, flushing)), top{nullptr,
                                                                  AT_FDCWD,
                                                                  AT_FDCWD,
                                                                  {},
                                                                  ""} {}

  ~Copier() {
    // A flush still running after a stop goes on by itself: Cancel does not wait for it.
    if (flusher->stop())
      flushing.join();
    else
      flushing.detach();
    for (Directory *d : directories) {
      close(d->from);
      if (d->to >= 0)
        close(d->to);
      delete d;
    }
  }

  bool run(const std::string &from, const std::string &to) {
    Worker_crew crew(worker_count(most_workers), [this] { work(); });
    entry(&top, from.c_str(), to.c_str(), from);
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
    if (stop()) {
      error = stop.why();
      return false;
    }
    return true;
  }

private:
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
    progress.done = base + large_on_disk.load() + flusher->on_disk();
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

  bool fail(const std::string &path, int err) {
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
  // messages. Files go to the workers in `job`.
  bool entry(Directory *in, const char *name, const char *to_name, const std::string &path,
             Job *job = nullptr) {
    struct stat st;
    if (fstatat(in->from, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return fail(path, errno);
    if (S_ISDIR(st.st_mode))
      return directory(in, name, to_name, st, path);
    if (S_ISREG(st.st_mode)) {
      Job own;
      Job &j = job && st.st_size < small_file ? *job : own;
      j.in = in;
      j.files.push_back({name, to_name, path, st});
      j.bytes += st.st_size;
      return &j == &own || j.files.size() >= job_files || j.bytes >= job_bytes ? hand_on(j)
                                                                               : !stop();
    }
    if (S_ISLNK(st.st_mode))
      return link(in, name, to_name, st, path);
    if (S_ISFIFO(st.st_mode)) {
      if (mkfifoat(in->to, to_name, 0600) != 0)
        return fail(path, errno);
      return keep_attributes(in->to, to_name, st) || fail(path, errno);
    }
    stop.fail(path + ": cannot copy a device or socket");
    jobs.stop();
    return false;
  }

  bool directory(Directory *in, const char *name, const char *to_name, const struct stat &st,
                 const std::string &path) {
    const int from = openat(in->from, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0)
      return fail(path, errno);
    DIR *listing = fdopendir(dup(from));
    if (!listing) {
      close(from);
      return fail(path, errno);
    }
    Directory *d = new Directory{in, from, -1, st, path};
    {
      std::lock_guard<std::mutex> lock(mutex);
      directories.insert(d);
    }
    bool ok = mkdirat(in->to, to_name, 0700) == 0 || fail(path, errno);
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
    ok = ok && hand_on(job);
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
      return fail(path, errno);
    return keep_attributes(in->to, to_name, st) || fail(path, errno);
  }

  // Owner (as root), mode and times of the copy `name` in `dir`, from `st`. Links keep
  // their own mode: it is not theirs to set. False with errno set on a failure.
  static bool keep_attributes(int dir, const char *name, const struct stat &st) {
    if (geteuid() == 0 && fchownat(dir, name, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
      return false;
    if (!S_ISLNK(st.st_mode) && fchmodat(dir, name, st.st_mode & 07777, 0) != 0)
      return false;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return utimensat(dir, name, times, AT_SYMLINK_NOFOLLOW) == 0;
  }

  // One of the things the directory `d` waited for is done; once all are, its copy gets
  // its owner, mode (writable by its owner, so that the installation stays the user's to
  // change and remove) and times, and the parent is told.
  void done_with(Directory *d) {
    while (d->parent && --d->pending == 0) {
      const struct stat &st = d->st;
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      if ((geteuid() == 0 && fchown(d->to, st.st_uid, st.st_gid) != 0) ||
          fchmod(d->to, (st.st_mode & 07777) | S_IRWXU) != 0 || futimens(d->to, times) != 0)
        fail(d->path, errno);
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
    Write_back pieces(large_on_disk);
    std::vector<char> buffer;
    std::string why;
    Job job;
    while (jobs.take(job)) {
      for (const Job::File &f : job.files)
        if (stop() || !file(job.in, f, pieces, buffer))
          break;
      done_with(job.in);
      jobs.finished();
    }
    while (!stop() && !pieces.empty())
      if (!pieces.settle_oldest(why))
        stop.fail(why);
  }

  bool file(Directory *in, const Job::File &f, Write_back &pieces, std::vector<char> &buffer) {
    const int from = openat(in->from, f.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0)
      return fail(f.path, errno);
    const int to = openat(in->to, f.to_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = to >= 0 ? contents(from, to, f, pieces, buffer) : fail(f.path, errno);
    // A small file that is not tiny starts its way to the disk at once, so that the disk
    // has work before the next batch is flushed; the flush then mostly waits for it.
    if (ok && f.st.st_size >= early_start && f.st.st_size < small_file &&
        sync_file_range(to, 0, 0, SYNC_FILE_RANGE_WRITE) != 0)
      ok = fail(f.path, errno);
    close(from);
    if (to >= 0 && close(to) != 0 && ok)
      ok = fail(f.path, errno);
    ok = ok && (keep_attributes(in->to, f.to_name.c_str(), f.st) || fail(f.path, errno));
    if (ok && f.st.st_size < small_file && !flusher->written(f.st.st_size, stop)) {
      stop.fail(flusher->failure_seen());
      jobs.stop();
      return false;
    }
    return ok;
  }

  // The bytes of `from` into `to`: sendfile copies in the kernel; read and write where the
  // file systems do not allow it. A large file's pieces start their way to the disk at once.
  bool contents(int from, int to, const Job::File &f, Write_back &pieces,
                std::vector<char> &buffer) {
    const bool large = f.st.st_size >= small_file;
    bool in_kernel = true;
    for (off_t at = 0;;) {
      if (stop())
        return false;
      ssize_t n;
      if (in_kernel) {
        n = sendfile(to, from, nullptr, piece);
        if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
          in_kernel = false;
          continue;
        }
      } else {
        buffer.resize(1u << 17);
        n = read(from, buffer.data(), buffer.size());
        for (ssize_t written = 0; n > 0 && written < n;) {
          ssize_t w = write(to, buffer.data() + written, n - written);
          if (w < 0 && errno != EINTR)
            return fail(f.path, errno);
          written += w > 0 ? w : 0;
        }
      }
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        return fail(f.path, errno);
      if (n == 0)
        return true;
      std::string why;
      if (large && !pieces.start(to, at, n, f.path, why)) {
        stop.fail(why);
        jobs.stop();
        return false;
      }
      at += n;
    }
  }

  Copy_progress &progress;
  std::string &error;
  const unsigned long long base; // what earlier copies of the installation did
  Stop stop;
  Job_pool<Job> jobs;
  std::thread flushing;
  std::shared_ptr<Flusher> flusher;
  std::atomic<unsigned long long> large_on_disk{0};
  std::chrono::steady_clock::time_point last_look;
  Directory top;    // where the copy's top lies: the working directories, never closed
  std::mutex mutex; // for `directories`
  std::unordered_set<Directory *> directories;
};

} // namespace

bool copy_tree(const std::string &from, const std::string &to, Copy_progress &progress,
               std::string &error) {
  Copier copier(to, progress, error);
  return copier.run(from, to);
}
