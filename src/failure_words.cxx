// The table from a failed call's error, and what it was doing, to the sentence the user reads;
// and the look at the disk, at the moment of the failure, for the facts the sentence names.
#include "failure_words.h"

#include "file_system.h"
#include "process_limits.h"

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

// The last resort of failure_alert, for a failure to which failure_sentence gives no text.
const char *const support = "Please contact the Z.E.K. technical support.";
const char *const elsewhere = "Please choose an installation HOME on another disk.";
const char *const make_room = "Please make room on it, or choose an installation HOME on another disk.";

bool any_of(int err, std::initializer_list<int> errors) {
  for (int e : errors)
    if (err == e)
      return true;
  return false;
}

} // namespace

namespace {

// The sentence of a limit the process met: threads, memory or descriptors; empty for
// another failure.
std::string shortage_sentence(const Failure &f) {
  // Built before the error is known, so it means something only where the limit is not 0. The
  // shift gives the KiB that ulimit -v counts in: a limit of 2147483648 bytes reads as 2048 MiB
  // (ulimit -v 2097152).
  const std::string memory = "the memory it may use is limited to " + amount(f.limit) +
                             " (ulimit -v " + std::to_string(f.limit >> 10) + ")";
  const std::string raise =
      "\n\nPlease raise that limit, or start the installer where it is higher.";
  const std::string close = "\n\nPlease close other programs, then install again.";
  // EAGAIN counts as a shortage only when threads were being started; from another act it falls
  // through to the empty text.
  if (f.err == EAGAIN && f.act == Act::threads) {
    const std::string could_not =
        "The installer could not start its " + (f.work.empty() ? "" : f.work + " ") + "threads: ";
    // A limit of 0 means that none was found to blame, so the user is told to close programs
    // rather than to raise a limit.
    if (f.limit == 0)
      return could_not + "the system allows no more." + close;
    return could_not + memory + "." + raise;
  }
  if (f.err == ENOMEM)
    return f.limit ? "The installer ran out of memory: " + memory + "." + raise
                   : "The installer ran out of memory." + close;
  if (f.err == EMFILE)
    return "Too many open files: the installer may have only " + std::to_string(f.limit) +
           " open (ulimit -n " + std::to_string(f.limit) + ")." + raise;
  if (f.err == ENFILE)
    return "Too many open files: the system has as many open as it allows." + close;
  return "";
}

} // namespace

// Goes by the facts that failure_facts put into the failure beforehand and looks up nothing
// itself. The first case that matches wins, so the narrower ones stand before the wider ones of
// the same error.
std::string failure_sentence(const Failure &f) {
  if (const std::string limit = shortage_sentence(f); !limit.empty())
    return limit;
  const std::string disk = "The disk of " + (f.disk.empty() ? std::string("the home") : f.disk);
  // The system gives ENOSPC for both shortages, so this case must come before the general one,
  // which would call the disk full of data.
  if (f.err == ENOSPC && f.no_inodes)
    return disk + " has no room for more files: " + f.path + " could not be made.\n\n" + make_room;
  if (f.err == ENOSPC)
    return disk + " is full: " + f.path + " could not be written." +
           (f.more_needed ? " It needs " + amount(f.more_needed) + " more." : std::string()) +
           "\n\n" + make_room;
  if (f.err == EDQUOT)
    return "You have used all the room that the disk of " + f.disk + " allows you: " + f.path +
           " could not be written.\n\n" + make_room;
  if (f.err == EFBIG)
    return f.path + " is larger than the disk of " + f.disk + " can hold.\n\n" + elsewhere;
  // Without a clashing name found there is nothing to show the user, and EEXIST ends in the empty
  // text.
  if (f.err == EEXIST && f.act == Act::make && !f.clash.empty())
    return disk + " takes two names for one, as it does not tell upper from lower case:\n\n" +
           f.path + "\n\n" + f.clash + "\n\n" + elsewhere;
  if (any_of(f.err, {EINVAL, ENOENT, EILSEQ}) && f.act == Act::make)
    return disk + " refuses the name " + f.path + ".\n\n" + elsewhere;
  if (any_of(f.err, {ENOSYS, EPERM, EOPNOTSUPP}) && f.act == Act::set_mode)
    return disk + " keeps no file modes, so programs cannot be run from it.\n\n" + elsewhere;
  // Here the owner found is that of the directory, so the advice is another HOME; the next case,
  // for the entry itself, can also suggest having it removed.
  if (f.err == EACCES && !f.owner.empty() && f.act == Act::make && f.owned != f.path)
    return f.owned + " belongs to another user (" + f.owner +
           "): you may not make anything in it.\n\nPlease choose another installation HOME.";
  if (f.err == EACCES && !f.owner.empty())
    return f.owned + " belongs to another user (" + f.owner +
           "): you may not change it.\n\nPlease ask " + f.owner +
           " to remove it, or choose another installation HOME.";
  // Reached when no other user was found to own the entry or its directory: the path is named
  // without an owner.
  if (f.err == EACCES && !f.owned.empty())
    return "You may not change " + f.owned + ".\n\nPlease choose another installation HOME.";
  if (f.err == EROFS)
    return disk + " is read-only.\n\n" + elsewhere;
  return "";
}

