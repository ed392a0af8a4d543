// The worker threads and their pool of jobs: every job taken once, newest first; the work
// ends only when no job can come any more, or when it is stopped; the workers are born with
// the installation's signals blocked; as many as the CPUs this process may run on.
#include "workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <new>
#include <system_error>

using std::chrono::milliseconds;

// A job is a depth: each job above 0 brings two jobs one lower, as a directory brings its
// subdirectories, so the pool is empty at moments while workers are still busy.
TEST(JobPool, EveryJobIsTakenOnceAndTheWorkEndsOnlyWhenNoMoreCanCome) {
  struct Case {
    const char *what;
    unsigned workers;
    int depth;
    bool producer; // the first job comes from a producer, once the workers wait
  } cases[] = {
      {"one worker", 1, 6, false},
      {"jobs that bring more, on many workers", 8, 10, false},
      {"a producer still to add jobs keeps the workers waiting", 4, 8, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Job_pool<int> jobs(c.producer ? 1 : 0);
    if (!c.producer)
      jobs.push(c.depth);
    const unsigned all = (2u << c.depth) - 1;
    std::atomic<unsigned> taken{0}, ended_early{0};
    Worker_crew crew(c.workers, [&] {
      int depth;
      while (jobs.take(depth)) {
        ++taken;
        if (depth > 0) {
          jobs.push(depth - 1);
          jobs.push(depth - 1);
        }
        jobs.finished();
      }
      if (taken != all) // a worker that ends must find all done: one busy may bring more
        ++ended_early;
    });
    if (c.producer) {
      // The workers find nothing to take for a while; they must wait, not end.
      EXPECT_FALSE(crew.wait(milliseconds(50)));
      jobs.push(c.depth);
      jobs.producer_done();
    }
    EXPECT_TRUE(crew.wait(milliseconds(10000)));
    crew.join();
    EXPECT_EQ(taken, all);
    EXPECT_EQ(ended_early, 0u);
  }
}

TEST(JobPool, TakesTheNewestJobFirst) {
  Job_pool<int> jobs;
  for (int job : {1, 2, 3})
    jobs.push(job);
  std::vector<int> order;
  int job;
  while (jobs.take(job)) {
    order.push_back(job);
    if (job == 3)
      jobs.push(4); // brought by 3: taken next, before 2
    jobs.finished();
  }
  EXPECT_EQ(order, (std::vector<int>{3, 4, 2, 1}));
}

TEST(JobPool, AStopEndsTheWorkersWaitingAndLeavesTheJobsUntaken) {
  Job_pool<int> jobs(1); // a producer that never says it is done
  std::atomic<unsigned> taken{0};
  Worker_crew crew(4, [&] {
    int job;
    while (jobs.take(job)) {
      ++taken;
      jobs.finished();
    }
  });
  EXPECT_FALSE(crew.wait(milliseconds(20)));
  jobs.stop();
  EXPECT_TRUE(crew.wait(milliseconds(10000)));
  jobs.push(1);
  int job;
  EXPECT_FALSE(jobs.take(job));
  EXPECT_EQ(taken, 0u);
}

TEST(JobPool, WaitsForRoomAsLongAsItIsGivenUnlessStopped) {
  Job_pool<int> jobs(1);
  jobs.push(1);
  jobs.push(2);
  EXPECT_FALSE(jobs.wait_for_room(2, milliseconds(20)));
  EXPECT_TRUE(jobs.wait_for_room(3, milliseconds(0)));
  int job;
  ASSERT_TRUE(jobs.take(job));
  EXPECT_TRUE(jobs.wait_for_room(2, milliseconds(0)));
  jobs.push(3);
  jobs.stop();
  EXPECT_TRUE(jobs.wait_for_room(2, milliseconds(10000)));
}

// The installation handles SIGINT, SIGTERM and SIGHUP on the thread that started the
// workers: a worker that took one would leave it unhandled there.
TEST(WorkerCrew, WorkersAreBornWithTheSignalsBlockedAndTheCallerKeepsItsOwn) {
  sigset_t before, after;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  std::atomic<unsigned> blocked{0};
  {
    Worker_crew crew(3, [&] {
      sigset_t mine;
      pthread_sigmask(SIG_SETMASK, nullptr, &mine);
      if (sigismember(&mine, SIGINT) && sigismember(&mine, SIGTERM) && sigismember(&mine, SIGHUP))
        ++blocked;
    });
  }
  EXPECT_EQ(blocked, 3u);
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (int number : {SIGINT, SIGTERM, SIGHUP})
    EXPECT_EQ(sigismember(&after, number), sigismember(&before, number)) << number;
}

// A run pinned to CPUs (taskset) has that many workers, never more than asked for.
TEST(WorkerCount, IsTheCpusThisProcessMayRunOnAtMostTheMost) {
  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const unsigned cpus = CPU_COUNT(&all);
  EXPECT_EQ(worker_count(1000), cpus);
  EXPECT_EQ(worker_count(1), 1u);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(worker_count(8), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

// A worker that throws (memory that could not be had) ends alone: the others are stopped
// through the crew's stop, which is told why, and the crew's failure says it; nothing
// reaches std::terminate.
TEST(WorkerCrew, AWorkersExceptionIsCarriedOutAsAFailure) {
  struct Case {
    const char *what;
    std::function<void()> throws;
    int err;
  } cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, ENOMEM},
      {"a thread that could not start",
       [] { throw std::system_error(EAGAIN, std::generic_category()); }, EAGAIN},
      {"anything else", [] { throw 42; }, ENOTRECOVERABLE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Job_pool<int> jobs(1); // a producer that never says it is done: only a stop ends them
    std::atomic<int> first{1}, stopped_for{0};
    Worker_crew crew(
        4,
        [&] {
          if (first.exchange(0))
            c.throws();
          int job;
          while (jobs.take(job))
            jobs.finished();
        },
        [&](int err) {
          stopped_for = err;
          jobs.stop();
        });
    EXPECT_EQ(crew.size(), 4u);
    EXPECT_TRUE(crew.wait(milliseconds(10000)));
    crew.join();
    EXPECT_EQ(crew.failure(), c.err);
    EXPECT_EQ(stopped_for, c.err);
  }
}

// The threads have a stack of their own size, far below the 8 MiB of ulimit -s, and room
// in it for what the installer's threads hold.
TEST(WorkerCrew, ThreadsHaveASmallStackThatHoldsWhatTheyNeed) {
  std::atomic<size_t> size{0};
  std::atomic<bool> deep{false};
  {
    Worker_crew crew(2, [&] {
      pthread_attr_t attributes;
      size_t bytes = 0;
      if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &bytes);
        pthread_attr_destroy(&attributes);
      }
      size = bytes;
      volatile char held[64 << 10]; // a user's entry, paths and a few frames
      held[0] = held[sizeof held - 1] = 1;
      deep = held[0] == 1;
    });
  }
  EXPECT_GE(size.load(), 64u << 10);
  EXPECT_LE(size.load(), 2u << 20);
  EXPECT_TRUE(deep);
}
