// What the limits the process is given allow its work: the workers that fit in the
// descriptors and the address space left, and what is left now under a limit set.
#include "process_limits.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr unsigned long long all = ~0ull, MiB = 1ull << 20;

} // namespace

TEST(ProcessLimits, AsManyWorkersAsTheLimitsAllowDownToOne) {
  struct Case {
    const char *what;
    unsigned most;
    Needs room, shared, each;
    unsigned workers;
  } cases[] = {
      {"no limit", 4, {all, all}, {15, 16 * MiB}, {5, 3 * MiB}, 4},
      {"descriptors for two", 4, {27, all}, {15, 16 * MiB}, {5, 3 * MiB}, 2},
      {"descriptors for one, just", 4, {20, all}, {15, 16 * MiB}, {5, 3 * MiB}, 1},
      {"descriptors for none: one is tried", 4, {8, all}, {15, 16 * MiB}, {5, 3 * MiB}, 1},
      {"no descriptor left at all", 4, {0, all}, {15, 16 * MiB}, {5, 3 * MiB}, 1},
      {"memory for three", 8, {all, 26 * MiB}, {15, 16 * MiB}, {5, 3 * MiB}, 3},
      {"memory for none", 8, {all, 10 * MiB}, {15, 16 * MiB}, {5, 3 * MiB}, 1},
      {"the scarcer of the two", 8, {40, 40 * MiB}, {10, 16 * MiB}, {5, 3 * MiB}, 6},
      {"more room than the work takes", 2, {1000, 1000 * MiB}, {10, 16 * MiB}, {5, 3 * MiB}, 2},
      {"a work that needs nothing more of one", 4, {12, all}, {10, 0}, {0, MiB}, 4},
  };
  for (const Case &c : cases)
    EXPECT_EQ(workers_within(c.most, c.room, c.shared, c.each), c.workers) << c.what;
}

// The descriptors left are those below the limit not open now, and a descriptor opened
// takes one of them; without a limit, all are left.
TEST(ProcessLimits, TheRoomLeftFollowsTheLimitAndWhatIsOpen) {
  struct rlimit was;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
  const Needs before = room_left();
  struct rlimit low = was;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const Needs limited = room_left();
  const int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const Needs less = room_left();
  close(fd);
  setrlimit(RLIMIT_NOFILE, &was);
  EXPECT_EQ(limit_of(RLIMIT_NOFILE), was.rlim_cur == RLIM_INFINITY ? 0 : was.rlim_cur);
  EXPECT_LT(limited.descriptors, 256u);
  EXPECT_GT(limited.descriptors, 200u); // a test holds few
  EXPECT_EQ(less.descriptors, limited.descriptors - 1);
  EXPECT_GE(before.descriptors, limited.descriptors);
}

TEST(ProcessLimits, TheFirstShortageIsKeptWithItsWork) {
  clear_shortage();
  EXPECT_EQ(shortage_noted(), 0);
  note_shortage(EAGAIN, "copying");
  note_shortage(EMFILE, "removing");
  EXPECT_EQ(shortage_noted(), EAGAIN);
  EXPECT_EQ(shortage_work(), "copying");
  clear_shortage();
  EXPECT_EQ(shortage_noted(), 0);
  EXPECT_EQ(shortage_work(), "");
  EXPECT_TRUE(is_shortage(ENFILE));
  EXPECT_FALSE(is_shortage(ENOSPC));
}
