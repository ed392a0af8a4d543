// The room the limits leave, looked up in /proc and with getrlimit, and the shortage noted.
#include "process_limits.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace {

// Marks a resource without a limit. Zero cannot mark it, since zero room means that nothing is
// left.
constexpr unsigned long long all = ~0ull;

// Descriptors open now, counted below `limit`: one by one under a small limit (no
// descriptor is taken to count them), else by the names in /proc/self/fd.
unsigned long long open_descriptors(unsigned long long limit) {
  unsigned long long open = 0;
  if (limit <= 4096) {
    // F_GETFD fails on a number that is not open, so each success counts one open descriptor.
    for (int fd = 0; fd < (int)limit; ++fd)
      open += fcntl(fd, F_GETFD) != -1;
    return open;
  }
  DIR *dir = opendir("/proc/self/fd");
  if (!dir)
    return 0;
  while (const struct dirent *entry = readdir(dir))
    open += entry->d_name[0] != '.';
  closedir(dir);
  return open; // the count's own descriptor among them
}

// The address space the process takes now (VmSize), or 0 when it cannot be read.
unsigned long long address_space_used() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  char text[8192];
  ssize_t n = 0, got;
  // A read may return less than asked, so it is repeated until the end of the file or a full
  // buffer, one byte being kept for the terminator.
  while (n < (ssize_t)sizeof text - 1 && (got = read(fd, text + n, sizeof text - 1 - n)) > 0)
    n += got;
  close(fd);
  text[n > 0 ? n : 0] = '\0';
  // The newline in the pattern ties the match to the start of a line; the 8 skips the pattern
  // itself. The figure is in kB: 1024 becomes 1048576 bytes.
  const char *line = std::strstr(text, "\nVmSize:");
  return line ? std::strtoull(line + 8, nullptr, 10) << 10 : 0;
}

// Held to change the errno and its work together; the errno alone is atomic, so shortage_noted
// reads it without the lock.
std::mutex shortage_mutex;
std::atomic<int> shortage{0};
std::string shortage_of;

} // namespace

unsigned long long limit_of(int resource) {
  struct rlimit limit;
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return 0;
  return limit.rlim_cur;
}

Needs room_left() {
  Needs room{all, all};
  if (const unsigned long long descriptors = limit_of(RLIMIT_NOFILE)) {
    // Use at or above the limit gives 0, as the unsigned subtraction would wrap to a huge room.
    const unsigned long long open = open_descriptors(descriptors);
    room.descriptors = open < descriptors ? descriptors - open : 0;
  }
  if (const unsigned long long bytes = limit_of(RLIMIT_AS)) {
    const unsigned long long used = address_space_used();
    room.bytes = used < bytes ? bytes - used : 0;
  }
  return room;
}

unsigned workers_within(unsigned most, const Needs &room, const Needs &shared, const Needs &each) {
  const auto fit = [](unsigned long long left, unsigned long long shared, unsigned long long each) {
    // No limit or no need per worker sets no bound, which also avoids dividing by zero. Otherwise
    // 100 left, 20 shared and 30 each give 2 workers.
    if (left == all || each == 0)
      return all;
    return left > shared ? (left - shared) / each : 0;
  };
  unsigned long long n = most;
  n = std::min(n, fit(room.descriptors, shared.descriptors, each.descriptors));
  n = std::min(n, fit(room.bytes, shared.bytes, each.bytes));
  return n < 1 ? 1 : (unsigned)n;
}

bool is_shortage(int err) {
  return err == EAGAIN || err == ENOMEM || err == EMFILE || err == ENFILE;
}

void note_shortage(int err, const char *work) {
  std::lock_guard<std::mutex> lock(shortage_mutex);
  if (shortage != 0)
    return;
  shortage_of = work ? work : "";
  shortage = err;
}

int shortage_noted() {
  return shortage.load();
}

std::string shortage_work() {
  std::lock_guard<std::mutex> lock(shortage_mutex);
  // The copy is made before the lock is released.
  return shortage_of;
}

void clear_shortage() {
  std::lock_guard<std::mutex> lock(shortage_mutex);
  shortage = 0;
  shortage_of.clear();
}

int caught_errno() {
  try {
    // Rethrows the current exception to sort it by type; with none being handled, this would end
    // the program.
    throw;
  } catch (const std::bad_alloc &) {
    return ENOMEM;
  } catch (const std::system_error &e) {
    // A zero code would read as no error, so EAGAIN stands in.
    return e.code().value() ? e.code().value() : EAGAIN;
  } catch (...) {
    // Not a value is_shortage accepts, so other exceptions are not taken for a shortage.
    return ENOTRECOVERABLE;
  }
}
