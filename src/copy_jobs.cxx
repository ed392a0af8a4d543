// The jobs of the copy and what they share with its walk (copy_jobs.h).
#include "copy_jobs.h"

#include "file_system.h"
#include "modes.h"
#include "process_limits.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace {

// Bytes a worker copies between two looks at a stop; each piece counts as done once it is on
// the disk, so that what is shown as done grows as the disk takes it.
constexpr size_t piece = 1u << 20;

// A small file at least this large starts its way to the disk on its own.
constexpr off_t early_start = 64 << 10;

// `lost` added to `all`, once for each attribute and reason.
void add_lost(std::vector<Attribute_lost> &all, const Attribute_lost &lost) {
  for (Attribute_lost &seen : all)
    if (seen.attribute == lost.attribute && seen.reason == lost.reason) {
      seen.more += 1 + lost.more;
      return;
    }
  all.push_back(lost);
}

void close_descriptors(Directory *d) {
  for (int *fd : {&d->from, &d->to})
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
}

} // namespace

Copy_shared::Copy_shared(const std::string &to, Copy_progress &progress)
    : progress(progress), jobs(1),
      flusher(Flusher::start(parent_of(to), to, flushing, flusher_failure)) {}

Copy_shared::~Copy_shared() {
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

bool Copy_shared::fail(const std::string &path, int err, Act act) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!noted(progress.failure) && !stop())
      progress.failure = {err, act, path};
  }
  stop.fail(failure(path, err));
  jobs.stop();
  return false;
}

void Copy_shared::cannot_start(int err) {
  note_shortage(err, "copying");
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!noted(progress.failure) && !stop()) {
      progress.failure = {err, Act::threads, ""};
      progress.failure.work = "copying";
    }
  }
  stop.fail(std::string("cannot start the copy's threads: ") + std::strerror(err));
  jobs.stop();
}

void Copy_shared::short_of(int err) {
  note_shortage(err, "copying");
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!noted(progress.failure) && !stop())
      progress.failure = {err, Act::other, ""};
  }
  stop.fail(std::string("the copy stopped: ") + std::strerror(err));
  jobs.stop();
}

bool Copy_shared::differs(const std::string &path) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (damaged.empty() || path < damaged)
      damaged = path;
  }
  stop.fail(shown_name(path) + ": not as the package's " + sums_name + " lists it");
  jobs.stop();
  return false;
}

bool Copy_shared::changed(const std::string &path, const char *how) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (changed_entry.empty())
      changed_entry = path + " " + how;
  }
  stop.fail(path + " " + how + " since Install was pressed");
  jobs.stop();
  return false;
}

const Digest *Copy_shared::listed(const std::string &path) const {
  if (!progress.sums)
    return nullptr;
  const auto sum = progress.sums->files.find(path);
  return sum != progress.sums->files.end() ? &sum->second : nullptr;
}

bool Copy_shared::attributes(const Entry_at &from, const Entry_at &to, const struct stat &st,
                             mode_t mode, const std::string &path) {
  std::vector<Not_kept> not_kept;
  const bool ok = keep_attributes(from, to, st, mode, not_kept) || fail(path, errno, Act::set_mode);
  if (!not_kept.empty()) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const Not_kept &lost : not_kept)
      add_lost(lost_attributes, {lost.attribute, path, std::strerror(lost.err)});
  }
  return ok;
}

void Copy_shared::hold(Directory *d) {
  std::lock_guard<std::mutex> lock(mutex);
  directories.insert(d);
}

// The directory's job: once all it waited for is done, its copy gets its owner, attributes,
// mode (writable by its owner, so that the installation stays the user's to change and
// remove, and by no one else) and times, and the parent is told. Its default ACL comes only
// now, so that the entries made in it do not take theirs from it.
void Copy_shared::done_with(Directory *d) {
  while (d->parent && --d->pending == 0) {
    attributes({d->from}, {d->to}, d->st, installed_mode(d->st.st_mode) | S_IRWXU, d->path);
    close(d->to);
    close(d->from);
    Directory *parent = d->parent;
    {
      std::lock_guard<std::mutex> lock(mutex);
      directories.erase(d);
      released.notify_all();
    }
    delete d;
    d = parent;
  }
}

bool Copy_shared::held_at_most(size_t count, std::chrono::milliseconds most) {
  std::unique_lock<std::mutex> lock(mutex);
  return released.wait_for(lock, most, [&] { return stop() || directories.size() <= count; });
}

void Copy_shared::close_all() {
  for (Directory *d : directories)
    close_descriptors(d);
}

bool Copy_shared::report(std::string &error) {
  for (Attribute_lost &lost : lost_attributes)
    add_lost(progress.not_kept, lost);
  progress.matched += matched;
  if (!stop())
    return true;
  error = stop.why();
  progress.damaged = damaged;
  progress.changed = changed_entry;
  return false;
}

