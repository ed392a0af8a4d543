// The plan of an installation: one look at the chosen home and the package, made before
// anything changes, and the comparison of a plan with a look made again.
#include "plan.h"

#include "failure_words.h"
#include "file_copy.h"
#include "file_system.h"
#include "hard_links.h"
#include "hidden_names.h"
#include "home_owners.h"
#include "launcher.h"
#include "modes.h"
#include "mount_points.h"
#include "process_limits.h"
#include "running.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// realpath of the longest existing prefix, then the rest appended lexically. It ends on "/"
// or on a directory that cannot be reached: a working directory that is gone stays ".".
std::string resolve_all(const std::string &path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer))
    return buffer;
  if (path.empty() || path == "/")
    return "/";
  const std::string parent = parent_of(path);
  if (parent == path)
    return path;
  std::string base = resolve_all(parent);
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.empty() || name == ".")
    return base;
  if (name == "..")
    return parent_of(base);
  return joined(base, name);
}

// Whether `inner` is `outer` or lies inside it; both are real locations.
bool within(const std::string &inner, const std::string &outer) {
  if (outer == "/")
    return true;
  return inner.compare(0, outer.size(), outer) == 0 &&
         (inner.size() == outer.size() || inner[outer.size()] == '/');
}

} // namespace

std::string real_location(const std::string &path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.empty() || name == "." || name == "..")
    return resolve_all(path);
  std::string base = resolve_all(parent_of(path));
  return joined(base, name);
}

bool removal_is_safe(const std::string &home, const std::string &working_dir,
                     const std::string &user_home) {
  const std::string target = real_location(home);
  if (target == "/")
    return false;
  for (const std::string &own : {working_dir, user_home})
    if (!own.empty() && within(resolve_all(own), target))
      return false;
  const std::string dir = resolve_all(working_dir);
  for (const char *name : payload_parts) {
    const std::string entry = dir + "/" + name;
    if (within(target, entry) || within(target, resolve_all(entry)))
      return false;
  }
  return true;
}

namespace {

// Whether the file system of `path` may number an entry only while it is in use (FUSE).
bool numbers_while_in_use(const std::string &path) {
  return file_system_type(path) == fuse_file_system;
}

} // namespace

Entry_id entry_id(const std::string &path, bool follow) {
  struct stat st;
  if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0)
    return {};
  // Where the number does not last, the entry is known by its device alone (never zero).
  return {st.st_dev, numbers_while_in_use(path) ? (ino_t)1 : st.st_ino};
}

