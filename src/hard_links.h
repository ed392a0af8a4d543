// The table of hard links of one walk of a tree, for the plan's measure of the copy and for the
// copy itself: an entry of more than one name is remembered by its device and inode at the
// first name the walk meets, and a later name looks that first name up (as `cp` does).
#pragma once

#include <map>
#include <string>
#include <sys/stat.h>
#include <utility>

class Hard_links {
public:
  // Whether the entry `st` may be met again under another name: not a directory, more than
  // one link. Only those are remembered.
  static bool may_have_more_names(const struct stat &st) {
    return !S_ISDIR(st.st_mode) && st.st_nlink > 1;
  }
  // Remembers `name` as the first name of the entry `st`; false, keeping the first, when the
  // entry was remembered before.
  bool remember(const struct stat &st, const std::string &name);
  // The first name remembered of the entry `st`, or null when it was not met before.
  const std::string *first_name(const struct stat &st) const;

private:
  std::map<std::pair<dev_t, ino_t>, std::string> first_names;
};
