// What a copy reports as it goes and once it ends, shared by the copier's walk and its jobs:
// the bytes on the disk, the question whether to go on, the attributes not kept, the first
// failure, and the package's sums and entries it holds the copy to.
#pragma once

#include "failure_words.h"
#include "package_entries.h"
#include "package_sums.h"

#include <functional>
#include <string>
#include <vector>

// An extended attribute that the copies could not keep (the target cannot hold it, or the
// user may not set it): the first entry it was lost on, why, and on how many more.
struct Attribute_lost {
  std::string attribute, path, reason;
  unsigned long long more = 0;
};

// The bytes copied so far of all the copies of one installation, counted once they are on
// the disk, and the question whether to go on (false stops the copy), asked every few
// milliseconds and only on the thread that called copy_tree, the bytes done updated before.
struct Copy_progress {
  unsigned long long done = 0;
  unsigned long long total = 0;
  std::function<bool()> go_on = [] { return true; };
  bool stopped = false; // set when go_on said no
  // While copy_tree runs: stops the copy where it stands, for a caller that will never return
  // into it (the installer ends from inside go_on): the workers copy no more and have
  // returned, and the copy's directories are closed. On the thread that called copy_tree.
  std::function<void()> halt;
  std::vector<Attribute_lost> not_kept; // once for each attribute and reason
  // Called on the thread that called copy_tree the moment the copy's top directory is made,
  // before anything goes into it; may be empty.
  std::function<void()> top_made;
  // The package's sums: a file they list (by its path as the copy names it, "_0/lib/x") is
  // checked as it is copied, and the copy fails when it differs, naming it in `damaged`.
  const Package_sums *sums = nullptr;
  std::string damaged;
  // The first failed call of the copy: its error, what it did and the package's entry.
  Failure failure;
  // How many of the files the sums list were read and found as listed, over all the copies
  // (a later name of a file counted once its content is known to be as listed).
  unsigned long long matched = 0;
  // The entries of the tree as the plan found them, when given: an entry gone or replaced
  // when the copy reaches it, or one that was not there, fails the copy, which says which
  // and how in `changed` ("_0/lib is gone").
  const Package_entries *entries = nullptr;
  std::string changed;
  // The links the sums list, by their paths: copied as links, checked by the caller through
  // to what they lead to once all is copied.
  std::vector<std::string> links_listed;
};
