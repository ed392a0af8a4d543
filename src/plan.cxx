// The plan of an installation: one look at the chosen home and the package, made before
// anything changes, and the comparison of a plan with a look made again.
#include "plan.h"

#include "file_system.h"
#include "launcher.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

std::string parent_of(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// realpath of the longest existing prefix, then the rest appended lexically.
std::string resolve_all(const std::string &path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer))
    return buffer;
  if (path.empty() || path == "/")
    return "/";
  std::string base = resolve_all(parent_of(path));
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.empty() || name == ".")
    return base;
  if (name == "..")
    return parent_of(base);
  return base == "/" ? "/" + name : base + "/" + name;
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
  return base == "/" ? "/" + name : base + "/" + name;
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

Home_kind home_kind(const std::string &home) {
  struct stat st;
  if (lstat(home.c_str(), &st) != 0)
    return errno == ENOENT ? Home_kind::absent : Home_kind::other_files;
  if (!S_ISDIR(st.st_mode))
    return Home_kind::not_a_directory;
  std::vector<std::string> names;
  std::string unread;
  if (!directory_names(home, names, unread))
    return Home_kind::other_files; // what it holds cannot be told
  if (names.empty())
    return Home_kind::empty_directory;
  for (const char *part : {"system", "public", "update"})
    if (!is_directory(home + "/" + part))
      return Home_kind::other_files;
  // The launcher is small; anything large named v is not ours.
  const std::string launcher = home + "/v";
  if (lstat(launcher.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 65536)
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
  if (stat(part, &from) != 0 || stat(holder.c_str(), &to) != 0)
    return Carry::rename; // the step itself then says what is wrong
  // Moving a directory to another parent rewrites its "..": it must be writable itself.
  if (from.st_dev == to.st_dev && may_unlink(part) && access(part, W_OK) == 0)
    return Carry::rename;
  return tree_removable(part) ? Carry::copy_and_remove : Carry::copy_and_keep;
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
  if (plan.kind == Home_kind::other_files)
    return "Please choose another installation HOME!\n\n" + home +
           " holds files that are not a VORTILAN installation.";
  return "";
}

const char *described(Home_kind kind) {
  switch (kind) {
  case Home_kind::absent:
    return "nothing";
  case Home_kind::empty_directory:
    return "an empty directory";
  case Home_kind::installation:
    return "a VORTILAN installation";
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

Plan make_plan(const std::string &home, const std::string &working_dir,
               const std::string &user_home) {
  Plan plan;
  plan.home = home;
  plan.working_dir = working_dir;
  plan.user_home = user_home;
  plan.kind = home_kind(home);
  plan.refusal = home_refusal(plan);
  if (!plan.refusal.empty())
    return plan;
  for (const char *part : payload_parts)
    if (!leads_to_directory(part)) {
      plan.refusal = "Installation failed!\n\nThe VORTILAN package (_0, _1, _2) is missing from "
                     "the working directory.";
      return plan;
    }
  // The old home stays while the new one is made: the room it takes is not counted free.
  const std::string location = real_location(home);
  plan.room_in = is_directory(home) ? location : location.substr(0, location.find_last_of('/'));
  if (plan.room_in.empty())
    plan.room_in = "/";
  unsigned long long needed = 0;
  for (int i = 0; i < 3; ++i) {
    plan.carry[i] = how_to_carry(payload_parts[i], plan.room_in);
    if (plan.carry[i] != Carry::rename) {
      const Tree_size size = tree_size(payload_parts[i]);
      plan.copy_bytes += size.bytes;
      needed += size.on_disk;
    }
  }
  struct statvfs fs;
  // A missing parent fails the creation of the home, with its own message.
  if (needed > 0 && statvfs(plan.room_in.c_str(), &fs) == 0 &&
      needed > (unsigned long long)fs.f_bavail * fs.f_frsize)
    plan.refusal = "Installation failed!\n\nNot enough free space for VORTILAN in " +
                   plan.room_in + ".";
  return plan;
}

std::string plan_changes(const Plan &agreed, const Plan &now) {
  std::string changes;
  const auto add = [&changes](const std::string &change) {
    changes += (changes.empty() ? "" : "; ") + change;
  };
  if (now.kind != agreed.kind)
    add(agreed.home + " was " + described(agreed.kind) + " when Install was pressed and now is " +
        described(now.kind));
  if (now.refusal != agreed.refusal && now.kind == agreed.kind) {
    std::string refusal = now.refusal;
    for (size_t at; (at = refusal.find("\n\n")) != std::string::npos;)
      refusal.replace(at, 2, " ");
    if (refusal.back() == '.')
      refusal.pop_back();
    add("now: " + refusal);
  }
  for (int i = 0; i < 3 && now.refusal.empty() && agreed.refusal.empty(); ++i)
    if (now.carry[i] != agreed.carry[i])
      add(std::string(payload_parts[i]) + " was to be " + described(agreed.carry[i]) +
          " and now would be " + described(now.carry[i]));
  if (now.refusal.empty() && agreed.refusal.empty() && now.copy_bytes != agreed.copy_bytes)
    add("the package to be copied was " + std::to_string(agreed.copy_bytes) +
        " bytes and now is " + std::to_string(now.copy_bytes));
  return changes;
}
