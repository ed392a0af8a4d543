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

// The bytes of the regular files in the tree at `path`.
unsigned long long tree_bytes(const std::string &path);

// Whether this process may remove or rename the entry `path` of its directory: its file
// system is writable, so is that directory, and it is not sticky or the entry is ours.
bool may_unlink(const std::string &path);

// Whether this process may remove the tree at `path` with everything in it: may_unlink, and
// every directory in the tree is writable.
bool tree_removable(const std::string &path);
