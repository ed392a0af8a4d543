// The flusher's batches and the workers' write-back of large pieces, as disk_queue.h says.
#include "disk_queue.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;

// A worker's pieces written whose way to the disk has been started: it runs at most this
// far ahead of the disk, and holds at most this many of them (each file's own descriptor).
constexpr unsigned long long ahead_bytes = 128ull << 20;
constexpr size_t ahead_pieces = 64;
// The write-back's thread waits for a piece a part of this size at a time, and counts each
// part as done the moment it is on the disk.
constexpr off_t settle_step = 1 << 20;

// Small files written but not yet flushed: the workers wait when this much waits for the
// disk; the flusher starts a batch once a part of it is there, or after a while.
constexpr unsigned long long small_ahead = 64ull << 20;
constexpr unsigned long long batch_bytes = 8ull << 20;
constexpr unsigned batch_files = 1024;
constexpr milliseconds batch_wait(100);
// But no more than the disk took in about a second in its last batch, in bytes and in files
// (a slow disk, a USB stick, one behind a network): a batch then takes it about a second, so
// that what is shown as done grows every second or so on a slow disk too. Never less than
// this much, which is also what may wait before the first batch tells the disk's pace; a
// disk that flushes 64 MiB within a second runs as far ahead as ever.
constexpr double ahead_seconds = 1.0;
constexpr unsigned long long least_ahead = 4ull << 20;
constexpr unsigned long long least_files_ahead = 256;

// How often a writer waiting for room looks whether the copy was stopped.
constexpr milliseconds look(5);

} // namespace

std::string failure(const std::string &path, int err) {
  return path + ": " + std::strerror(err);
}

std::shared_ptr<Flusher> Flusher::start(const std::string &directory, const std::string &name,
                                        Thread &thread, int &err) {
  std::shared_ptr<Flusher> f(new Flusher(directory, name));
  err = thread.start([f] { f->run(); }, [f](int why) { f->failed(why); });
  return f;
}

Flusher::Flusher(const std::string &directory, const std::string &name)
    : fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), open_errno(errno),
      name(name), ahead(least_ahead), files_ahead(least_files_ahead) {}

Flusher::~Flusher() {
  if (fd >= 0)
    close(fd);
}

bool Flusher::written(unsigned long long bytes, const Stop &stop, bool counts) {
  std::unique_lock<std::mutex> lock(mutex);
  wrote += bytes;
  if (counts)
    counted += bytes;
  ++files;
  if (batch_due())
    changed.notify_all();
  const auto go_on = [&] {
    return stop() || quit || !error.empty() ||
           (wrote - settled_bytes <= ahead && files - settled_files <= files_ahead);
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

bool Flusher::batch_due() const {
  return wrote - settled_bytes >= std::min(batch_bytes, ahead) ||
         files - settled_files >= std::min<unsigned long long>(batch_files, files_ahead);
}

void Flusher::failed(int err) {
  note_shortage(err, nullptr);
  std::lock_guard<std::mutex> lock(mutex);
  if (error.empty())
    error = failure(name, err);
  idle = true;
  changed.notify_all();
}

void Flusher::run() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    const auto due = [&] { return quit || finishing || batch_due(); };
    idle = true;
    changed.notify_all();
    changed.wait_for(lock, batch_wait, due);
    if (quit || (finishing && files == settled_files))
      break;
    if (files == settled_files)
      continue;
    idle = false;
    const unsigned long long batch = wrote, batch_count = files, batch_counted = counted;
    lock.unlock();
    const auto began = std::chrono::steady_clock::now();
    const bool ok = fd >= 0 && syncfs(fd) == 0;
    const int why = fd >= 0 ? errno : open_errno;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    lock.lock();
    // What the disk takes in about a second, as this batch went.
    const double scale = ahead_seconds / std::max(took.count(), 1e-3);
    ahead = std::clamp((unsigned long long)((batch - settled_bytes) * scale), least_ahead,
                       small_ahead);
    files_ahead = std::max((unsigned long long)((batch_count - settled_files) * scale),
                           least_files_ahead);
    settled_bytes = batch;
    settled_files = batch_count;
    settled = batch_counted;
    if (!ok) {
      error = failure(name, why);
      break;
    }
  }
  idle = true;
  changed.notify_all();
}

