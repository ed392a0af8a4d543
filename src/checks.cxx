// Checks made before the installation touches the disk.
#include "checks.h"

#include "launcher.h"
#include "steps.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

// Whether `path` is a directory or a link to one.
bool leads_to_directory(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

unsigned long long tree_bytes;
int add_bytes(const char *, const struct stat *st, int, struct FTW *) {
  tree_bytes += (unsigned long long)st->st_blocks * 512;
  return 0;
}

// Bytes the tree at `path` takes on disk.
unsigned long long disk_usage(const char *path) {
  tree_bytes = 0;
  nftw(path, add_bytes, 64, FTW_PHYS);
  return tree_bytes;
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

bool path_exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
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

bool payload_present() {
  for (const char *name : payload_parts)
    if (!leads_to_directory(name))
      return false;
  return true;
}

std::string short_of_space(const std::string &home) {
  // The old home stays while the new one is made: the room it takes is not counted free.
  const std::string holder =
      is_directory(home) ? real_location(home) : parent_of(real_location(home));
  struct statvfs fs;
  if (statvfs(holder.c_str(), &fs) != 0)
    return ""; // a missing parent fails the creation of the home, with its own message
  unsigned long long needed = 0;
  for (const char *name : payload_parts)
    if (how_to_carry(name, holder) != Carry::rename)
      needed += disk_usage(name);
  unsigned long long available = (unsigned long long)fs.f_bavail * fs.f_frsize;
  return needed > available ? holder : "";
}