namespace {

// The data of `from` into `to`, around its holes (file_copy.h), hashed when the package lists
// it. A large file's pieces start their way to the disk at once.
bool contents(Copy_shared &copy, int from, int to, const Job::File &f, Write_back &pieces,
              std::vector<char> &buffer, bool &try_clone) {
  const bool large = f.bytes >= (unsigned long long)small_file;
  std::string why;
  const Digest *const sum = copy.listed(f.path);
  std::optional<Sha256> hash;
  if (sum)
    hash.emplace();
  const int err = copy_data(
      from, to, f.st, piece, try_clone, buffer,
      [&](off_t at, off_t n) {
        return !copy.stop() && (!large || pieces.start(to, at, n, f.path, why));
      },
      sum ? &*hash : nullptr);
  if (err == 0 && sum && hash->sum() != *sum)
    return copy.differs(f.path);
  if (err == 0) {
    if (sum)
      ++copy.matched;
    return true;
  }
  if (!why.empty())
    copy.stop.fail(why);
  else if (err != ECANCELED)
    return copy.fail(f.path, err, Act::write);
  copy.jobs.stop();
  return false;
}

// The file `f` of `in` copied, checked first to be the one the plan found.
bool file(Copy_shared &copy, Directory *in, const Job::File &f, Write_back &pieces,
          std::vector<char> &buffer, bool &try_clone) {
  const int from = openat(in->from, f.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (from < 0)
    return errno == ENOENT && in->planned ? copy.changed(f.path, "is gone") : copy.fail(f.path, errno);
  struct stat now;
  if (in->planned && copy.progress.entries->numbered &&
      (fstat(from, &now) != 0 || now.st_ino != f.st.st_ino || now.st_dev != f.st.st_dev)) {
    close(from);
    return copy.changed(f.path, "was replaced");
  }
  const int to = openat(in->to, f.to_name.c_str(),
                        O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (f.made ? 0 : O_CREAT | O_EXCL), 0600);
  bool ok = to >= 0 ? contents(copy, from, to, f, pieces, buffer, try_clone)
                    : copy.fail(f.path, errno, Act::make);
  // A small file that is not tiny starts its way to the disk at once, so that the disk
  // has work before the next batch is flushed (the flush then mostly waits for it), and
  // counts as done once it is there.
  const bool small = f.bytes < (unsigned long long)small_file;
  const bool own_way = small && f.bytes >= (unsigned long long)early_start;
  std::string why;
  if (ok && own_way && !pieces.start(to, 0, f.st.st_size, f.path, why, f.bytes)) {
    copy.stop.fail(why);
    copy.jobs.stop();
    ok = false;
  }
  ok = ok && copy.attributes({from}, {to}, f.st, installed_mode(f.st.st_mode), f.path);
  close(from);
  if (to >= 0 && close(to) != 0 && ok)
    ok = copy.fail(f.path, errno, Act::write);
  if (ok && small && !copy.flusher->written(f.bytes, copy.stop, !own_way)) {
    copy.stop.fail(copy.flusher->failure_seen());
    copy.jobs.stop();
    return false;
  }
  return ok;
}

} // namespace

void copy_files(Copy_shared &copy, size_t descriptors) {
  Write_back pieces(copy.pieces_on_disk, copy.stop, descriptors);
  std::vector<char> buffer;
  std::string why;
  bool try_clone = true;
  Job job;
  while (copy.jobs.take(job)) {
    for (const Job::File &f : job.files)
      if (copy.stop() || !file(copy, job.in, f, pieces, buffer, try_clone))
        break;
    copy.done_with(job.in);
    copy.jobs.finished();
  }
  if (!copy.stop() && !pieces.settle_all(why))
    copy.stop.fail(why);
}

bool copy_link(Copy_shared &copy, Directory *in, const char *name, const char *to_name,
               const struct stat &st, const std::string &path) {
  std::vector<char> target(st.st_size + 1);
  ssize_t n = readlinkat(in->from, name, target.data(), target.size());
  if (n < 0)
    return copy.fail(path, errno);
  if ((size_t)n >= target.size()) {
    copy.stop.fail(path + ": the link changed while it was copied");
    copy.jobs.stop();
    return false;
  }
  target[n] = '\0';
  if (symlinkat(target.data(), in->to, to_name) != 0)
    return copy.fail(path, errno, Act::make);
  return copy.attributes({-1, in->from, name}, {-1, in->to, to_name}, st, 0, path);
}

namespace {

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

// Whether `name` in `in`, a later name of a file, holds what the sum `sum` says.
bool later_name_whole(Copy_shared &copy, Directory *in, const char *name, const std::string &path,
                      const Digest &sum) {
  const int fd = openat(in->from, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  Digest read;
  std::vector<char> buffer;
  const bool ok = fd >= 0 && file_sum(fd, read, buffer);
  const int err = errno;
  if (fd >= 0)
    close(fd);
  if (!ok)
    return copy.fail(path, err);
  return read == sum || copy.differs(path);
}

} // namespace

bool link_later_name(Copy_shared &copy, Directory *in, const char *name, const char *to_name,
                     const std::string &path, const std::string &first_copy,
                     const Digest *first_sum) {
  const Digest *sum = copy.listed(path);
  if (sum && (!first_sum || *first_sum != *sum) && !later_name_whole(copy, in, name, path, *sum))
    return false;
  if (sum)
    ++copy.matched;
  return link_again(first_copy, in->to, to_name) || copy.fail(path, errno, Act::make);
}

bool copy_special(Copy_shared &copy, Directory *in, const char *name, const char *to_name,
                  const struct stat &st, const std::string &path) {
  if (mknodat(in->to, to_name, (st.st_mode & S_IFMT) | 0600, st.st_rdev) != 0)
    return copy.fail(path, errno, Act::make);
  return copy.attributes({-1, in->from, name}, {-1, in->to, to_name}, st,
                         installed_mode(st.st_mode), path);
}
