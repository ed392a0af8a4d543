// The installation's thread and what it shares with the window's.
#include "installation_thread.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

Shared_watch::Shared_watch(Step first) {
  state.step = first;
  state.begun = Clock::now();
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
    wake[0] = wake[1] = -1;
}

Shared_watch::~Shared_watch() {
  for (int fd : wake)
    if (fd >= 0)
      close(fd);
}

bool Shared_watch::go_on(unsigned long long done, unsigned long long total) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    state.done = done;
    state.total = total;
  }
  wake_window();
  return !cancelled;
}

void Shared_watch::completed() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    state.completed = true;
  }
  begin(Step::removal);
}

void Shared_watch::begin(Step step) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    state.step = step;
    state.done = state.total = 0;
    ++state.begun_steps;
    state.begun = Clock::now();
  }
  wake_window();
}

void Shared_watch::work_ended() {
  over = true;
  wake_window();
}

Shared_watch::Seen Shared_watch::seen() const {
  std::lock_guard<std::mutex> lock(mutex);
  return state;
}

// One byte waits in the pipe at most while the window's thread has not been woken: what was
// told before it is seen at the look that follows.
void Shared_watch::wake_window() {
  if (wake[1] >= 0 && !wake_pending.exchange(true)) {
    const char byte = 0;
    if (write(wake[1], &byte, 1) != 1)
      wake_pending = false; // cannot be, with the pipe empty: the look comes on its own
  }
}

void Shared_watch::woken() {
  char bytes[64];
  while (wake[0] >= 0 && read(wake[0], bytes, sizeof bytes) > 0) {
  }
  wake_pending = false;
}

int Side_thread::start(std::function<void()> work, std::function<void(int)> failed) {
  // Where the address space left (ulimit -v) holds no such stack, a smaller one: the walks
  // of a tree a few hundred directories deep fit in it, as do the descriptors they hold.
  int err = EAGAIN;
  for (const size_t stack : {8u << 20, 2u << 20, 512u << 10})
    if ((err = thread.start(work, failed, stack)) != EAGAIN)
      break;
  return err;
}

void Side_thread::join() {
  thread.join();
}
