// The jobs the copy's walk (copy.cxx) hands out or does on its way, and what they share with
// it: the directories open while entries of them are copied, the files a worker takes, the
// stop, the disk queue and the first failure, the attributes that could not be kept.
// - the directory's job: once all it waited for is done, its copy gets its attributes;
// - the file's job: a worker copies the files of a job, data and attributes, each on its way
//   to the disk;
// - the links' jobs: a symbolic link made as it is, a later name of a file linked again to the
//   copy of its first; a fifo, device or socket made as it is.
#pragma once

#include "copy_progress.h"
#include "disk_queue.h"
#include "file_copy.h"
#include "workers.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

// A smaller file is small: the flusher's batches take it to the disk with others.
constexpr off_t small_file = 4 << 20;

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

// What the walk and the workers of one copy to `to` share. Its failures stop the copy; the
// first is kept for the user's sentence.
class Copy_shared {
public:
  Copy_shared(const std::string &to, Copy_progress &progress);
  ~Copy_shared();

  // The call on `path` failed with `err`, or its copy differs from its sum, or it is not as
  // the plan found it (`how`: "is gone", "was replaced", "is new"): the copy stops, and the
  // first of each is told. False, for the caller to return.
  bool fail(const std::string &path, int err, Act act = Act::other);
  // The copy's threads could not start (`err`, EAGAIN), or the copy ran short of memory
  // (ENOMEM): the copy stops, a failure to be told with the limit the process was given.
  void cannot_start(int err);
  void short_of(int err);
  bool differs(const std::string &path);
  bool changed(const std::string &path, const char *how);
  // The sum the package's list gives the entry named `path`, if it lists it.
  const Digest *listed(const std::string &path) const;
  // The attributes of `from` given to its copy `to` (file_copy.h); those that cannot be kept
  // are noted for the report. False on a failure, which stops the copy.
  bool attributes(const Entry_at &from, const Entry_at &to, const struct stat &st, mode_t mode,
                  const std::string &path);

  // The directory `d` made by the walk, held until done_with has closed it.
  void hold(Directory *d);
  // One of the things the directory `d` waited for is done: the directory's job, once all are.
  void done_with(Directory *d);
  // Waits up to `most` until at most `count` directories are held (or the copy stops); true
  // when so.
  bool held_at_most(size_t count, std::chrono::milliseconds most);
  // Every directory held closed, for a copy halted.
  void close_all();

  // The outcome given to the progress once the copy has ended; false with `error` when it
  // stopped.
  bool report(std::string &error);

  Copy_progress &progress;
  Stop stop;
  Job_pool<Job> jobs;
  Thread flushing;
  int flusher_failure = 0; // why the flusher's thread could not start
  std::shared_ptr<Flusher> flusher;
  std::atomic<unsigned long long> pieces_on_disk{0};
  std::atomic<unsigned long long> matched{0}; // the listed files read and found as listed

private:
  std::mutex mutex;   // for `directories`, `lost_attributes`, `damaged` and `changed_entry`
  Condition released; // a directory held is no longer
  std::unordered_set<Directory *> directories;
  std::vector<Attribute_lost> lost_attributes;
  std::string damaged;       // the first listed file found to differ from its sum
  std::string changed_entry; // the first entry found not as the plan found it
};

// The file's job: a worker copies the files of the jobs it takes until none is left or the
// copy stops, holding at most `pieces` descriptors for the pieces on their way to the disk.
void copy_files(Copy_shared &copy, size_t pieces);

// The links' jobs, done by the walk: `name` in `in` copied to `to_name` in its copy; `path`
// names it in messages. A symbolic link as it is; a later name of a file, whose first was
// copied to `first_copy`, linked to it (when the package lists it with another sum than its
// first name's, `first_sum`, its content is checked first); a fifo, a device or a socket made
// as it is.
bool copy_link(Copy_shared &copy, Directory *in, const char *name, const char *to_name,
               const struct stat &st, const std::string &path);
bool link_later_name(Copy_shared &copy, Directory *in, const char *name, const char *to_name,
                     const std::string &path, const std::string &first_copy,
                     const Digest *first_sum);
bool copy_special(Copy_shared &copy, Directory *in, const char *name, const char *to_name,
                  const struct stat &st, const std::string &path);
