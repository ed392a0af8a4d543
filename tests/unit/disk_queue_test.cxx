// The copy's disk queue: a worker's pieces count by themselves as they reach the disk; the
// flusher takes the small files to the disk and ends with all of them there, or says which
// copy's flush failed.
#include "disk_queue.h"

#include "fixture.h"

#include <chrono>
#include <fcntl.h>
#include <thread>

class DiskQueue : public Temp_tree {};

// Pieces beyond the end of a small file are on the disk at once: the write-back's own thread
// counts them without being asked, whole, or in parts that add up to what counts of them (a
// file's holes left out); a piece that cannot be started says why.
TEST_F(DiskQueue, PiecesCountByThemselvesAsTheyReachTheDisk) {
  file("large", std::string(4096, 'x'));
  const int fd = open((root + "/large").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::atomic<unsigned long long> on_disk{0};
  std::string reason;
  {
    Stop stop;
    Write_back pieces(on_disk, stop, 64);
    const off_t piece = 100 << 20;
    ASSERT_TRUE(pieces.start(fd, 0, piece, "large", reason)) << reason;
    ASSERT_TRUE(pieces.start(fd, piece, piece, "large", reason)) << reason;
    for (int look = 0; look < 10000 && on_disk < 2ull * piece; ++look)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(on_disk, 2ull * piece); // counted, settle_all not asked
    ASSERT_TRUE(pieces.start(fd, 0, 3 << 20, "large", reason, 1000)) << reason;
    ASSERT_TRUE(pieces.settle_all(reason)) << reason;
    EXPECT_EQ(on_disk, 2ull * piece + 1000); // three parts of a mebibyte, 1000 in all
    EXPECT_FALSE(pieces.start(-1, 0, 1, "gone", reason));
    EXPECT_EQ(reason, "gone: " + std::string(std::strerror(EBADF)));
  }
  close(fd);
}

TEST_F(DiskQueue, TheFlusherEndsWithEverySmallFileOnTheDiskOrSaysWhoseFlushFailed) {
  struct Case {
    const char *what, *directory;
    std::string failure;
  } cases[] = {
      {"a directory on the disk", "", ""},
      {"a directory that could not be opened", "/missing",
       "the copy: " + std::string(std::strerror(ENOENT))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Thread thread;
    int err = -1;
    const std::shared_ptr<Flusher> flusher =
        Flusher::start(root + c.directory, "the copy", thread, err);
    ASSERT_EQ(err, 0);
    Stop stop;
    for (int f = 0; f < 3; ++f) {
      // Far below what it lets wait for the disk; false once a failure is seen.
      const bool written = flusher->written(1000, stop);
      if (c.failure.empty()) {
        EXPECT_TRUE(written);
      }
    }
    flusher->finish();
    thread.join();
    EXPECT_EQ(flusher->failure_seen(), c.failure);
    if (c.failure.empty()) {
      EXPECT_TRUE(flusher->all_on_disk());
      EXPECT_EQ(flusher->on_disk(), 3000u);
    }
  }
}
