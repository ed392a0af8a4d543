// Each worker takes the next file of the list, reads it in pieces and compares its sum; the
// calling thread tells how far they have come and stops them on a Cancel or a difference.
// Once all are read, each is looked at again: a write through a descriptor opened before
// the check (or a file put in its place) changes its times of change, which are kept
// from the moment it was opened for its read.
#include "package_check.h"

#include "file_system.h"
#include "process_limits.h"
#include "workers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned most_workers = 4;
constexpr std::chrono::milliseconds look(5);
// What the check needs of the limits: for each worker the directory and the file it opens,
// its thread and its buffer.
constexpr Needs shared{2, 4ull << 20};
constexpr Needs each{2, 2ull << 20};

// What shows that a file is the one read, as it was read.
struct Seen {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  struct timespec modified = {}, changed = {};
};

Seen seen(const struct stat &st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// The file `f` opened with `flags` (the last name followed, should it be a link, as
// sha256sum reads through it); -1 with errno set when it cannot be.
int open_listed(const Listed_file &f, int flags) {
  const int dir = open(f.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    return -1;
  const int fd = open_below(dir, f.rel, flags | O_CLOEXEC);
  const int why = errno;
  close(dir);
  errno = why;
  return fd;
}

// The status of the file `f` (through a link), or false.
bool look_at_listed(const Listed_file &f, struct stat &st) {
  const int fd = open_listed(f, O_PATH);
  const bool seen = fd >= 0 && fstat(fd, &st) == 0;
  if (fd >= 0)
    close(fd);
  return seen;
}

// What the file `f` is, when it is not a file (faulty_entry).
std::string fault_of(const Listed_file &f) {
  const int dir = open(f.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const std::string fault = faulty_entry(dir, f.rel);
  if (dir >= 0)
    close(dir);
  return fault;
}

bool operator==(const Seen &a, const Seen &b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
         a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
         a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
}

class Checker {
public:
  explicit Checker(std::vector<Listed_file> files)
      : files(std::move(files)), read_as(this->files.size()) {}

  bool run(Check_progress &progress, std::string &damaged, std::string &fault, std::string &error) {
    for (const Listed_file &f : files) {
      struct stat st;
      if (look_at_listed(f, st) && S_ISREG(st.st_mode))
        progress.total += st.st_size;
    }
    const unsigned long long base = progress.done;
    {
      const unsigned count = workers_within(worker_count(most_workers), room_left(), shared, each);
      Worker_crew crew(
          count, [this] { work(); }, [this](int err) { fail(err); });
      if (crew.failure())
        fail(crew.failure(), "checking");
      do {
        progress.done = base + read_bytes.load();
        if (!stopped && !progress.go_on())
          progress.stopped = stopped = true;
      } while (!crew.wait(look));
    }
    progress.done = base + read_bytes.load();
    if (!stopped)
      progress.go_on(); // all of it read: the share shown is whole
    if (!stopped && limit == SIZE_MAX)
      look_again();
    damaged = first_damaged;
    fault = damaged_fault;
    error = failure;
    return !progress.stopped && damaged.empty() && error.empty();
  }

private:
  // Files before one found to differ are read to their end, and those after it left: the
  // one named is then the first by name that differs, however the workers went.
  void work() {
    std::vector<char> buffer;
    for (size_t at; !stopped && (at = next++) < std::min(files.size(), limit.load());) {
      const Listed_file &f = files[at];
      // Not waited on should it be a pipe now; a link is read through.
      const int fd = open_listed(f, O_RDONLY | O_NONBLOCK);
      struct stat st;
      const bool file = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
      Digest sum;
      const bool read = file && (posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL), true) &&
                        file_sum(fd, sum, buffer, [this, at](size_t n) {
                          read_bytes += n;
                          return !stopped && at < limit;
                        });
      const int err = errno;
      if (fd >= 0)
        close(fd);
      if (!read && err == ECANCELED)
        continue;
      if (read)
        read_as[at] = seen(st);
      std::string what; // the entry's kind, when it is not a file that can be read now
      if (!read && (fd < 0 || !file) && !is_shortage(err)) // a limit met is no fault of it
        what = fault_of(f);
      if (read && sum == *f.sum)
        continue;
      std::lock_guard<std::mutex> lock(mutex);
      if (read || !what.empty())
        differs(f.name, what);
      else if (failure.empty())
        failure = shown_name(f.name) + ": " + std::strerror(err);
      if (!read && fd < 0 && is_shortage(err))
        note_shortage(err, nullptr);
      for (size_t was = limit; at < was && !limit.compare_exchange_weak(was, at);)
        ;
    }
  }

  // The check cannot go on, for `err`: its workers could not start (for the `work` they were
  // to do), or one ran out of memory.
  void fail(int err, const char *work = nullptr) {
    note_shortage(err, work);
    std::lock_guard<std::mutex> lock(mutex);
    if (failure.empty())
      failure = work ? std::string("cannot start the check's threads: ") + std::strerror(err)
                     : std::strerror(err);
    stopped = true;
  }

  // The first by name that differs from its sum, or is `what` instead of a file.
  void differs(const std::string &name, const std::string &what) {
    if (first_damaged.empty() || name < first_damaged) {
      first_damaged = name;
      damaged_fault = what;
    }
  }

  // Each file read is still the one read, unchanged since it was opened.
  void look_again() {
    for (size_t at = 0; at < files.size(); ++at) {
      struct stat st;
      if (!look_at_listed(files[at], st) || !(seen(st) == read_as[at]))
        differs(files[at].name, "");
    }
  }

  const std::vector<Listed_file> files;
  std::vector<Seen> read_as;
  std::atomic<size_t> next{0};
  std::atomic<unsigned long long> read_bytes{0};
  std::atomic<bool> stopped{false};    // by a Cancel or a signal
  std::atomic<size_t> limit{SIZE_MAX}; // the first found to differ, or not to be read
  std::mutex mutex;
  std::string first_damaged, damaged_fault, failure;
};

} // namespace

bool check_files(std::vector<Listed_file> files, Check_progress &progress, std::string &damaged,
                 std::string &fault, std::string &error) {
  // In name order, so that the first to differ is the one a reader of the list meets first.
  std::sort(files.begin(), files.end(),
            [](const Listed_file &a, const Listed_file &b) { return a.name < b.name; });
  Checker checker(std::move(files));
  return checker.run(progress, damaged, fault, error);
}
