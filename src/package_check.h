// The check of a package's files against its SHA256SUMS where the files are not copied (they
// are renamed into the home): each listed file of the parts read once, on a few worker
// threads side by side, before anything changes.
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

// Checks the files that `sums` lists below the working directory `dir` in the parts
// `parts` ("_0" and so on). True when each is as listed. Otherwise false, with `damaged`
// the first by name found to differ, or `error` saying what could not be read, or
// `progress.stopped` set.
bool check_files(const Package_sums &sums, const std::string &dir,
                 const std::vector<std::string> &parts, Check_progress &progress,
                 std::string &damaged, std::string &error);
