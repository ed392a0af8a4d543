// Copying a payload directory, entry by entry through directory descriptors (so that no
// path length limit applies inside the tree), with the disk's queue kept full:
// - the calling thread walks the tree, makes its directories, links, fifos, devices and
//   sockets, links again the later names of a file met before (the table of hard links,
//   hard_links.h), and hands the files, a directory's worth of small ones at a time, to a few
//   worker threads (the jobs and what they share with the walk: copy_jobs.h);
// - the workers copy them faithfully (file_copy.h); a large file's pieces have their
//   write-back started at once and awaited a little later, at most a set number of bytes
//   ahead;
// - small files are written and left to a flusher thread, which sends all that waits to the
//   disk in one syncfs, a batch at a time, while the workers write the next batch;
// - bytes count as done once they are on the disk, as they reach it, a piece of a large file
//   or a small file that is not tiny at a time (disk_queue.h); the calling thread alone asks
//   whether to go on, every few milliseconds, and stops the others when told to.
#include "copy.h"

#include "copy_jobs.h"
#include "file_system.h"
#include "hard_links.h"
#include "process_limits.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;

// How often the calling thread asks whether to go on.
constexpr milliseconds look(5);

// The workers: as many as the CPUs this process may run on, up to this many, and as the
// limits allow.
constexpr unsigned most_workers = 4;

// What the copy needs of the limits besides what the process holds already: the walk's
// directories open (two descriptors each, some levels deep, and one more while one is
// listed), the flusher's and a file with holes looked at; the flusher's thread and what the
// walk allocates. And for each worker: its file's two descriptors, one piece on its way to
// the disk, the directory of the job it holds (two descriptors); its thread and its
// write-back's, and its buffer.
constexpr Needs walk_needs{2 * 4 + 3, 16ull << 20};
constexpr Needs worker_needs{2 + 1 + 2, 3ull << 20};
// What descriptors are left beyond those is shared out: half of it to the workers' pieces on
// their way to the disk (a descriptor each), up to the disk queue's own most, half to the
// directories whose files wait for the workers (two each), up to as many as the jobs that
// may wait and those the workers hold.
constexpr unsigned long long most_pieces = 64;
// Fewer descriptors than the top and one directory below it (with the one listed) and a
// worker's file take are too few to begin: the copy fails before it makes anything, and
// what it would have taken is left to put the installation back.
constexpr unsigned long long least_descriptors = 2 + 2 + 1 + 2;

// A directory's small files go to one worker in jobs of at most this many files or bytes.
constexpr size_t job_files = 256;
constexpr unsigned long long job_bytes = 16ull << 20;

// The walk of the tree on the calling thread, which hands out the jobs and asks whether to go
// on.
class Copy_walk {
public:
  Copy_walk(const std::string &from, const std::string &to, Copy_progress &progress,
            std::string &error)
      : from(from), to(to), error(error), base(progress.done), copy(to, progress),
        top{nullptr, AT_FDCWD, AT_FDCWD, {}, ""} {}

  bool run() {
    const Needs room = room_left();
    const unsigned count =
        workers_within(worker_count(most_workers), room, walk_needs, worker_needs);
    const unsigned long long spare =
        room.descriptors -
        std::min(room.descriptors, walk_needs.descriptors + count * worker_needs.descriptors);
    const size_t pieces = 1 + std::min(most_pieces - 1, spare / 2 / count);
    Worker_crew crew(
        count, [this, pieces] { copy_files(copy, pieces); },
        [this](int err) { copy.short_of(err); });
    workers = &crew;
    room_for_jobs = 2 * std::max<size_t>(1, crew.size());
    waiting_directories = std::min<unsigned long long>(
        room_for_jobs + crew.size(), std::max<size_t>(1, crew.size()) + spare / 4);
    if (room.descriptors < least_descriptors) // nothing made that could not be taken away
      copy.short_of(EMFILE);
    else if (crew.failure())
      copy.cannot_start(crew.failure());
    else if (copy.flusher_failure)
      copy.cannot_start(copy.flusher_failure);
    copy.progress.halt = [this] { halt(); };
    const size_t slash = from.find_last_of('/'); // the top is planned in what holds it
    try {
      planned_in(&top, slash == std::string::npos ? "" : from.substr(0, slash));
      if (!copy.stop())
        entry(&top, from.c_str(), to.c_str(), from, nullptr, true);
    } catch (...) { // out of memory: the workers stop too
      copy.short_of(caught_errno());
    }
    copy.jobs.producer_done();
    while (!crew.wait(look))
      go_on();
    crew.join();
    if (crew.size() && crew.failure()) // a worker ran out of memory
      copy.short_of(crew.failure());
    copy.flusher->finish();
    while (!copy.stop() && !copy.flusher->all_on_disk()) {
      if (const std::string why = copy.flusher->failure_seen(); !why.empty())
        copy.stop.fail(why);
      else if (go_on_now_and_then())
        std::this_thread::sleep_for(milliseconds(1));
    }
    if (const std::string why = copy.flusher->failure_seen(); !why.empty())
      copy.stop.fail(why);
    if (!copy.stop())
      go_on(); // all of it on the disk: the share shown is whole
    copy.progress.halt = nullptr;
    return copy.report(error);
  }

private:
  // The copy stopped where it stands from inside go_on, never to be returned to: the workers
  // stop and are waited for, the flusher is told to end after the batch it may be in (a
  // syncfs changes nothing), and the directories the walk holds open are closed, so that
  // what was copied can be removed at once.
  void halt() {
    copy.progress.halt = nullptr;
    copy.progress.stopped = true;
    copy.stop.fail("stopped");
    copy.jobs.stop();
    workers->join();
    if (copy.flusher->stop())
      copy.flushing.join();
    copy.close_all();
  }