std::string limit_sentence(int err, const std::string &work) {
  // The act has to be set for EAGAIN, or shortage_sentence would not take it for a shortage; the
  // other errors it knows are told by their number alone.
  Failure f(err, err == EAGAIN ? Act::threads : Act::other, "");
  f.work = work;
  failure_facts(f, "");
  return shortage_sentence(f);
}

std::string failure_alert(const Failure &failure) {
  const std::string sentence = noted(failure) ? failure_sentence(failure) : "";
  return "Installation failed!\n\n" + (sentence.empty() ? std::string(support) : sentence);
}

std::string amount(unsigned long long bytes) {
  const bool large = bytes >= (1ull << 20);
  // Adding the unit less one before dividing rounds up, so a need is never understated: 1048577
  // bytes give 2 MiB, 12000 give 12 KiB, and 0 stays 0 KiB.
  const unsigned long long unit = large ? 1ull << 20 : 1ull << 10;
  return std::to_string((bytes + unit - 1) / unit) + (large ? " MiB" : " KiB");
}

std::string case_folded(const std::string &name) {
  std::string folded = name;
  // Goes byte by byte and without the locale; the bytes of a UTF-8 letter beyond ASCII lie outside
  // A to Z and stay as they are.
  for (char &c : folded)
    if (c >= 'A' && c <= 'Z')
      c = c - 'A' + 'a';
  return folded;
}

namespace {

// The name of the user `uid`, or the number when it has none.
std::string user_name(uid_t uid) {
  const struct passwd *entry = getpwuid(uid);
  // The entry lies in storage that a later getpwuid may overwrite; the string returned is a copy.
  return entry && entry->pw_name ? entry->pw_name : std::to_string(uid);
}

} // namespace

// The error, the act, the path and the bytes still to write must be set before the call.
void failure_facts(Failure &f, const std::string &disk) {
  f.disk = disk;
  if ((f.err == EAGAIN && f.act == Act::threads) || f.err == ENOMEM)
    f.limit = limit_of(RLIMIT_AS);
  if (f.err == EMFILE)
    f.limit = limit_of(RLIMIT_NOFILE);
  struct statvfs fs;
  if ((f.err == ENOSPC || f.err == EDQUOT) && statvfs(disk.c_str(), &fs) == 0) {
    // A file system without a fixed number of inodes may report a total of 0, which must not be
    // taken for having run out.
    f.no_inodes = fs.f_files > 0 && fs.f_favail == 0;
    const unsigned long long free = (unsigned long long)fs.f_bavail * fs.f_frsize;
    // The values are unsigned, so the comparison keeps the difference from wrapping. With 300 MiB
    // to write and 100 MiB free it gives 200 MiB; with enough room free it gives 0, and the
    // sentence leaves the amount out.
    f.more_needed = f.still_to_write > free ? f.still_to_write - free : 0;
  }
  if (f.err == EEXIST && f.act == Act::make) {
    // For a path without a slash, npos + 1 wraps to 0 and the whole path is the name.
    const std::string parent = parent_of(f.path), name = f.path.substr(f.path.find_last_of('/') + 1);
    std::vector<std::string> names;
    std::string unread;
    directory_names(parent, names, unread);
    // An entry of exactly the same name is passed over: only one that differs in case, as Readme
    // from README, explains the error.
    for (const std::string &other : names)
      if (other != name && case_folded(other) == case_folded(name)) {
        f.clash = joined(parent, other);
        break;
      }
  }
  // The entry itself, or else the directory that holds it, when another user's.
  if (f.err == EACCES) {
    f.owned = f.path;
    // The entry comes first, as its owner is the closer cause. One that could not be made usually
    // does not exist: lstat fails and the directory is looked at.
    for (const std::string &path : {f.path, parent_of(f.path)}) {
      struct stat st;
      // lstat judges a link by its own owner, not its target's.
      if (lstat(path.c_str(), &st) == 0 && st.st_uid != geteuid()) {
        f.owned = path;
        f.owner = user_name(st.st_uid);
        break;
      }
    }
  }
}
