// Who may change the installation home: the directories on the way to it, where its links
// lead, and the home itself when it stays.
#include "home_owners.h"

#include "acl.h"
#include "file_system.h"

#include <cerrno>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// As many links as the kernel follows in one path; beyond that it gives up too (ELOOP).
constexpr int link_limit = 40;

// The components of `path`, empty ones (from "//" or a slash at the end) left out.
std::deque<std::string> components(const std::string &path) {
  std::deque<std::string> names;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos)
      slash = path.size();
    if (slash > start)
      names.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return names;
}

bool trusted_owner(uid_t owner, uid_t user) {
  return owner == 0 || owner == user;
}

std::string belongs_to_another(const std::string &path) {
  return path + " may be changed by other users: it belongs to another user.";
}

// Whether no one but `user` and root may act as the group `gid`: each member it lists is one
// of them, and no other user has it for their own group. A group that cannot be looked up
// is not.
bool users_own_group(gid_t gid, uid_t user) {
  std::vector<char> buffer(1024);
  struct group gr, *found = nullptr;
  int err;
  while ((err = getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 4);
  if (!found)
    return false;
  std::vector<char> more(1024);
  for (char **member = gr.gr_mem; *member; ++member) {
    struct passwd pw, *is = nullptr;
    while (getpwnam_r(*member, &pw, more.data(), more.size(), &is) == ERANGE &&
           more.size() < (1u << 20))
      more.resize(more.size() * 4);
    if (!is || !trusted_owner(is->pw_uid, user))
      return false;
  }
  bool alone = true;
  setpwent();
  struct passwd pw, *next = nullptr;
  while (alone && getpwent_r(&pw, more.data(), more.size(), &next) == 0 && next)
    alone = next->pw_gid != gid || trusted_owner(next->pw_uid, user);
  endpwent();
  return alone;
}

// Why the ACL of the directory `path` (its default ACL, with `is_default`) lets others than
// `user` and root write to it (or to what is made in it): a named user's entry, a named
// group's not the user's alone, within the mask, and for what is made in it anyone's; empty
// when it does not. The owning group may write, as by its mode; others' write in the access
// ACL is their mode's.
std::string acl_refusal(const std::string &path, bool is_default, uid_t user) {
  std::string value;
  Acl acl;
  if (!read_acl(-1, path, is_default ? default_acl : access_acl, value) || !parse_acl(value, acl))
    return "";
  for (const Acl_entry &entry : acl) {
    if (!(effective_perm(acl, entry) & acl_write))
      continue;
    std::string who;
    if (entry.tag == acl_user && !trusted_owner(entry.id, user))
      who = "the user " + acl_id_name(entry);
    else if (entry.tag == acl_group && !users_own_group(entry.id, user))
      who = "the group " + acl_id_name(entry);
    else if (entry.tag == acl_other && is_default)
      who = "anyone";
    else
      continue;
    return path + " may be changed by other users: " + who + " may write to " +
           (is_default ? "what is made in it" : "it") + " (ACL entry " +
           acl_entry_text(entry, is_default) + ").";
  }
  return "";
}

// Why the directory `path` with `st` may be changed by others than `user` and root, by its
// owner, its mode or its ACL; empty when it may not. `above_home`: it lies above the home,
// where a sticky bit makes writing by others harmless; the home itself (when it stays) may
// not give others write to what is made in it either.
std::string why_changeable(const std::string &path, const struct stat &st, uid_t user,
                           bool above_home) {
  if (!trusted_owner(st.st_uid, user))
    return belongs_to_another(path);
  const bool sticky_above = above_home && (st.st_mode & S_ISVTX);
  if ((st.st_mode & S_IWOTH) && !sticky_above)
    return path + " may be changed by other users: anyone may write to it.";
  if (sticky_above)
    return "";
  const std::string why = acl_refusal(path, false, user);
  return why.empty() && !above_home ? acl_refusal(path, true, user) : why;
}

// Whether `path` (with `st`, its parent's `parent_st`) is a mount point: another file
// system than its parent's, or the top of a bind mount within one, as the kernel tells
// where it can.
bool mount_point(const std::string &path, const struct stat &st, const struct stat &parent_st) {
  if (st.st_dev != parent_st.st_dev)
    return true;
#if defined(SYS_statx) && defined(STATX_ATTR_MOUNT_ROOT)
  struct statx stx;
  if (syscall(SYS_statx, AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &stx) == 0 &&
      (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
    return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#else
  (void)path;
#endif
  return false;
}

// The sentence for `path` that is append-only or immutable, as its inode flags say; empty
// when it is neither, or they cannot be read.
std::string unmovable(const std::string &path) {
  const int flags = inode_flags(path);
  const char *what = flags & FS_IMMUTABLE_FL ? "immutable (chattr +i)"
                     : flags & FS_APPEND_FL  ? "append-only (chattr +a)"
                                             : nullptr;
  if (!what)
    return "";
  return path + " is " + what + ": it cannot be moved aside to make room for VORTILAN.";
}

} // namespace

std::string changeable_by_others(const std::string &home, bool home_kept, uid_t user) {
  std::string start = home;
  if (home.empty() || home[0] != '/') {
    char here[PATH_MAX];
    if (!getcwd(here, sizeof here))
      return "The working directory cannot be found.";
    start = joined(here, home);
  }
  std::deque<std::string> left = components(start);
  // A home that does not stay is made anew where it is: only the way to it counts.
  if (!home_kept && !left.empty())
    left.pop_back();

  // The walk goes as the kernel goes: `dir` is the directory reached, a real one (no link
  // in it), with `dir_st`; each directory entered is looked at once the next one is
  // entered, since only the last one may be the home.
  std::string dir = "/";
  struct stat st, dir_st;
  if (lstat("/", &dir_st) != 0)
    return "";
  const auto enter = [&](const std::string &path, const struct stat &path_st) {
    std::string why = why_changeable(dir, dir_st, user, true);
    dir = path;
    dir_st = path_st;
    return why;
  };
  int links = 0;
  bool reached = true;
  while (!left.empty()) {
    const std::string name = left.front();
    left.pop_front();
    if (name == ".")
      continue;
    const std::string path = name == ".." ? parent_of(dir) : joined(dir, name);
    if (lstat(path.c_str(), &st) != 0) {
      reached = false; // nothing more exists on the way: it is made, or the making fails
      break;
    }
    if (S_ISLNK(st.st_mode)) {
      // Others may replace a link of theirs in a sticky directory.
      if ((dir_st.st_mode & S_ISVTX) && !trusted_owner(st.st_uid, user))
        return belongs_to_another(path);
      if (++links > link_limit)
        return home + " cannot be checked: there are too many links on the way to it.";
      std::vector<char> target(st.st_size > 0 ? st.st_size + 1 : PATH_MAX);
      const ssize_t length = readlink(path.c_str(), target.data(), target.size());
      if (length < 0 || (size_t)length >= target.size()) {
        reached = false;
        break;
      }
      const std::string to(target.data(), length);
      std::deque<std::string> more = components(to);
      left.insert(left.begin(), more.begin(), more.end());
      if (!to.empty() && to[0] == '/') {
        struct stat root_st;
        if (lstat("/", &root_st) != 0)
          return "";
        const std::string why = enter("/", root_st);
        if (!why.empty())
          return why;
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      reached = false; // a file on the way: the making of the home fails
      break;
    }
    const std::string why = enter(path, st);
    if (!why.empty())
      return why;
  }
  return why_changeable(dir, dir_st, user, !(home_kept && reached));
}

int inode_flags(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
    return 0;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  int flags = 0;
  if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
    flags = 0;
  if (fd >= 0)
    close(fd);
  return flags;
}

bool may_rename_in_parent(const std::string &path, uid_t user) {
  const size_t slash = path.find_last_of('/');
  const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.empty() || name == "." || name == "..")
    return false; // no entry of its parent by that name: never renamed
  struct stat st, parent_st;
  if (lstat(path.c_str(), &st) != 0 || stat(parent.c_str(), &parent_st) != 0)
    return false;
  if (mount_point(path, st, parent_st) ||
      (inode_flags(parent) & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0)
    return false;
  if (user == 0)
    return true;
  const mode_t mode = parent_st.st_mode;
  const bool writable = parent_st.st_uid == user
                            ? (mode & (S_IWUSR | S_IXUSR)) == (S_IWUSR | S_IXUSR)
                            : (mode & (S_IWGRP | S_IXGRP | S_IWOTH | S_IXOTH)) ==
                                  (S_IWGRP | S_IXGRP | S_IWOTH | S_IXOTH);
  const bool sticky_not_ours = (mode & S_ISVTX) && parent_st.st_uid != user && st.st_uid != user;
  return writable && !sticky_not_ours;
}

std::string why_not_set_aside(const std::string &home, bool inside) {
  std::string why = unmovable(home);
  std::vector<std::string> names;
  std::string unread; // what cannot be listed is not moved aside: its rename fails then
  if (why.empty() && inside && directory_names(home, names, unread))
    for (size_t i = 0; i < names.size() && why.empty(); ++i)
      why = unmovable(home + "/" + names[i]);
  return why;
}
