// The check of a package's files against its SHA256SUMS where a copy does not read them: the
// files of the parts that are renamed into the home, read where they now are, the files
// beside the parts, and the links the list names, read through them. Each is read once, on a
// few worker threads side by side, and looked at again once all are read, so that one
// changed after its read is found too.
#pragma once

#include "package_sums.h"

#include <functional>
#include <string>
#include <vector>

// The bytes read so far of all to be read, and the question whether to go on (false stops
// the check), asked every few milliseconds on the calling thread only.
struct Check_progress {
  unsigned long long done = 0, total = 0;
  std::function<bool()> go_on = [] { return true; };
  bool stopped = false; // set when go_on said no
};

// One file to check: its name in the list, where it is read now (the path `rel` below the
// directory `dir`, reached a directory at a time, so that no path length limit applies; a
// link as its last name followed), and the sum the list gives it.
struct Listed_file {
  std::string name, dir, rel;
  const Digest *sum;
};

// Checks `files`. True when each holds what its sum says and none changed (its inode, size,
// times of change) between its read and the end of the check. Otherwise false, with
// `damaged` the first by name found to differ, and `fault` what it is (faulty_entry) when it
// is no longer a file, or `error` saying what could not be read, or `progress.stopped` set.
bool check_files(std::vector<Listed_file> files, Check_progress &progress, std::string &damaged,
                 std::string &fault, std::string &error);