namespace {

// The launcher is small; anything larger named v is not ours.
constexpr off_t largest_launcher = 65536;

// Whether the entry `name` of a home that carries the building mark is one the installer
// made there: the mark (and the name made beside it to look at the disk), a part of the
// layout, the launcher, an old home's entries moved aside inside it.
bool made_while_building(const std::string &home, const std::string &name) {
  if (is_building_name(name) || is_entries_aside_name(name))
    return true;
  for (const char *part : layout_names)
    if (name == part)
      return is_directory(home + "/" + name);
  struct stat st;
  return name == "v" && lstat((home + "/v").c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_size <= largest_launcher;
}

} // namespace

Home_kind home_kind(const std::string &home) {
  struct stat st;
  if (lstat(home.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? Home_kind::absent : Home_kind::other_files;
  if (!S_ISDIR(st.st_mode))
    return Home_kind::not_a_directory;
  std::vector<std::string> names;
  std::string unread;
  if (!directory_names(home, names, unread))
    return Home_kind::other_files; // what it holds cannot be told
  if (names.empty())
    return Home_kind::empty_directory;
  const std::string mark = building_mark_in(home);
  if (path_exists(mark)) {
    if (in_use(mark))
      return Home_kind::being_built;
    for (const std::string &name : names)
      if (!made_while_building(home, name))
        return Home_kind::other_files;
    return Home_kind::unfinished;
  }
  for (const char *part : layout_names)
    if (!is_directory(home + "/" + part))
      return Home_kind::other_files;
  const std::string launcher = home + "/v";
  if (lstat(launcher.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > largest_launcher)
    return Home_kind::other_files;
  std::string text(st.st_size, '\0');
  FILE *file = std::fopen(launcher.c_str(), "rb");
  const bool read = file && std::fread(&text[0], 1, text.size(), file) == text.size();
  if (file)
    std::fclose(file);
  return read && is_launcher_text(text) ? Home_kind::installation : Home_kind::other_files;
}

const char *const payload_parts[3] = {"_0", "_1", "_2"};
const char *const layout_names[3] = {"system", "public", "update"};

Carry how_to_carry(const char *part, const std::string &holder) {
  struct stat from, to;
  // A link to a directory elsewhere: the home gets a copy of what it leads to, never a link
  // back to the package.
  if (lstat(part, &from) == 0 && S_ISLNK(from.st_mode))
    return Carry::copy_and_keep;
  if (stat(part, &from) != 0 || stat(holder.c_str(), &to) != 0)
    return Carry::rename; // the step itself then says what is wrong
  // Moving a directory to another parent rewrites its "..": it must be writable itself.
  if (from.st_dev == to.st_dev && may_unlink(part) && access(part, W_OK) == 0)
    return Carry::rename;
  return Carry::copy_and_remove;
}

namespace {

// Whether this process may make device nodes (the capability CAP_MKNOD, root's as a rule).
bool may_make_devices() {
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  return syscall(SYS_capget, &header, data) == 0 && (data[0].effective & (1u << CAP_MKNOD));
}

// Why `entry` cannot be carried, in the user's words, or empty; `shown` names it.
std::string not_carried(const Tree_entry &entry, const std::string &shown, bool devices) {
  const mode_t type = entry.st.st_mode & S_IFMT;
  if (type == S_IFREG && faccessat(entry.dir, entry.name, R_OK, AT_EACCESS) != 0)
    return "you may not read " + shown + ".";
  if ((type == S_IFCHR || type == S_IFBLK) && !devices)
    return shown + " is a device, which only the administrator may make.";
  return "";
}

} // namespace

Part_copy measure_copy(const char *part, const std::string &shown, Disk_fit *fit,
                       unsigned long long block, std::atomic<unsigned long long> *looked_at) {
  Part_copy copy;
  const bool devices = may_make_devices();
  Hard_links more_names; // met so far, of those with several names
  const std::string from = part;
  const auto shown_as = [&](const std::string &path) { return shown + path.substr(from.size()); };
  std::string error;
  Unreadable unreadable;
  copy.removable = may_unlink(part);
  copy.found->numbered = !numbers_while_in_use(part);
  const auto visit = [&](const Tree_entry &entry, std::string &) {
    const struct stat &st = entry.st;
    if (looked_at)
      ++*looked_at;
    copy.found->add(entry.path, st);
    // A later name of a file met before is linked again: what may be done with the file was
    // found at its first.
    if (Hard_links::may_have_more_names(st) && !more_names.remember(st, entry.path))
      return true;
    ++copy.entries;
    if (fit && fit->looks())
      fit->entry(shown_as(entry.path), st);
    const std::string why = not_carried(entry, shown_as(entry.path), devices);
    if (!why.empty()) {
      copy.refusal = why;
      return false;
    }
    if (S_ISDIR(st.st_mode) && copy.removable)
      copy.removable = faccessat(entry.dir, entry.name, W_OK | X_OK, 0) == 0;
    if (!S_ISREG(st.st_mode)) {
      copy.room += (unsigned long long)st.st_blocks * 512;
      return true;
    }
    unsigned long long bytes = st.st_size;
    if (may_have_holes(st)) {
      const int fd = openat(entry.dir, entry.name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      bytes = fd >= 0 ? data_bytes(fd, st) : bytes;
      if (fd >= 0)
        close(fd);
    }
    copy.bytes += bytes;
    // A disk that cannot keep holes writes them as data.
    const unsigned long long taken = fit && fit->holes_take_room() ? st.st_size : bytes;
    copy.room += (taken + block - 1) / block * block;
    return true;
  };
  const bool walked = walk_tree(from, visit, error, &unreadable, true);
  // Too many directories open at once for the limit the process was given: the limit is
  // the cause, not the package.
  const bool short_of = !walked && copy.refusal.empty() && is_shortage(unreadable.err);
  if (short_of)
    copy.refusal = limit_sentence(unreadable.err, "");
  else if (!walked && copy.refusal.empty())
    copy.refusal = unreadable.err == EACCES || unreadable.err == EPERM
                       ? "you may not read " + shown_as(unreadable.path) + "."
                       : shown_as(unreadable.path.empty() ? from : unreadable.path) +
                             " cannot be read" +
                             (unreadable.err ? std::string(": ") + std::strerror(unreadable.err)
                                             : std::string()) +
                             ".";
  copy.found->done();
  if (!copy.refusal.empty())
    copy.refusal = std::string("Installation failed!\n\n") +
                   (short_of ? "" : "The VORTILAN package cannot be copied: ") + copy.refusal;
  return copy;
}

namespace {

// The reasons to refuse the home that depend on its path and what stands there alone, in
// order; empty when there is none.
std::string home_refusal(const Plan &plan) {
  const std::string &home = plan.home;
  if (home.size() + std::strlen("/update/vortilan") > max_path_length)
    return "The installation HOME path is too long!";
  if (home.find('\n') != std::string::npos)
    return "Please choose another installation HOME!\n\nIts path must not hold a line break.";
  if (!removal_is_safe(home, plan.working_dir, plan.user_home))
    return "Please choose another installation HOME!\n\nInstalling into " + home +
           " would delete your own files or the VORTILAN package.";
  if (plan.kind == Home_kind::being_built)
    return "Please choose another installation HOME!\n\n" + home +
           " is being installed by another VORTILAN installer.";
  if (plan.kind == Home_kind::other_files)
    return "Please choose another installation HOME!\n\n" + home +
           " holds files that are not a VORTILAN installation.";
  if (plan.kind == Home_kind::absent && !leads_to_directory(parent_of(home)))
    return "Please choose another installation HOME!\n\n" +
           (path_exists(parent_of(home)) ? parent_of(home) + " is not a folder."
                                         : "The folder " + parent_of(home) + " does not exist.");
  // An empty directory is installed into; an old home that cannot be renamed aside within
  // its parent has its entries moved aside inside it: either way the home itself stays.
  const bool kept = plan.kind == Home_kind::empty_directory ||
                    ((plan.kind == Home_kind::installation || plan.kind == Home_kind::unfinished) &&
                     !may_rename_in_parent(home, geteuid()));
  const std::string changeable = changeable_by_others(home, kept, geteuid());
  if (!changeable.empty())
    return "Please choose another installation HOME!\n\n" + changeable;
  if (is_replaced(plan.kind))
    if (const std::string why = why_not_set_aside(home, kept); !why.empty())
      return "Please choose another installation HOME!\n\n" + why;
  // The launcher and the program it starts must run from the home.
  struct statvfs fs;
  if (statvfs(plan.room_in.c_str(), &fs) == 0 && (fs.f_flag & ST_NOEXEC))
    return "Please choose another installation HOME!\n\n" + home +
           " lies on a file system where programs may not be run.";
  return "";
}

// What runs cut short left beside `home` and in the working directory, with exactly the
// installer's own names, that no running installer is working on.
std::vector<Made_entry> leftovers_for(const std::string &home, const std::string &working_dir) {
  std::vector<std::string> found;
  const std::string parent = parent_of(home), name = home.substr(home.find_last_of('/') + 1);
  std::vector<std::string> names;
  std::string unread; // a directory that cannot be read holds no leftovers of ours
  directory_names(parent, names, unread);
  for (const std::string &entry : names)
    if (is_home_aside_name(entry, name))
      found.push_back(joined(parent, entry));
  names.clear();
  directory_names(working_dir, names, unread);
  for (const std::string &entry : names)
    for (const char *part : payload_parts)
      if (is_part_leaving_name(entry, part))
        found.push_back(joined(working_dir, entry));
  std::vector<Made_entry> unused;
  for (const std::string &path : found) {
    Made_entry seen;
    if (look_at(path, seen, unread) && !in_use(path))
      unused.push_back(seen);
  }
  return unused;
}

// What a completed installation removes: the home it replaces, and the leftovers.
std::vector<std::string> removed_places(const Plan &plan) {
  std::vector<std::string> places;
  if (is_replaced(plan.kind))
    places.push_back(plan.home);
  for (const Made_entry &left : plan.leftovers)
    places.push_back(left.path);
  return places;
}

// Why the package's list of sums refuses the installation: it is malformed, or an entry it
// lists (the first by name) is not a file of the package that can be read; empty when it
// does not.
std::string sums_refusal(const Package_sums *sums, const std::string &working_dir) {
  if (!sums)
    return "";
  if (!sums->malformed.empty())
    return "Installation failed!\n\nThe list of the VORTILAN package's files, " +
           std::string(sums_name) + ", is malformed: " + sums->malformed +
           ".\n\nPlease copy the VORTILAN package again.";
  const std::string *faulty = nullptr;
  std::string fault;
  // Reached a directory at a time: no path length limit applies.
  const int dir = open(working_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (const auto &file : sums->files)
    if (!faulty || file.first < *faulty)
      if (std::string why = faulty_entry(dir, file.first); !why.empty()) {
        faulty = &file.first;
        fault = why;
      }
  if (dir >= 0)
    close(dir);
  return faulty ? damaged_entry(*faulty, fault) : "";
}

// A home that is a link is the directory it leads to; one that leads to no directory is
// refused, saying where it leads. Any other home is as chosen.
std::string followed(const std::string &home, std::string &refusal) {
  struct stat st;
  if (lstat(home.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
    return home;
  char target[PATH_MAX];
  if (stat(home.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && realpath(home.c_str(), target))
    return target;
  const ssize_t n = readlink(home.c_str(), target, sizeof target - 1);
  target[n > 0 ? n : 0] = '\0';
  refusal = "Please choose another installation HOME!\n\n" + home + " is a link to " + target +
            ", which is not a directory.";
  return home;
}

// Whether another installer holds a part of the package (it locks each part it carries).
bool package_taken() {
  for (const char *part : payload_parts)
    if (in_use(part))
      return true;
  return false;
}

const char *described(Home_kind kind) {
  switch (kind) {
  case Home_kind::absent:
    return "nothing";
  case Home_kind::empty_directory:
    return "an empty directory";
  case Home_kind::installation:
    return "a VORTILAN installation";
  case Home_kind::unfinished:
    return "an installation that did not complete";
  case Home_kind::being_built:
    return "a home another installer is building";
  case Home_kind::other_files:
    return "a directory of other files";
  case Home_kind::not_a_directory:
    return "a file or a link";
  }
  return "";
}

const char *described(Carry how) {
  switch (how) {
  case Carry::rename:
    return "renamed";
  case Carry::copy_and_remove:
    return "copied and removed";
  case Carry::copy_and_keep:
    return "copied and kept";
  }
  return "";
}

} // namespace

namespace {

// The mount points inside what the installation takes away: an old home to be replaced and
// the payload parts, each shown below the path the user knows it by (`shown`), as far as
// the system's list of mounts tells. Nothing of a disk mounted there would be removed or
// carried; the user is told to unmount each first, a few of them named.
std::string mounts_refusal(const Plan &plan, const std::string &home_location) {
  const std::vector<std::string> points = system_mount_points();
  std::vector<std::string> found;
  const auto look_in = [&](const std::string &location, const std::string &shown) {
    for (const std::string &inside : mount_points_inside(location, points))
      found.push_back(shown + "/" + inside);
  };
  if (is_replaced(plan.kind))
    look_in(home_location, plan.home);
  for (const char *part : payload_parts) {
    const std::string path = joined(plan.working_dir, part);
    look_in(resolve_all(path), path);
  }
  constexpr size_t most_named = 5;
  std::string refusal;
  for (size_t i = 0; i < found.size() && i < most_named; ++i)
    refusal += "\n\n" + mount_point_named(found[i]) + ": unmount it first.";
  if (found.size() > most_named)
    refusal += "\n\n" + std::to_string(found.size() - most_named) +
               " more mount points lie there: unmount them first.";
  return refusal.empty() ? "" : "Installation stopped!" + refusal;
}

// Whether the working directory, named `working_dir`, is still there: it has a name (the
// process could say where it is), and it has not been removed.
bool working_directory_there(const std::string &working_dir) {
  struct stat st;
  return !working_dir.empty() && stat(".", &st) == 0 && st.st_nlink > 0;
}

} // namespace

Plan make_plan(const std::string &home, const std::string &working_dir,
               const std::string &user_home, bool modes,
               std::atomic<unsigned long long> *looked_at) {
  Plan plan;
  plan.home = followed(home, plan.refusal);
  plan.working_dir = working_dir;
  plan.user_home = user_home;
  if (!plan.refusal.empty())
    return plan;
  if (!working_directory_there(working_dir)) {
    plan.refusal = "Installation failed!\n\nThe folder of the VORTILAN package is no longer "
                   "there: it was removed, or its disk was taken out.\n\nPlease start the "
                   "installer again in the package's folder.";
    return plan;
  }
  plan.kind = home_kind(plan.home);
  plan.home_id = entry_id(plan.home);
  plan.folder_id = entry_id(parent_of(plan.home), true);
  const std::string location = real_location(plan.home);
  plan.room_in = is_directory(plan.home) ? location : parent_of(location);
  plan.refusal = home_refusal(plan);
  if (!plan.refusal.empty())
    return plan;
  for (const char *part : payload_parts)
    if (!leads_to_directory(part)) {
      plan.refusal = "Installation failed!\n\nThe VORTILAN package (_0, _1, _2) is missing from "
                     "the working directory.";
      return plan;
    }
  if (package_taken()) {
    plan.refusal = "Installation stopped!\n\nAnother VORTILAN installer is installing this "
                   "VORTILAN package.";
    return plan;
  }
  plan.refusal = mounts_refusal(plan, location);
  if (!plan.refusal.empty())
    return plan;
  for (int i = 0; i < 3; ++i)
    plan.part_id[i] = entry_id(payload_parts[i], true);
  plan.sums = read_sums(working_dir);
  plan.sums_read = true;
  plan.refusal = sums_refusal(plan.sums.get(), working_dir);
  if (!plan.refusal.empty())
    return plan;
  // The old home stays while the new one is made: the room it takes is not counted free.
  // What the home's disk cannot hold is refused here where its type tells it.
  unsigned long long needed = 0, entries = 0;
  plan.disk = disk_traits(plan.room_in);
  Disk_fit fit(plan.disk);
  struct statvfs fs;
  const bool measured = statvfs(plan.room_in.c_str(), &fs) == 0;
  const unsigned long long block =
      measured && !plan.disk.type.empty() && fs.f_frsize > 4096 ? fs.f_frsize : 4096;
  for (int i = 0; i < 3; ++i) {
    plan.carry[i] = how_to_carry(payload_parts[i], plan.room_in);
    if (plan.carry[i] == Carry::rename && modes)
      plan.open_entries[i] = find_open_entries(payload_parts[i]);
    if (plan.carry[i] != Carry::rename) {
      const Part_copy size = measure_copy(payload_parts[i], joined(working_dir, payload_parts[i]),
                                          &fit, block, looked_at);
      if (!size.refusal.empty()) {
        plan.refusal = size.refusal;
        return plan;
      }
      if (!size.removable)
        plan.carry[i] = Carry::copy_and_keep;
      plan.entries[i] = size.found;
      plan.copy_bytes += size.bytes;
      needed += size.room;
      entries += size.entries;
    }
  }
  plan.leftovers = leftovers_for(plan.home, working_dir);
  plan.refusal = fit.refusal(plan.room_in);
  // The entries to be made are held against the files the disk has room for, where it
  // counts them.
  const unsigned long long free = measured ? (unsigned long long)fs.f_bavail * fs.f_frsize : 0;
  if (plan.refusal.empty() && measured && needed > free)
    plan.refusal = "Installation failed!\n\nNot enough free space for VORTILAN in " + plan.room_in +
                   ".\n\nIt needs " + amount(needed - free) +
                   " more: please make room there, or choose an installation HOME on another disk.";
  if (plan.refusal.empty() && measured && fs.f_files > 0 && entries + 3 > fs.f_favail)
    plan.refusal = "Installation failed!\n\nThe disk of " + plan.room_in +
                   " has no room for more files: VORTILAN makes " + std::to_string(entries + 3) +
                   " of them, it has room for " + std::to_string(fs.f_favail) +
                   ".\n\nPlease make room on it, or choose an installation HOME on another disk.";
  if (plan.refusal.empty())
    plan.refusal = still_running(removed_places(plan), plan.running);
  return plan;
}

std::string one_line(std::string text) {
  for (size_t at; (at = text.find("\n\n")) != std::string::npos;)
    text.replace(at, 2, " ");
  return text;
}

std::string plan_changes(const Plan &agreed, const Plan &now) {
  std::string changes;
  const auto add = [&changes](const std::string &change) {
    changes += (changes.empty() ? "" : "; ") + change;
  };
  if (now.kind != agreed.kind)
    add(agreed.home + " was " + described(agreed.kind) + " when Install was pressed and now is " +
        described(now.kind));
  // A folder gone is told below, as what changed.
  if (!now.refusal.empty() && now.refusal != agreed.refusal && now.kind == agreed.kind &&
      now.folder_id != Entry_id()) {
    // What holds now, without the heading of the alert that tells the user what to do.
    const size_t reason = now.refusal.find("\n\n");
    std::string refusal =
        one_line(reason == std::string::npos ? now.refusal : now.refusal.substr(reason + 2));
    if (refusal.back() == '.')
      refusal.pop_back();
    add(refusal);
  }
  for (int i = 0; i < 3 && now.refusal.empty() && agreed.refusal.empty(); ++i)
    if (now.carry[i] != agreed.carry[i])
      add(std::string(payload_parts[i]) + " was to be " + described(agreed.carry[i]) +
          " and now would be " + described(now.carry[i]));
  if (now.folder_id != agreed.folder_id)
    add(parent_of(agreed.home) + ", the folder of " + agreed.home + ", " +
        (now.folder_id == Entry_id() ? "is gone" : "is another directory now"));
  else if (now.home_id != agreed.home_id && now.kind == agreed.kind)
    add(agreed.home + " is not the one it was when Install was pressed");
  for (int i = 0; i < 3 && now.refusal.empty() && agreed.refusal.empty(); ++i)
    if (now.part_id[i] != agreed.part_id[i] ||
        (agreed.entries[i] && (!now.entries[i] || !(*now.entries[i] == *agreed.entries[i]))))
      add(std::string("the package's ") + payload_parts[i] + " changed");
  // Sums that either look never read (it stopped at a refusal before them) are not compared.
  if (agreed.sums_read && now.sums_read &&
      (!agreed.sums != !now.sums || (agreed.sums && agreed.sums->files != now.sums->files)))
    add(std::string("the package's ") + sums_name + " changed");
  if (now.refusal.empty() && agreed.refusal.empty() && now.copy_bytes != agreed.copy_bytes)
    add("the package to be copied was " + std::to_string(agreed.copy_bytes) + " bytes and now is " +
        std::to_string(now.copy_bytes));
  return changes;
}
