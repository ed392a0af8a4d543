// The modes of what is installed: every entry writable by its owner only, whatever the
// umask it was made under or the medium it came from. A copy sets that mode as it makes an
// entry; a part renamed into the home has the entries that need it changed in place, each
// change recorded so that it can be put back. A directory's default ACL, which what is made
// in it later takes, is closed to others alike.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

// The mode an entry of mode `mode` is installed with: its permission bits, set-user-ID,
// set-group-ID and sticky ones included, without write for group and others.
inline mode_t installed_mode(mode_t mode) {
  return mode & 07777 & ~(mode_t)(S_IWGRP | S_IWOTH);
}

// Whether the entry of status `st` is to be changed: group or others may write it, and it
// is not a link (whose own mode means nothing).
inline bool too_open(const struct stat &st) {
  return !S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The entries of the tree at `top` that too_open finds, and the directories whose default
// ACL lets anyone but their owner write (to what is made in them later), from one look on a
// few worker threads, as paths relative to `top` ("" for `top` itself). What a directory
// found holds is not looked at: others may change it until that directory is closed, so it
// is looked at once it is (close_entries). A directory that cannot be read is found too,
// for the same look then. Never follows a link.
std::vector<std::string> find_open_entries(const std::string &top);

// An entry whose mode was changed, by its path relative to the top of its tree ("" for the
// top itself), and the mode it had; or, when `default_acl` is not empty, a directory whose
// default ACL was, and that ACL as it was stored.
struct Mode_change {
  std::string path;
  mode_t mode;
  std::string default_acl = "";
};
using Mode_changes = std::vector<Mode_change>;

// Gives the entries `found` of the tree at `top` (as find_open_entries found them, relative
// to `top`) their installed mode where they still need it, and then, on worker threads,
// every entry below each directory of them that needs it, each of those directories its
// default ACL without write for anyone but the owner, all through descriptors of
// directories opened below `top`, so that no path length limit applies. Each change is added
// to `changes`. False with the reason on the first failure, `changes` holding what was
// changed.
bool close_entries(const std::string &top, const std::vector<std::string> &found,
                   Mode_changes &changes, std::string &error);

// Gives the entries of `changes` of the tree at `top` back the modes (and default ACLs) they
// had, what a directory holds before the directory, through descriptors as close_entries
// does; false with the reason on the first that cannot be.
bool restore_modes(const std::string &top, const Mode_changes &changes, std::string &error);