  // Tells the progress how far the copy has come and asks whether to go on; stops the
  // workers when not. On the calling thread only.
  bool go_on() {
    if (const std::string why = copy.flusher->failure_seen(); !why.empty()) {
      copy.stop.fail(why);
      copy.jobs.stop();
    }
    if (copy.stop())
      return false;
    last_look = std::chrono::steady_clock::now();
    copy.progress.done = base + copy.pieces_on_disk.load() + copy.flusher->on_disk();
    if (copy.progress.go_on())
      return true;
    copy.progress.stopped = true;
    copy.stop.fail("stopped");
    copy.jobs.stop();
    return false;
  }
  // Asks whether to go on when it was last asked a while ago.
  bool go_on_now_and_then() {
    return std::chrono::steady_clock::now() - last_look < look ? !copy.stop() : go_on();
  }

  // The entries the plan found in the directory `d` of the source, at `path`, when it found
  // any.
  void planned_in(Directory *d, const std::string &path) {
    d->planned = copy.progress.entries ? copy.progress.entries->find(path) : nullptr;
    if (d->planned)
      d->met.assign(d->planned->size(), false);
  }

  // Whether `name` in `in`, found as `st`, is the entry the plan found there; noted as met.
  bool as_planned(Directory *in, const char *name, const std::string &path, const struct stat &st) {
    if (!in->planned)
      return true;
    const char *last = std::strrchr(name, '/'); // the top is named by its path
    const Package_entries::Entry *was = in->planned->find(last ? last + 1 : name);
    if (!was)
      return copy.changed(path, "is new");
    if (!copy.progress.entries->same(*was, st))
      return copy.changed(path, "was replaced");
    in->met[in->planned->index(*was)] = true;
    return true;
  }

  // Whether every entry the plan found in `d` was met by the walk through it.
  bool none_gone(Directory *d, const std::string &path) {
    for (size_t i = 0; d->planned && i < d->met.size(); ++i)
      if (!d->met[i])
        return copy.changed(path + "/" + d->planned->name((*d->planned)[i]), "is gone");
    return true;
  }

  // Hands `job` to the workers, asking whether to go on while they have enough to do.
  bool hand_on(Job &job) {
    if (job.files.empty())
      return true;
    ++job.in->pending;
    while (!copy.jobs.wait_for_room(room_for_jobs, look))
      if (!go_on())
        break;
    copy.jobs.push(std::move(job));
    job = Job();
    return go_on_now_and_then();
  }

