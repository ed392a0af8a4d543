// The copy's disk queue: the small files written, sent to the disk by a flusher thread a
// batch at a time in one syncfs, and each worker's pieces of files whose write-back has been
// started and is awaited by a thread of its own. Bytes count as on the disk only once they
// are, and as soon as they are; a write-back that fails (EIO, ENOSPC) is reported as a
// failure of the copy.
#pragma once

#include "workers.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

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
  // `thread` is left not joinable when it cannot start, `err` saying why.
  static std::shared_ptr<Flusher> start(const std::string &directory, const std::string &name,
                                        Thread &thread, int &err);
  ~Flusher();

  // A small file of `bytes` was written. Waits while too much waits for the disk, unless
  // told to stop. Its bytes count as on the disk once a batch has taken it there, unless
  // `counted` says that a write-back counts them. False when a flush failed.
  bool written(unsigned long long bytes, const Stop &stop, bool counted = true);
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
  // Whether enough waits for the disk to start a batch now. Under the mutex.
  bool batch_due() const;
  // Its thread failed (ran out of memory) for `err`: a failure, and no more flushes.
  void failed(int err);

  const int fd, open_errno;
  const std::string name;
  std::mutex mutex;
  Condition changed;
  unsigned long long wrote = 0, settled_bytes = 0, files = 0, settled_files = 0, counted = 0;
  // How much may wait for the disk, in bytes and in files: what the disk took in about a
  // second in the last batch.
  unsigned long long ahead, files_ahead;
  std::atomic<unsigned long long> settled{0};
  bool finishing = false, quit = false, idle = false;
  std::string error;
};

// A worker's pieces of files written but not yet known to be on the disk, oldest first: a
// thread of its own waits for each as it reaches the disk, a mebibyte at a time, and counts
// it as done at once, so that what is shown as done grows as the disk takes it, whatever
// the size of the files. Pieces of one file share a descriptor of their own, so that the
// file can be closed meanwhile; at most `descriptors` of them are held. Where its thread
// cannot start (the limits allow no more), each piece is waited for as it is started.
class Write_back {
public:
  Write_back(std::atomic<unsigned long long> &on_disk, const Stop &stop, size_t descriptors);
  // Stopped, the thread ends after the wait it may be in; nothing more is counted.
  ~Write_back();
  Write_back(const Write_back &) = delete;
  Write_back &operator=(const Write_back &) = delete;

  // Starts the way of `length` bytes at `offset` of `fd` to the disk, `bytes` of which (the
  // length unless holes are left out) count as done once there. Waits while too much of
  // this worker's waits for the disk, unless told to stop. False with the reason when that
  // cannot be done or an earlier piece did not reach the disk.
  bool start(int fd, off_t offset, off_t length, const std::string &path, std::string &reason,
             unsigned long long bytes);
  bool start(int fd, off_t offset, off_t length, const std::string &path, std::string &reason) {
    return start(fd, offset, length, path, reason, length);
  }

  // Waits until every piece started is on the disk (a failed write-back, EIO or ENOSPC, is
  // reported here), unless told to stop.
  bool settle_all(std::string &reason);

private:
  struct State;
  const Stop &stop;
  const size_t descriptors;
  std::shared_ptr<State> state;
  Thread thread;
};
