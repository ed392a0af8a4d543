// Copying a payload directory to another place, as `cp -a` does, with a few worker threads,
// reporting how far it has come and ready to stop at any moment.
#pragma once

#include <functional>
#include <string>

// The bytes copied so far of all the copies of one installation, counted once they are on
// the disk, and the question whether to go on (false stops the copy), asked every few
// milliseconds and only on the thread that called copy_tree, the bytes done updated before.
struct Copy_progress {
  unsigned long long done = 0;
  unsigned long long total = 0;
  std::function<bool()> go_on = [] { return true; };
  bool stopped = false; // set when go_on said no
};

// Copies the tree at `from` to the new path `to`: directories, files, links and fifos, with
// their modes and times (and owners, when run as root). Directories of the copy stay
// writable by their owner, so that the installation remains the user's to change and to
// remove. Links are copied as links, never followed. The files' contents are on the disk
// when it returns (their names and sizes wait for a flush of the file system). False with
// the reason on a failure (also one writing to the disk) or a stop, leaving what was copied
// so far.
bool copy_tree(const std::string &from, const std::string &to, Copy_progress &progress,
               std::string &error);

// How far the copies of an installation have come, as the user is shown it; `go_on`
// answers whether to carry on (false is Cancel). Once the new installation is complete,
// `completed` is said, and go_on then follows the removal of the old home (entries removed
// of all its entries), its answer no longer heeded: there is nothing left to cancel.
class Copy_watch {
public:
  virtual bool go_on(unsigned long long done, unsigned long long total) = 0;
  virtual void completed() {}

protected:
  ~Copy_watch() = default;
};
