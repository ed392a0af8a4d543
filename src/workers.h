// A few worker threads sharing one piece of file-system work, and the jobs they take. The
// thread that starts them (the installation's thread, or the window's for the removal after
// a completed installation) only waits on them a few milliseconds at a time, so that it can
// tell the user how far they have come and stop them.
#pragma once

#include "process_limits.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

// A condition variable whose timed waits follow the monotonic clock through
// pthread_cond_timedwait: std::condition_variable's own need pthread_cond_clockwait, which
// only glibc 2.30 and newer have.
class Condition {
public:
  Condition() {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&condition, &attributes);
    pthread_condattr_destroy(&attributes);
  }
  ~Condition() { pthread_cond_destroy(&condition); }
  Condition(const Condition &) = delete;
  Condition &operator=(const Condition &) = delete;

  void notify_all() { pthread_cond_broadcast(&condition); }
  template <class Done> void wait(std::unique_lock<std::mutex> &lock, const Done &done) {
    while (!done())
      pthread_cond_wait(&condition, lock.mutex()->native_handle());
  }
  // Waits until `done` holds or `most` has passed; what `done` says then.
  template <class Done>
  bool wait_for(std::unique_lock<std::mutex> &lock, std::chrono::milliseconds most,
                const Done &done) {
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    const long long ns = until.tv_nsec + (long long)most.count() * 1000000;
    until.tv_sec += ns / 1000000000;
    until.tv_nsec = ns % 1000000000;
    while (!done())
      if (pthread_cond_timedwait(&condition, lock.mutex()->native_handle(), &until) == ETIMEDOUT)
        return done();
    return true;
  }

private:
  pthread_cond_t condition;
};

// The CPUs this process may run on (taskset counts), at most `most` and at least one.
inline unsigned worker_count(unsigned most) {
  cpu_set_t cpus;
  unsigned n = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  return n < 1 ? 1 : n > most ? most : n;
}

// The jobs of one piece of work, taken newest first (so that a walk of a tree goes deep
// before it goes wide, and holds few directories open at a time). The work is over when no
// job is left, no worker is busy with one (a job may bring more) and no producer is still
// to add any; or when it is stopped.
template <class Job> class Job_pool {
public:
  explicit Job_pool(unsigned producers = 0) : producers(producers) {}

  void push(Job job) {
    std::lock_guard<std::mutex> lock(mutex);
    jobs.push_back(std::move(job));
    changed.notify_all();
  }
  // A producer adds no more jobs.
  void producer_done() {
    std::lock_guard<std::mutex> lock(mutex);
    --producers;
    changed.notify_all();
  }
  // Takes the next job, waiting for one; false once the work is over. A job taken is
  // followed by a call of `finished`.
  bool take(Job &job) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return stopped || !jobs.empty() || over(); });
    if (stopped || jobs.empty())
      return false;
    job = std::move(jobs.back());
    jobs.pop_back();
    ++busy;
    return true;
  }
  void finished() {
    std::lock_guard<std::mutex> lock(mutex);
    --busy;
    changed.notify_all();
  }
  // Ends the work: no job is taken any more.
  void stop() {
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
    changed.notify_all();
  }
  // Waits up to `most` until fewer than `limit` jobs wait (or the work is stopped); true
  // when there is room.
  bool wait_for_room(size_t limit, std::chrono::milliseconds most) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, most, [&] { return stopped || jobs.size() < limit; });
  }

private:
  bool over() const { return jobs.empty() && busy == 0 && producers == 0; }

  std::mutex mutex;
  Condition changed;
  std::vector<Job> jobs;
  unsigned busy = 0, producers;
  bool stopped = false;
};

// A thread with a stack of its own size, large enough for what the installer's threads hold
// (std::thread takes the stack that ulimit -s says, 8 MiB, for each), started with SIGINT,
// SIGTERM and SIGHUP blocked, so that the installation's handling of those signals takes
// place on the thread that started it. Nothing it throws leaves it: `failed` is called on
// it instead with the errno that stands for what was thrown (caught_errno). Joined when
// destroyed, unless detached.
class Thread {
public:
  Thread() = default;
  ~Thread() { join(); }
  Thread(const Thread &) = delete;
  Thread &operator=(const Thread &) = delete;

  // Starts `run` on a stack of `stack` bytes (0: the size the workers take); 0, or the errno
  // why no thread could start (EAGAIN: no memory for its stack, or no more threads allowed).
  int start(std::function<void()> run, std::function<void(int)> failed = nullptr,
            size_t stack = 0);
  bool joinable() const { return running; }
  void join();
  void detach();

private:
  pthread_t id{};
  bool running = false;
};

// Threads running the same work: as many of those asked for as can start, at least one, or
// none with failure() saying why. When one of them fails (it ran out of memory), `stop` is
// called with the errno that stands for it (caught_errno), to end the work of the others,
// which would otherwise wait for it.
class Worker_crew {
public:
  Worker_crew(unsigned count, const std::function<void()> &work,
              std::function<void(int)> stop = nullptr);
  ~Worker_crew() { join(); }
  Worker_crew(const Worker_crew &) = delete;
  Worker_crew &operator=(const Worker_crew &) = delete;

  // How many workers started.
  size_t size() const { return threads.size(); }
  // 0, or the errno of the first failure: no worker could start (EAGAIN), or a worker failed
  // (caught_errno). Once the workers have returned.
  int failure() {
    std::lock_guard<std::mutex> lock(mutex);
    return failed;
  }
  // Waits up to `most` for every worker to return; true when they all have.
  bool wait(std::chrono::milliseconds most) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, most, [&] { return returned == threads.size(); });
  }
  void join() {
    for (std::unique_ptr<Thread> &t : threads)
      t->join();
  }

private:
  void returns(int err);

  std::vector<std::unique_ptr<Thread>> threads;
  const std::function<void(int)> stop;
  std::mutex mutex;
  Condition changed;
  size_t returned = 0;
  int failed = 0;
};
