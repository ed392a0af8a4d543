// Each worker takes the next file of the list, reads it in pieces and compares its sum; the
// calling thread tells how far they have come and stops them on a Cancel or a difference.
#include "package_check.h"

#include "file_system.h"
#include "workers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned most_workers = 4;
constexpr std::chrono::milliseconds look(5);

struct Listed_file {
  const std::string *name;
  const Digest *sum;
};

class Checker {
public:
  Checker(const std::string &dir, std::vector<Listed_file> files)
      : dir_fd(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), files(std::move(files)) {}
  ~Checker() {
    if (dir_fd >= 0)
      close(dir_fd);
  }

  bool run(Check_progress &progress, std::string &damaged, std::string &error) {
    for (const Listed_file &f : files) {
      struct stat st;
      const int fd = open_file(f, O_PATH);
      if (fd >= 0 && fstat(fd, &st) == 0)
        progress.total += st.st_size;
      if (fd >= 0)
        close(fd);
    }
    const unsigned long long base = progress.done;
    {
      Worker_crew crew(worker_count(most_workers), [this] { work(); });
      do {
        progress.done = base + read_bytes.load();
        if (!stopped && !progress.go_on())
          progress.stopped = stopped = true;
      } while (!crew.wait(look));
    }
    progress.done = base + read_bytes.load();
    if (!stopped)
      progress.go_on(); // all of it read: the share shown is whole
    damaged = first_damaged;
    error = failure;
    return !progress.stopped && damaged.empty() && error.empty();
  }

private:
  // The file `f`, reached a directory at a time: no path length limit applies.
  int open_file(const Listed_file &f, int flags) const {
    return open_below(dir_fd, *f.name, flags | O_NOFOLLOW | O_CLOEXEC);
  }

  void work() {
    std::vector<char> buffer;
    for (size_t at; !stopped && (at = next++) < files.size();) {
      const Listed_file &f = files[at];
      const int fd = open_file(f, O_RDONLY);
      Digest sum;
      const bool read = fd >= 0 && (posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL), true) &&
                        file_sum(fd, sum, buffer, [this](size_t n) {
                          read_bytes += n;
                          return !stopped;
                        });
      const int err = errno;
      if (fd >= 0)
        close(fd);
      if (!read && err == ECANCELED)
        return;
      std::lock_guard<std::mutex> lock(mutex);
      if (!read && failure.empty())
        failure = *f.name + ": " + std::strerror(err);
      else if (read && sum != *f.sum && (first_damaged.empty() || *f.name < first_damaged))
        first_damaged = *f.name;
      if (!read || sum != *f.sum)
        stopped = true;
    }
  }

  const int dir_fd; // -1 when the directory cannot be opened: each file then fails
  const std::vector<Listed_file> files;
  std::atomic<size_t> next{0};
  std::atomic<unsigned long long> read_bytes{0};
  std::atomic<bool> stopped{false};
  std::mutex mutex;
  std::string first_damaged, failure;
};

} // namespace

bool check_files(const Package_sums &sums, const std::string &dir,
                 const std::vector<std::string> &parts, Check_progress &progress,
                 std::string &damaged, std::string &error) {
  std::vector<Listed_file> files;
  for (const auto &file : sums.files)
    for (const std::string &part : parts)
      if (file.first.compare(0, part.size() + 1, part + "/") == 0)
        files.push_back({&file.first, &file.second});
  // In name order, so that the first to differ is the one a reader of the list meets first.
  std::sort(files.begin(), files.end(),
            [](const Listed_file &a, const Listed_file &b) { return *a.name < *b.name; });
  Checker checker(dir, std::move(files));
  return checker.run(progress, damaged, error);
}
