// The installation's own thread and what it shares with the window's: the work runs beside
// the caller with the installation's signals blocked, so that they are taken by the window's
// thread; the caller sees the steps it is told and the amounts, is woken through the pipe
// when there is something to see, and its Cancel is the answer the work gets from then on.
#include "installation_thread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <new>
#include <pthread.h>
#include <thread>

namespace {

// Whether the watch's pipe wakes the window's thread now.
bool wakes(const Shared_watch &watch) {
  struct pollfd look = {watch.wake_fd(), POLLIN, 0};
  return poll(&look, 1, 0) == 1;
}

} // namespace

TEST(SideThread, RunsTheWorkWithTheInstallationsSignalsBlocked) {
  sigset_t seen;
  sigemptyset(&seen);
  {
    Side_thread thread;
    ASSERT_EQ(thread.start([&] { pthread_sigmask(SIG_BLOCK, nullptr, &seen); }, nullptr), 0);
  } // its end waited for
  for (int number : {SIGINT, SIGTERM, SIGHUP})
    EXPECT_TRUE(sigismember(&seen, number)) << strsignal(number);
  sigset_t own; // the caller's own mask is as it was
  pthread_sigmask(SIG_BLOCK, nullptr, &own);
  EXPECT_FALSE(sigismember(&own, SIGINT));
}

// What the work throws (memory that could not be had) ends it on its thread, told to the
// handler given, never to std::terminate.
TEST(SideThread, WhatTheWorkThrowsIsCarriedOut) {
  int told = 0;
  bool after = false;
  {
    Side_thread thread;
    ASSERT_EQ(thread.start(
                  [&] {
                    throw std::bad_alloc();
                    after = true;
                  },
                  [&](int err) { told = err; }),
              0);
  }
  EXPECT_EQ(told, ENOMEM);
  EXPECT_FALSE(after);
}

TEST(SharedWatch, TellsTheStepsAndAmountsWakesTheWindowAndAnswersCancelFromThenOn) {
  Shared_watch watch(Step::copy);
  ASSERT_GE(watch.wake_fd(), 0);
  EXPECT_FALSE(wakes(watch));
  std::atomic<int> answered{0};
  std::atomic<bool> cancel_seen{false};
  Side_thread thread;
  ASSERT_EQ(thread.start(
                [&] {
                  watch.check_begins();
                  watch.go_on(5, 10);
                  ++answered;
                  while (watch.go_on(7, 10))
                    std::this_thread::yield();
                  cancel_seen = true;
                  watch.work_ended();
                },
                nullptr),
            0);
  while (answered == 0)
    std::this_thread::yield();
  EXPECT_TRUE(wakes(watch));
  const Shared_watch::Seen checking = watch.seen();
  EXPECT_EQ(checking.step, Step::check);
  EXPECT_EQ(checking.begun_steps, 1u);
  EXPECT_FALSE(watch.cancel_pressed());
  watch.cancel();
  thread.join();
  EXPECT_TRUE(cancel_seen);
  EXPECT_TRUE(watch.ended());
  const Shared_watch::Seen last = watch.seen();
  EXPECT_EQ(last.done, 7u);
  EXPECT_EQ(last.total, 10u);
  // Woken, the window's thread is woken again by what is told next, and only then.
  watch.woken();
  EXPECT_FALSE(wakes(watch));
  watch.check_ends();
  EXPECT_TRUE(wakes(watch));
  watch.woken();
  watch.completed();
  EXPECT_TRUE(wakes(watch));
  const Shared_watch::Seen removing = watch.seen();
  EXPECT_EQ(removing.step, Step::removal);
  EXPECT_TRUE(removing.completed);
  EXPECT_EQ(removing.begun_steps, 3u);
  EXPECT_EQ(removing.done, 0u);
}
