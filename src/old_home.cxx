// An old home set aside, by renames on its own file system, and put back by the undo.
#include "old_home.h"

#include "hidden_names.h"
#include "home_owners.h"
#include "modes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

bool rename_back(const std::string &from, const std::string &to, std::string &error) {
  if (rename(from.c_str(), to.c_str()) == 0)
    return true;
  error = failed("cannot move", from + " back to " + to, std::strerror(errno));
  return false;
}

namespace {

// Moves the entries of the directory `from` into the directory `to`, all but `except`; a
// rename refused is noted in `refused`, when given.
bool move_entries(const std::string &from, const std::string &to, const std::string &except,
                  std::string &error, Failure *refused = nullptr) {
  std::vector<std::string> names;
  if (!directory_names(from, names, error))
    return false;
  for (const std::string &name : names)
    if (name != except && rename((from + "/" + name).c_str(), (to + "/" + name).c_str()) != 0) {
      if (refused)
        *refused = {errno, Act::move, from + "/" + name};
      error = failed("cannot move", from + "/" + name + " to " + to, std::strerror(errno));
      return false;
    }
  return true;
}

// Puts the entries set aside in `inside` back into `home`, and removes `inside`.
bool entries_back(const std::string &inside, const std::string &home, std::string &error) {
  if (!move_entries(inside, home, "", error))
    return false;
  if (rmdir(inside.c_str()) == 0)
    return true;
  error = failed("cannot remove", inside, std::strerror(errno));
  return false;
}

// An old home that stays while its entries are set aside loses the write bits of group and
// others, as a new home is made without them, when it is the user's own: one an
// administrator shares with a group stays as it is.
bool close_kept_home(const std::string &home, Transaction &undo, std::string &error) {
  struct stat st;
  if (lstat(home.c_str(), &st) != 0 || !too_open(st) || st.st_uid != geteuid())
    return true;
  if (chmod(home.c_str(), installed_mode(st.st_mode)) != 0) {
    error = failed("cannot set the mode of", home, std::strerror(errno));
    return false;
  }
  const Mode_changes was = {{"", st.st_mode & 07777}};
  undo.add("the mode of " + home + " put back", "the mode of " + home + " closed to others",
           [home, was](std::string &error) { return restore_modes(home, was, error); });
  return true;
}

} // namespace

bool set_aside(const std::string &home, Transaction &undo, Made_entry &old, Entry_lock &lock,
               std::string &error, Failure &refused) {
  const size_t slash = home.find_last_of('/');
  const std::string parent = home.substr(0, slash + 1), name = home.substr(slash + 1);
  const std::string aside = parent + home_aside_name(parent, name);
  std::string unlocked; // an entry that cannot be opened, a socket say, goes without
  if (!look_at(home, old, error))
    return false;
  if (rename(home.c_str(), aside.c_str()) == 0) {
    undo.add("the old home moved back from " + aside, "the old home at " + aside,
             [home, aside](std::string &error) { return rename_back(aside, home, error); });
    old.path = aside; // the same entry, renamed within its directory, and still locked
    return true;
  }
  const int why = errno;
  if ((why != EACCES && why != EPERM && why != EBUSY) || !is_directory(home)) {
    refused = {why, Act::move, home};
    error = failed("cannot move the old home", home + " to " + aside, std::strerror(why));
    return false;
  }
  // The home itself then stays: the plan found it no one else's to change where it foresaw
  // this; where it did not (a parent that refused the rename unforeseen), it is looked at now.
  const std::string changeable = changeable_by_others(home, true, geteuid());
  if (!changeable.empty()) {
    error = "cannot move the old home " + home + " aside: " + changeable;
    return false;
  }
  // Nothing is made inside a home whose entries would not move.
  const std::string unmoved = why_not_set_aside(home, true);
  if (!unmoved.empty()) {
    error = "cannot move the old home " + home + " aside: " + unmoved;
    return false;
  }
  if (!close_kept_home(home, undo, error))
    return false;
  const std::string inside_name = entries_aside_name(home), inside = home + "/" + inside_name;
  if (!make_directory(inside, error))
    return false;
  undo.add("the old home's entries moved back from " + inside,
           "the old home's entries in " + inside,
           [home, inside](std::string &error) { return entries_back(inside, home, error); });
  if (!look_at(inside, old, error))
    return false;
  lock.take(inside, unlocked);
  return move_entries(home, inside, inside_name, error, &refused);
}
