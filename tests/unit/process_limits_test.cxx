// What the limits the process is given allow its work: the workers that fit in the
// descriptors and the address space left, what is left now under a limit set, and the work
// of a process that may start no thread at all.
#include "process_limits.h"

#include "copy.h"
#include "failure_words.h"
#include "fixture.h"
#include "removal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

class NoThreads : public Temp_tree {};

// A process that may start no more threads (a user at the end of ulimit -u, as nobody here,
// since the limit does not hold root): the copy fails before it makes anything, saying that
// its threads could not start; the removal of an old home leaves it whole and says why and
// where it is. In a child of its own, which the limit does not outlive.
TEST_F(NoThreads, TheCopyFailsAndTheRemovalLeavesTheTreeNamingWhy) {
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  dir("from");
  dir("from/d");
  file("from/d/f", "data");
  dir("old");
  file("old/f", "old data");
  for (const char *path : {"", "/from", "/from/d", "/from/d/f", "/old", "/old/f"})
    ASSERT_EQ(chown((root + path).c_str(), 65534, 65534), 0);
  const Made_entry old = looked_at("old");
  const std::string copying =
      "The installer could not start its copying threads: the system allows no more.";
  const std::string removing =
      "The installer could not start its removing threads: the system allows no more.";
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    const struct rlimit none = {0, 0};
    if (setgid(65534) != 0 || setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &none) != 0)
      _exit(2);
    int wrong = 0;
    Copy_progress progress;
    std::string error;
    if (copy_tree(root + "/from", root + "/to", progress, error) ||
        access((root + "/to").c_str(), F_OK) == 0)
      wrong |= 4;
    failure_facts(progress.failure, root);
    if (progress.failure.err != EAGAIN || failure_sentence(progress.failure).rfind(copying, 0) != 0)
      wrong |= 8;
    Background_removal removal({old}, nullptr, false);
    removal.start();
    if (!removal.wait_for(std::chrono::milliseconds(10000)) ||
        removal.left_alert().find(removing) == std::string::npos ||
        removal.left_alert().find(root + "/old") == std::string::npos ||
        removal.left_over().find(root + "/old") == std::string::npos)
      wrong |= 16;
    if (access((root + "/old/f").c_str(), F_OK) != 0)
      wrong |= 32;
    _exit(wrong);
  }
  int status;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const int wrong = WEXITSTATUS(status);
  EXPECT_NE(wrong, 2) << "the child could not become nobody, held to no threads";
  EXPECT_EQ(wrong & 4, 0) << "the copy did not fail, or made something";
  EXPECT_EQ(wrong & 8, 0) << "the copy's failure does not say that its threads could not start";
  EXPECT_EQ(wrong & 16, 0) << "the removal does not say why, and where the old home is";
  EXPECT_EQ(wrong & 32, 0) << "the removal took something of the old home";
}
