// The sentence the user reads for each failed call of the installation, from its error and
// what it did, with the facts of the disk looked up at the moment it failed.
#include "failure_words.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

struct Case {
  Failure failure;
  const char *sentence; // the first paragraph of the alert after "Installation failed!"
};

Failure with(Failure f, void (*more)(Failure &)) {
  more(f);
  return f;
}

} // namespace

TEST(FailureWords, EachErrorNamesItsCause) {
  const std::string disk = "/media/stick";
  const Case cases[] = {
      {with({ENOSPC, Act::write, "_1/data.bin"}, [](Failure &f) { f.more_needed = 3 << 20; }),
       "The disk of /media/stick is full: _1/data.bin could not be written. It needs 3 MiB more."},
      {{ENOSPC, Act::write, "_1/data.bin"},
       "The disk of /media/stick is full: _1/data.bin could not be written."},
      {with({ENOSPC, Act::make, "_0/lib/x"}, [](Failure &f) { f.no_inodes = true; }),
       "The disk of /media/stick has no room for more files: _0/lib/x could not be made."},
      {{EDQUOT, Act::write, "_1/data.bin"},
       "You have used all the room that the disk of /media/stick allows you: _1/data.bin could "
       "not be written."},
      {{EFBIG, Act::write, "_0/big"}, "_0/big is larger than the disk of /media/stick can hold."},
      {with({EEXIST, Act::make, "_1/doc/README"}, [](Failure &f) { f.clash = "_1/doc/Readme"; }),
       "The disk of /media/stick takes two names for one, as it does not tell upper from lower "
       "case:\n\n_1/doc/README\n\n_1/doc/Readme"},
      {{EINVAL, Act::make, "_1/doc/notes:v2.txt"},
       "The disk of /media/stick refuses the name _1/doc/notes:v2.txt."},
      {{ENOENT, Act::make, "_1/doc/notes:v2.txt"},
       "The disk of /media/stick refuses the name _1/doc/notes:v2.txt."},
      {{ENOSYS, Act::set_mode, "_0/lib/data.txt"},
       "The disk of /media/stick keeps no file modes, so programs cannot be run from it."},
      {{EPERM, Act::set_mode, "_0/lib/data.txt"},
       "The disk of /media/stick keeps no file modes, so programs cannot be run from it."},
      {with({EACCES, Act::move, "/opt/v/public"},
            [](Failure &f) {
              f.owned = f.path;
              f.owner = "root";
            }),
       "/opt/v/public belongs to another user (root): you may not change it."},
      {with({EACCES, Act::make, "/opt/v"},
            [](Failure &f) {
              f.owned = "/opt";
              f.owner = "root";
            }),
       "/opt belongs to another user (root): you may not make anything in it."},
      // The limits the process was given, as the look at the failure found them.
      {with({EAGAIN, Act::threads, ""},
            [](Failure &f) {
              f.work = "copying";
              f.limit = 150000ull << 10;
            }),
       "The installer could not start its copying threads: the memory it may use is limited to "
       "147 MiB (ulimit -v 150000)."},
      {{EAGAIN, Act::threads, ""},
       "The installer could not start its threads: the system allows no more."},
      {with({ENOMEM, Act::other, ""}, [](Failure &f) { f.limit = 60000ull << 10; }),
       "The installer ran out of memory: the memory it may use is limited to 59 MiB (ulimit -v "
       "60000)."},
      {{ENOMEM, Act::other, ""}, "The installer ran out of memory."},
      {with({EMFILE, Act::make, "_0/lib"}, [](Failure &f) { f.limit = 32; }),
       "Too many open files: the installer may have only 32 open (ulimit -n 32)."},
      {{ENFILE, Act::other, "_0/lib"},
       "Too many open files: the system has as many open as it allows."},
  };
  for (const Case &c : cases) {
    Failure f = c.failure;
    f.disk = disk;
    const std::string alert = failure_alert(f);
    EXPECT_EQ(alert.substr(0, alert.rfind("\n\n")), "Installation failed!\n\n" + std::string(c.sentence))
        << "errno " << f.err;
    EXPECT_EQ(alert.compare(alert.rfind("\n\n"), 8, "\n\nPlease"), 0) << "what to do, for errno " << f.err;
  }
}

// Where the cause cannot be named (an error the table does not hold, a name taken for
// another without the other found, a file not found that was not being made), the user is
// sent to support.
TEST(FailureWords, WhatCannotBeNamedGoesToSupport) {
  const std::string support = "Installation failed!\n\nPlease contact the Z.E.K. technical support.";
  for (const Failure &f : {Failure{EIO, Act::write, "_0/x"}, Failure{EEXIST, Act::make, "_0/x"},
                           Failure{ENOENT, Act::other, "_0/x"}, Failure{EPERM, Act::make, "_0/x"},
                           Failure{EACCES, Act::make, ""}, Failure()})
    EXPECT_EQ(failure_alert(f), support) << "errno " << f.err;
}
