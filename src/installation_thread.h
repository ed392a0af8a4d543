// The installation's own thread: what may wait on a disk (the look at the package and the
// home when Install is pressed, the installation itself) runs on a thread beside the
// window's, which only runs the toolkit, so that the window is drawn and Cancel taken
// whatever the disk does. The two share only what is here: how far a long step has come,
// told by the installation's thread, and the user's Cancel, asked by it.
#pragma once

#include "copy_watch.h"
#include "progress.h"
#include "workers.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

// The steps of an installation as the thread that runs it tells them (through Copy_watch),
// for the window's thread to show; Cancel, pressed on the window's thread, is the answer of
// go_on from then on. What the work tells wakes the window's thread through a pipe, so that
// it looks at once, however the process is stopped and continued meanwhile.
class Shared_watch : public Copy_watch {
public:
  using Clock = std::chrono::steady_clock;
  // What the window's thread shows: the step, and how many steps began before it (a new
  // step, a new dialog), when it began, its amount done of its total, and whether the new
  // installation is complete.
  struct Seen {
    Step step;
    unsigned begun_steps = 0;
    Clock::time_point begun;
    unsigned long long done = 0, total = 0;
    bool completed = false;
  };

  // The first step, begun now.
  explicit Shared_watch(Step first);
  ~Shared_watch();
  Shared_watch(const Shared_watch &) = delete;
  Shared_watch &operator=(const Shared_watch &) = delete;

  bool go_on(unsigned long long done, unsigned long long total) override;
  void completed() override;
  void check_begins() override { begin(Step::check); }
  void check_ends() override { begin(Step::copy); }
  void leaving_begins() override { begin(Step::leaving); }

  // The user's Cancel: go_on answers no from now on.
  void cancel() { cancelled = true; }
  bool cancel_pressed() const { return cancelled; }
  // The work has ended (its thread is about to).
  void work_ended();
  bool ended() const { return over; }
  // What the work has told so far, for the window's thread.
  Seen seen() const;
  // The end of the pipe that is readable once the work has told something since the window's
  // thread was last woken; -1 when no pipe could be made (the window's thread then looks
  // on its own, every few hundredths of a second).
  int wake_fd() const { return wake[0]; }
  // The window's thread is woken, and will look.
  void woken();

private:
  void begin(Step step);
  void wake_window();

  mutable std::mutex mutex;
  Seen state;
  std::atomic<bool> cancelled{false}, over{false};
  int wake[2] = {-1, -1};
  std::atomic<bool> wake_pending{false};
};

// Runs a piece of work on a thread of its own, with SIGINT, SIGTERM and SIGHUP blocked in it
// (and in the threads it starts), so that their handlers run on the window's thread and
// never cut short a call that waits on a disk. Its stack is as large as the window's
// thread's would be (ulimit -s, 8 MiB), as the walks of a tree go down it a frame or two a
// directory, or smaller where the address space left allows no more. Destroying it waits
// for the work's end.
class Side_thread {
public:
  Side_thread() = default;
  ~Side_thread() { join(); }
  Side_thread(const Side_thread &) = delete;
  Side_thread &operator=(const Side_thread &) = delete;

  // Starts `work`; 0, or the errno why no thread could be started. What `work` throws
  // (memory that could not be had) ends it: `failed` is then called on its thread with the
  // errno that stands for it.
  int start(std::function<void()> work, std::function<void(int)> failed);
  // Waits for the work's end; all it did is then seen by the caller.
  void join();

private:
  Thread thread;
};
