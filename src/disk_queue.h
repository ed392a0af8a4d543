// The copy's disk queue: the small files written, sent to the disk by a flusher thread a
// batch at a time in one syncfs, and each worker's pieces of large files whose write-back
// has been started and is awaited a little later. Bytes count as on the disk only once they
// are; a write-back that fails (EIO, ENOSPC) is reported as a failure of the copy.
#pragma once

#include "workers.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// "PATH: the reason of errno `err`".
std::string failure(const std::string &path, int err);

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
                                        std::thread &thread);
  ~Flusher();

  // A small file of `bytes` was written. Waits while too much waits for the disk, unless
  // told to stop. False when a flush failed.
  bool written(unsigned long long bytes, const Stop &stop);
  // No more files come: the flusher takes the last batch and ends.
  void finish();
  // Stops the flusher after the batch it may be in; true when it is in none and so ends at
  // once.
  bool stop();
  // The bytes of small files on the disk; whether all written are, once finishing; the
  // failure, if a flush failed.
  unsigned long long on_disk() const { return settled.load(); }
  bool all_on_disk();
  std::string failure_seen();

private:
  Flusher(const std::string &directory, const std::string &name);
  void run();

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
  ~Write_back();

  // Starts the way of `length` bytes at `offset` of `fd` to the disk. False with the reason
  // when that cannot be done or an earlier piece did not reach the disk.
  bool start(int fd, off_t offset, off_t length, const std::string &path, std::string &reason);

  bool empty() const { return pieces.empty(); }

  // Waits for the oldest piece to reach the disk (a failed write-back, EIO or ENOSPC, is
  // reported here) and counts its bytes as done.
  bool settle_oldest(std::string &reason);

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
