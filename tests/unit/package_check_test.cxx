// The check of listed files on its own: the first by name that differs is named however the
// list is ordered and the workers go, with what stands in a file's place; a file that
// cannot be read says why; a Cancel stops it; a file put in another's place once all are
// read is found; paths longer than a path may be are reached.
#include "package_check.h"

#include "fixture.h"

#include <deque>
#include <fcntl.h>
#include <thread>

namespace {

Digest sum_of(const std::string &text) {
  Sha256 hash;
  hash.add(text.data(), text.size());
  return hash.sum();
}

class PackageCheck : public Temp_tree {
protected:
  // `name` below `dir` (relative to root) listed with the sum of `text`.
  Listed_file listed(const std::string &dir, const std::string &name, const std::string &text) {
    sums.push_back(sum_of(text));
    return {name, root + "/" + dir, name, &sums.back()};
  }
  struct Outcome {
    bool ok;
    std::string damaged, fault, error;
  };
  Outcome check(const std::vector<Listed_file> &files, Check_progress &progress) {
    Outcome o;
    o.ok = check_files(files, progress, o.damaged, o.fault, o.error);
    return o;
  }
  std::deque<Digest> sums; // where the listed files' sums stay
};

TEST_F(PackageCheck, NamesTheFirstByNameThatDiffersAndWhatStandsInItsPlace) {
  std::vector<std::string> many; // listed last by name first
  for (int n = 39; n >= 0; --n)
    many.push_back("f" + std::to_string(100 + n));
  struct Case {
    const char *what;
    std::vector<std::string> names; // each listed with its own name as its text
    std::function<void(const std::string &dir)> spoil;
    const char *damaged, *fault, *error;
  } cases[] = {
      {"all as listed, one through a link", {"a", "b", "l"},
       [&](const std::string &d) {
         file(d + "/t", "l");
         ASSERT_EQ(unlink((root + "/" + d + "/l").c_str()), 0);
         link("t", d + "/l");
       },
       "", "", ""},
      {"a byte changed", {"a", "b", "c"}, [&](const std::string &d) { file(d + "/b", "B"); }, "b",
       "", ""},
      {"a directory in a file's place", {"a", "b"},
       [&](const std::string &d) {
         ASSERT_EQ(unlink((root + "/" + d + "/b").c_str()), 0);
         dir(d + "/b");
       },
       "b", "is a directory, not a file", ""},
      {"a named pipe in a file's place, not waited on", {"a", "p"},
       [&](const std::string &d) {
         ASSERT_EQ(unlink((root + "/" + d + "/p").c_str()), 0);
         ASSERT_EQ(mkfifo((root + "/" + d + "/p").c_str(), 0644), 0);
       },
       "p", "is a named pipe, not a file", ""},
      {"a file gone", {"a", "b"},
       [&](const std::string &d) { ASSERT_EQ(unlink((root + "/" + d + "/a").c_str()), 0); }, "a",
       "is missing", ""},
      {"the first and the last by name changed, listed in reverse", many,
       [&](const std::string &d) {
         file(d + "/f100", "X");
         file(d + "/f139", "X");
       },
       "f100", "", ""},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string d = "d" + std::to_string(n++);
    dir(d);
    std::vector<Listed_file> files;
    for (const std::string &name : c.names) {
      file(d + "/" + name, name);
      files.push_back(listed(d, name, name));
    }
    c.spoil(d);
    Check_progress progress;
    unsigned long long last_seen = 0;
    progress.go_on = [&] { return last_seen = progress.done, true; };
    const Outcome o = check(files, progress);
    EXPECT_EQ(o.ok, !*c.damaged && !*c.error);
    EXPECT_EQ(o.damaged, c.damaged);
    EXPECT_EQ(o.fault, c.fault);
    EXPECT_EQ(o.error, c.error);
    EXPECT_FALSE(progress.stopped);
    if (o.ok) { // the last look shows all of it read
      EXPECT_EQ(progress.total, 3u);
      EXPECT_EQ(last_seen, progress.total);
    }
  }
}

TEST_F(PackageCheck, AFileThatCannotBeReadSaysWhy) {
  sums.push_back(sum_of(""));
  Check_progress progress;
  const Outcome o = check({{"memory", "/proc/self", "mem", &sums.back()}}, progress);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.damaged, "");
  EXPECT_EQ(o.error, std::string("memory: ") + std::strerror(EIO));
}

// Asked on the calling thread only; a no stops the workers long before all is read.
TEST_F(PackageCheck, ACancelStopsTheCheck) {
  std::vector<Listed_file> files;
  for (const char *name : {"a", "b", "c", "d"}) {
    file(name, std::string(8u << 20, *name));
    files.push_back(listed("", name, "")); // never compared
  }
  Check_progress progress;
  const std::thread::id here = std::this_thread::get_id();
  bool elsewhere = false;
  int asked = 0;
  progress.go_on = [&] {
    elsewhere = elsewhere || std::this_thread::get_id() != here;
    return ++asked, false;
  };
  const Outcome o = check(files, progress);
  EXPECT_FALSE(o.ok);
  EXPECT_TRUE(progress.stopped);
  EXPECT_EQ(o.damaged + o.error, "");
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(progress.total, 32u << 20);
  EXPECT_LT(progress.done, progress.total);
}

// Once every file is read, one is replaced by a file of the same size, bytes and time of
// modification: the one read is no longer there, and it is named.
TEST_F(PackageCheck, AFilePutInAnothersPlaceAfterItsReadIsFound) {
  file("f", "same");
  file("g", "other");
  file("copy", "same");
  struct stat st;
  ASSERT_EQ(stat((root + "/f").c_str(), &st), 0);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, (root + "/copy").c_str(), times, 0), 0);
  Check_progress progress;
  bool replaced = false;
  progress.go_on = [&] {
    if (progress.done == progress.total && !replaced)
      replaced = rename((root + "/copy").c_str(), (root + "/f").c_str()) == 0;
    return true;
  };
  const Outcome o = check({listed("", "g", "other"), listed("", "f", "same")}, progress);
  EXPECT_TRUE(replaced);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.damaged, "f");
  EXPECT_EQ(o.fault + o.error, "");
}

// Files 24 levels of 200-letter names down are read, and the one that differs is named.
TEST_F(PackageCheck, PathsLongerThanAPathMayBeAreReached) {
  const std::string name(200, 'd');
  std::string rel;
  int at = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < 24 && at >= 0; ++level) {
    ASSERT_EQ(mkdirat(at, name.c_str(), 0755), 0) << std::strerror(errno);
    const int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(at);
    at = next;
    rel += name + "/";
  }
  ASSERT_GE(at, 0);
  for (const char *f : {"good", "bad"}) {
    const int fd = openat(at, f, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_EQ(write(fd, f, 3), 3);
    close(fd);
  }
  close(at);
  ASSERT_GT(rel.size(), size_t(PATH_MAX));
  std::vector<Listed_file> files = {listed("", rel + "good", "goo"), listed("", rel + "bad", "xxx")};
  files[0].name = "good";
  files[1].name = "bad";
  Check_progress progress;
  const Outcome o = check(files, progress);
  EXPECT_EQ(o.damaged, "bad");
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(progress.total, 6u);
}

} // namespace
