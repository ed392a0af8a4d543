// The flusher's batches and the workers' write-back of large pieces, as disk_queue.h says.
#include "disk_queue.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;

// A worker's pieces of large files written whose way to the disk has been started: it runs
// at most this far ahead of the disk, so that the progress shown is what reached it.
constexpr unsigned long long ahead_bytes = 128ull << 20;

// Small files written but not yet flushed: the workers wait when this much waits for the
// disk; the flusher starts a batch once a part of it is there, or after a while.
constexpr unsigned long long small_ahead = 64ull << 20;
constexpr unsigned long long batch_bytes = 8ull << 20;
constexpr unsigned batch_files = 1024;
constexpr milliseconds batch_wait(100);

// How often a writer waiting for room looks whether the copy was stopped.
constexpr milliseconds look(5);

} // namespace

std::string failure(const std::string &path, int err) {
  return path + ": " + std::strerror(err);
}

std::shared_ptr<Flusher> Flusher::start(const std::string &directory, const std::string &name,
                                        std::thread &thread) {
  std::shared_ptr<Flusher> f(new Flusher(directory, name));
  Worker_crew::without_signals([&] { thread = std::thread([f] { f->run(); }); });
  return f;
}

Flusher::Flusher(const std::string &directory, const std::string &name)
    : fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), open_errno(errno),
      name(name) {}

Flusher::~Flusher() {
  if (fd >= 0)
    close(fd);
}

bool Flusher::written(unsigned long long bytes, const Stop &stop) {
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

void Flusher::finish() {
  std::lock_guard<std::mutex> lock(mutex);
  finishing = true;
  changed.notify_all();
}

bool Flusher::stop() {
  std::lock_guard<std::mutex> lock(mutex);
  quit = true;
  changed.notify_all();
  return idle;
}

bool Flusher::all_on_disk() {
  std::lock_guard<std::mutex> lock(mutex);
  return finishing && idle && settled_files == files;
}

std::string Flusher::failure_seen() {
  std::lock_guard<std::mutex> lock(mutex);
  return error;
}

void Flusher::run() {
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

Write_back::~Write_back() {
  for (const Piece &p : pieces)
    close(p.fd);
}

bool Write_back::start(int fd, off_t offset, off_t length, const std::string &path,
                       std::string &reason) {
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

bool Write_back::settle_oldest(std::string &reason) {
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
