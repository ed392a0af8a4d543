// The threads' start with a stack of their own size, and the crew of workers.
#include "workers.h"

#include <malloc.h>

namespace {

// What a thread of the installer holds on its stack is small: a few frames of system calls,
// a path or two, a user's entry. The sanitizers' frames are larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t stack_size = 1u << 20;
#else
constexpr size_t stack_size = 256u << 10;
#endif

// What a thread runs, and what it calls when that throws.
struct Start {
  std::function<void()> run;
  std::function<void(int)> failed;
};

void *started(void *data) {
  std::unique_ptr<Start> start(static_cast<Start *>(data));
  try {
    start->run();
  } catch (...) {
    const int err = caught_errno();
    if (start->failed)
      start->failed(err);
  }
  return nullptr;
}

// The allocator gives each thread that meets another in it an arena of its own, 64 MiB of
// address space each: the installer's threads allocate little, and share the one arena, so
// that ten threads fit in a small ulimit -v. Set before the first thread allocates.
void one_arena() {
  static const bool set = mallopt(M_ARENA_MAX, 1) == 1;
  (void)set;
}

} // namespace

int Thread::start(std::function<void()> run, std::function<void(int)> failed, size_t stack) {
  one_arena();
  Start *start;
  try {
    start = new Start{std::move(run), std::move(failed)};
  } catch (const std::bad_alloc &) {
    return ENOMEM;
  }
  pthread_attr_t attributes;
  if (const int err = pthread_attr_init(&attributes)) {
    delete start;
    return err;
  }
  int err = pthread_attr_setstacksize(&attributes, stack ? stack : stack_size);
  sigset_t noted, earlier;
  sigemptyset(&noted);
  for (int number : {SIGINT, SIGTERM, SIGHUP})
    sigaddset(&noted, number);
  pthread_sigmask(SIG_BLOCK, &noted, &earlier);
  if (err == 0)
    err = pthread_create(&id, &attributes, started, start);
  pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
  pthread_attr_destroy(&attributes);
  if (err != 0) {
    delete start;
    return err;
  }
  running = true;
  return 0;
}

void Thread::join() {
  if (running)
    pthread_join(id, nullptr);
  running = false;
}

void Thread::detach() {
  if (running)
    pthread_detach(id);
  running = false;
}

Worker_crew::Worker_crew(unsigned count, const std::function<void()> &work,
                         std::function<void(int)> stop)
    : stop(std::move(stop)) {
  int err = 0;
  for (unsigned i = 0; i < count && err == 0; ++i) {
    std::lock_guard<std::mutex> lock(mutex); // a worker that returns at once counts itself
    try {
      threads.push_back(std::make_unique<Thread>());
      err = threads.back()->start(
          [this, work] {
            work();
            returns(0);
          },
          [this](int failure) { returns(failure); });
    } catch (...) {
      err = caught_errno();
    }
    if (err != 0 && !threads.empty() && !threads.back()->joinable())
      threads.pop_back();
  }
  if (threads.empty())
    failed = err ? err : EAGAIN;
}

void Worker_crew::returns(int err) {
  if (err != 0 && stop)
    stop(err);
  std::lock_guard<std::mutex> lock(mutex);
  if (err != 0 && failed == 0)
    failed = err;
  ++returned;
  changed.notify_all();
}
