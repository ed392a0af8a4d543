// The copy's disk queue: a worker's large pieces run at most their way ahead of the disk and
// count once they reached it; the flusher takes the small files to the disk and ends with
// all of them there, or says which copy's flush failed.
#include "disk_queue.h"

#include "fixture.h"

#include <fcntl.h>

class DiskQueue : public Temp_tree {};

// Pieces beyond the end of a small file cost nothing to write back, so the limit of the way
// ahead (128 MiB) is reached at once.
TEST_F(DiskQueue, LargePiecesRunAtMostTheirWayAheadAndCountOnceOnTheDisk) {
  file("large", std::string(4096, 'x'));
  const int fd = open((root + "/large").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::atomic<unsigned long long> on_disk{0};
  std::string reason;
  {
    Write_back pieces(on_disk);
    const off_t piece = 100 << 20;
    ASSERT_TRUE(pieces.start(fd, 0, piece, "large", reason)) << reason;
    EXPECT_EQ(on_disk, 0u); // on its way, not known to be there
    ASSERT_TRUE(pieces.start(fd, piece, piece, "large", reason)) << reason;
    EXPECT_EQ(on_disk, (unsigned long long)piece); // 200 MiB ahead: the first one awaited
    ASSERT_TRUE(pieces.settle_oldest(reason)) << reason;
    EXPECT_EQ(on_disk, 2ull * piece);
    EXPECT_TRUE(pieces.empty());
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
    std::thread thread;
    const std::shared_ptr<Flusher> flusher = Flusher::start(root + c.directory, "the copy", thread);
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
