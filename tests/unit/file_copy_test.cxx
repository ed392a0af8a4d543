// One entry copied on its own: the data around holes that stay holes, in pieces no larger
// than asked, summed as the very bytes written (holes as zeros), a stop heeded; a link's
// own extended attributes kept on the copy's link; what cannot be set on a copy's link noted,
// on a file a failure.
#include "file_copy.h"

#include "fixture.h"
#include "package_sums.h"

#include <fcntl.h>
#include <sys/xattr.h>

namespace {

class FileCopy : public Temp_tree {
protected:
  int open_at(const std::string &path, int flags) {
    return open((root + "/" + path).c_str(), flags | O_CLOEXEC, 0644);
  }
};

Digest sum_of(const std::string &text) {
  Sha256 hash;
  hash.add(text.data(), text.size());
  return hash.sum();
}

TEST_F(FileCopy, DataIsCopiedAroundItsHolesAndSummedAsWritten) {
  constexpr off_t M = 1 << 20;
  struct Case {
    const char *what;
    off_t size;
    std::vector<std::pair<off_t, off_t>> data; // where data is written, and how much
    int stop_after;                            // pieces, or -1
  } cases[] = {
      {"no holes", 3 * M + 17, {{0, 3 * M + 17}}, -1},
      {"holes at the start, between and at the end", 16 * M, {{2 * M, M + 5}, {8 * M, 3 * M}}, -1},
      {"data at the start, a hole to the end", 8 * M, {{0, 4096}}, -1},
      {"nothing but a hole", 4 * M, {}, -1},
      {"stopped after the second piece", 4 * M, {{0, 4 * M}}, 2},
  };
  constexpr size_t piece = 256 << 10;
  int n = 0;
  for (const Case &c : cases)
    for (const bool hashed : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (hashed ? ", summed" : ", in the kernel"));
      const std::string from = "from" + std::to_string(n), to = "to" + std::to_string(n++);
      int fd = open_at(from, O_WRONLY | O_CREAT);
      for (const auto &[at, length] : c.data) {
        std::string bytes(length, 0);
        for (off_t i = 0; i < length; ++i)
          bytes[i] = char('a' + (at + i) % 23);
        ASSERT_EQ(pwrite(fd, bytes.data(), length, at), length);
      }
      ASSERT_EQ(ftruncate(fd, c.size), 0);
      close(fd);
      const int in = open_at(from, O_RDONLY), out = open_at(to, O_WRONLY | O_CREAT | O_EXCL);
      struct stat st;
      ASSERT_EQ(fstat(in, &st), 0);
      bool try_clone = false;
      std::vector<char> buffer;
      std::vector<std::pair<off_t, off_t>> pieces;
      const auto wrote = [&](off_t at, off_t length) {
        pieces.emplace_back(at, length);
        return c.stop_after < 0 || (int)pieces.size() < c.stop_after;
      };
      Sha256 hash;
      const int err = copy_data(in, out, st, piece, try_clone, buffer, wrote, hashed ? &hash : nullptr);
      unsigned long long told = 0;
      off_t end = 0;
      for (const auto &[at, length] : pieces) {
        EXPECT_LE(length, off_t(piece));
        EXPECT_GE(at, end) << "a piece told twice";
        end = at + length;
        told += length;
      }
      const unsigned long long data = data_bytes(in, st);
      close(in);
      struct stat copied;
      ASSERT_EQ(fstat(out, &copied), 0);
      close(out);
      if (c.stop_after > 0) {
        EXPECT_EQ(err, ECANCELED);
        EXPECT_EQ(pieces.size(), size_t(c.stop_after));
        continue;
      }
      EXPECT_EQ(err, 0) << std::strerror(err);
      const std::string source = read(from);
      EXPECT_TRUE(read(to) == source); // not shown: megabytes
      EXPECT_EQ(told, data);
      EXPECT_LE(copied.st_blocks, st.st_blocks) << "a hole was written";
      if (hashed) {
        EXPECT_EQ(hash.sum(), sum_of(source));
      }
    }
}

// A link's own extended attribute, reached by its name, goes to the copy's link and not to
// what either leads to.
TEST_F(FileCopy, ALinksOwnAttributesGoToTheCopysLink) {
  if (geteuid() != 0)
    GTEST_SKIP() << "an extended attribute on a link needs root";
  file("target", "t");
  link("target", "from");
  link("target", "to");
  ASSERT_EQ(lsetxattr((root + "/from").c_str(), "trusted.note", "own", 3, 0), 0)
      << std::strerror(errno);
  const int dir = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  ASSERT_EQ(fstatat(dir, "from", &st, AT_SYMLINK_NOFOLLOW), 0);
  std::vector<Not_kept> not_kept;
  EXPECT_TRUE(keep_attributes({-1, dir, "from"}, {-1, dir, "to"}, st, 0777, not_kept))
      << std::strerror(errno);
  close(dir);
  EXPECT_TRUE(not_kept.empty());
  char value[8] = {};
  EXPECT_EQ(lgetxattr((root + "/to").c_str(), "trusted.note", value, sizeof value), 3);
  EXPECT_STREQ(value, "own");
  EXPECT_LT(getxattr((root + "/target").c_str(), "trusted.note", value, sizeof value), 0);
}

// On a copy that cannot be changed, a link's owner and times are noted as not kept; a file's
// owner is a failure.
TEST_F(FileCopy, WhatALinkCannotHaveIsNotedAndAFileCannotHaveFails) {
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a read-only file system needs root";
  file("from", "f");
  link("from", "link");
  mount_tmpfs("ro", "size=1m");
  file("ro/file", "f");
  link("file", "ro/link");
  ASSERT_EQ(mount(nullptr, (root + "/ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  const int dir = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC),
            ro = open((root + "/ro").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat link_st, file_st;
  ASSERT_EQ(fstatat(dir, "link", &link_st, AT_SYMLINK_NOFOLLOW), 0);
  ASSERT_EQ(fstatat(dir, "from", &file_st, 0), 0);
  std::vector<Not_kept> not_kept;
  EXPECT_TRUE(keep_attributes({-1, dir, "link"}, {-1, ro, "link"}, link_st, 0777, not_kept));
  ASSERT_EQ(not_kept.size(), 2u);
  EXPECT_EQ(not_kept[0].attribute, "the owner of a link");
  EXPECT_EQ(not_kept[1].attribute, "the times of a link");
  EXPECT_EQ(not_kept[0].err, EROFS);
  EXPECT_EQ(not_kept[1].err, EROFS);
  const int from = open_at("from", O_RDONLY), to = open_at("ro/file", O_RDONLY);
  not_kept.clear();
  errno = 0;
  EXPECT_FALSE(keep_attributes({from}, {to}, file_st, 0644, not_kept));
  EXPECT_EQ(errno, EROFS);
  EXPECT_TRUE(not_kept.empty());
  for (const int fd : {from, to, dir, ro})
    close(fd);
}

} // namespace