struct Write_back::State {
  explicit State(std::atomic<unsigned long long> &on_disk) : on_disk(on_disk) {}
  void run();

  struct Piece {
    std::shared_ptr<const int> fd; // the file's own descriptor
    int from;                      // the descriptor it was taken from
    off_t offset, length;          // what is still to reach the disk
    unsigned long long bytes;      // what of it counts as done
    std::string path;
  };

  std::atomic<unsigned long long> &on_disk; // touched only while not told to quit
  std::mutex mutex;
  Condition changed;
  std::deque<Piece> pieces;
  unsigned long long unsettled = 0;
  std::string error;
  bool quit = false, waiting = false; // waiting: in a wait for the disk, the lock let go
};

void Write_back::State::run() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    changed.wait(lock, [&] { return quit || !pieces.empty(); });
    if (quit)
      break;
    const std::shared_ptr<const int> fd = pieces.front().fd;
    const off_t at = pieces.front().offset, n = std::min(pieces.front().length, settle_step);
    waiting = true;
    lock.unlock();
    const unsigned flags =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    const bool ok = n == 0 || sync_file_range(*fd, at, n, flags) == 0;
    const int err = errno;
    lock.lock();
    waiting = false;
    if (quit)
      break;
    Piece &p = pieces.front();
    if (!ok) {
      error = failure(p.path, err);
      changed.notify_all();
      break;
    }
    const unsigned long long part = n == p.length ? p.bytes : p.bytes * n / p.length;
    p.offset += n;
    p.length -= n;
    p.bytes -= part;
    unsettled -= n;
    on_disk += part;
    if (p.length == 0)
      pieces.pop_front();
    changed.notify_all();
  }
}

Write_back::Write_back(std::atomic<unsigned long long> &on_disk, const Stop &stop,
                       size_t descriptors)
    : stop(stop), descriptors(std::max<size_t>(1, std::min(descriptors, ahead_pieces))),
      state(std::make_shared<State>(on_disk)) {
  thread.start([s = state] { s->run(); },
               [s = state](int err) {
                 note_shortage(err, nullptr);
                 std::lock_guard<std::mutex> lock(s->mutex);
                 s->error = std::strerror(err);
                 s->changed.notify_all();
               });
}

Write_back::~Write_back() {
  bool waiting;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->quit = true;
    state->pieces.clear();
    waiting = state->waiting;
    state->changed.notify_all();
  }
  // A wait for a disk that does not answer is not waited for: it ends on its own.
  if (waiting)
    thread.detach();
  else
    thread.join();
}

bool Write_back::start(int fd, off_t offset, off_t length, const std::string &path,
                       std::string &reason, unsigned long long bytes) {
  if (!thread.joinable()) { // no thread of its own: the piece is waited for now
    const unsigned flags =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    if (sync_file_range(fd, offset, length, flags) != 0) {
      reason = failure(path, errno);
      return false;
    }
    state->on_disk += bytes;
    return true;
  }
  std::unique_lock<std::mutex> lock(state->mutex);
  std::shared_ptr<const int> own;
  if (!state->pieces.empty() && state->pieces.back().from == fd &&
      state->pieces.back().path == path)
    own = state->pieces.back().fd;
  lock.unlock();
  if (!own) {
    const int copy = dup(fd);
    if (copy < 0) {
      reason = failure(path, errno);
      return false;
    }
    own.reset(new int(copy), [](const int *d) {
      close(*d);
      delete d;
    });
  }
  if (sync_file_range(*own, offset, length, SYNC_FILE_RANGE_WRITE) != 0) {
    reason = failure(path, errno);
    return false;
  }
  lock.lock();
  state->pieces.push_back({own, fd, offset, length, bytes, path});
  state->unsettled += length;
  state->changed.notify_all();
  const auto room = [&] {
    return stop() || !state->error.empty() ||
           (state->unsettled <= ahead_bytes && state->pieces.size() < descriptors);
  };
  while (!state->changed.wait_for(lock, look, room)) // a stop comes without a notification
    ;
  reason = state->error;
  return reason.empty();
}

bool Write_back::settle_all(std::string &reason) {
  std::unique_lock<std::mutex> lock(state->mutex);
  const auto settled = [&] { return stop() || !state->error.empty() || state->pieces.empty(); };
  while (!state->changed.wait_for(lock, look, settled))
    ;
  reason = state->error;
  return reason.empty();
}