  // Copies `name` in the directory `in` to `to_name` in its copy; `path` names it in
  // messages. Files go to the workers in `job`. The top is followed when it is a link.
  bool entry(Directory *in, const char *name, const char *to_name, const std::string &path,
             Job *job = nullptr, bool follow = false) {
    struct stat st;
    if (fstatat(in->from, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT && in->planned ? copy.changed(path, "is gone") : copy.fail(path, errno);
    if (!as_planned(in, name, path, st))
      return false;
    if (S_ISDIR(st.st_mode))
      return directory(in, name, to_name, st, path, follow);
    // A later name of an entry copied before is linked to its copy.
    const bool more_names = Hard_links::may_have_more_names(st);
    if (more_names)
      if (const std::string *first = copied_names.first_name(st))
        return link_later_name(copy, in, name, to_name, path, to + first->substr(from.size()),
                               copy.listed(*first));
    bool ok;
    if (S_ISREG(st.st_mode))
      ok = regular(in, name, to_name, path, st, job, more_names);
    else if (S_ISLNK(st.st_mode)) {
      ok = copy_link(copy, in, name, to_name, st, path);
      if (ok && copy.listed(path))
        copy.progress.links_listed.push_back(path);
    } else
      ok = copy_special(copy, in, name, to_name, st, path);
    if (ok && more_names)
      copied_names.remember(st, path);
    return ok;
  }

  // A file for the workers, in `job` when it is small. One with more names is made empty
  // now, so that they can be linked to it as they come.
  bool regular(Directory *in, const char *name, const char *to_name, const std::string &path,
               const struct stat &st, Job *job, bool more_names) {
    if (more_names) {
      const int made = openat(in->to, to_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (made < 0 || close(made) != 0)
        return copy.fail(path, errno, Act::make);
    }
    unsigned long long bytes = st.st_size;
    if (may_have_holes(st)) {
      const int fd = openat(in->from, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0)
        return copy.fail(path, errno);
      bytes = data_bytes(fd, st);
      close(fd);
    }
    Job own;
    Job &j = job && bytes < (unsigned long long)small_file ? *job : own;
    j.in = in;
    j.files.push_back({name, to_name, path, st, bytes, more_names});
    j.bytes += bytes;
    return &j == &own || j.files.size() >= job_files || j.bytes >= job_bytes ? hand_on(j)
                                                                             : !copy.stop();
  }

  // A directory made and walked through: its entries copied, its files handed on; its copy
  // gets its attributes once all it holds is done (Copy_shared::done_with).
  bool directory(Directory *in, const char *name, const char *to_name, const struct stat &st,
                 const std::string &path, bool follow) {
    // Few descriptors: the directories whose files the workers still copy go first.
    while (!copy.held_at_most(depth + waiting_directories - 1, look))
      if (!go_on())
        return false;
    ++depth;
    const bool ok = walk_through(in, name, to_name, st, path, follow);
    --depth;
    return ok;
  }

  bool walk_through(Directory *in, const char *name, const char *to_name, const struct stat &st,
                    const std::string &path, bool follow) {
    const int from =
        openat(in->from, name, O_RDONLY | O_DIRECTORY | (follow ? 0 : O_NOFOLLOW) | O_CLOEXEC);
    if (from < 0)
      return copy.fail(path, errno);
    // Listed whole first, so that the walk holds no listing open on its way down: two
    // descriptors for each directory, the source's and the copy's.
    std::vector<Listed> items;
    std::string unread;
    if (!list_directory(from, path, items, unread)) {
      const int err = errno;
      close(from);
      return copy.fail(path, err);
    }
    Directory *d = new Directory{in, from, -1, st, path};
    planned_in(d, path);
    copy.hold(d);
    bool ok = mkdirat(in->to, to_name, 0700) == 0 || copy.fail(path, errno, Act::make);
    if (ok && in == &top && copy.progress.top_made)
      copy.progress.top_made();
    if (ok) {
      ++in->pending;
      d->to = openat(in->to, to_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ok = d->to >= 0 || copy.fail(path, errno);
    }
    Job job;
    for (size_t i = 0; ok && i < items.size(); ++i) {
      const char *n = items[i].name.c_str();
      ok = entry(d, n, n, path + "/" + n, &job);
    }
    ok = ok && none_gone(d, path) && hand_on(job);
    if (d->to >= 0)
      copy.done_with(d);
    return ok && go_on_now_and_then();
  }

  const std::string from, to;
  std::string &error;
  const unsigned long long base; // what earlier copies of the installation did
  Copy_shared copy;
  Worker_crew *workers = nullptr; // while run() runs
  size_t room_for_jobs = 2;       // the jobs that may wait for the workers
  // The directories that may be held open while only the workers need them, beside those of
  // the walk's way down from the top (`depth` of them).
  size_t waiting_directories = 1, depth = 0;
  std::chrono::steady_clock::time_point last_look;
  Directory top; // where the copy's top lies: the working directories, never closed
  // The entries of more than one name copied so far, at their first names; the walk's alone.
  Hard_links copied_names;
};

} // namespace

std::string described(const Attribute_lost &lost) {
  return lost.attribute + " could not be kept on the copy of " + lost.path + ": " + lost.reason +
         (lost.more ? " (nor on " + std::to_string(lost.more) + " more)" : "");
}

bool copy_tree(const std::string &from, const std::string &to, Copy_progress &progress,
               std::string &error) {
  Copy_walk walk(from, to, progress, error);
  return walk.run();
}
