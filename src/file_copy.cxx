// One entry copied faithfully: the data around the holes (sendfile in the kernel, read and
// write where the file systems do not allow it, a clone where they do), then owner,
// extended attributes, mode, capability and times. The attribute calls take a descriptor,
// or for an entry that is not opened its name below /proc/self/fd/DIR, so that no path
// length limit applies and no link is followed.
#include "file_copy.h"

#include "acl.h"
#include "package_sums.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr size_t buffer_size = 1u << 17;        // for read and write, where sendfile cannot be used
constexpr size_t hashed_buffer_size = 1u << 20; // for data read to be hashed: fewer pieces

// The attribute that a change of owner clears: kept last but the times.
const char *const capability = "security.capability";

// Copies `from` from `at` to `end` (or to its end, when `end` is negative) to the same place
// of `to`, in pieces; each read into `buffer` is added to `hash`, when given.
int copy_range(int from, int to, off_t at, off_t end, size_t piece, bool &in_kernel,
               std::vector<char> &buffer, const std::function<bool(off_t, off_t)> &wrote,
               Sha256 *hash) {
  if (lseek(to, at, SEEK_SET) < 0)
    return errno;
  while (end < 0 || at < end) {
    const size_t want = end < 0 ? piece : std::min<off_t>(piece, end - at);
    ssize_t n;
    if (in_kernel) {
      off_t offset = at;
      n = sendfile(to, from, &offset, want);
      if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
        in_kernel = false;
        continue;
      }
    } else {
      buffer.resize(hash ? hashed_buffer_size : buffer_size);
      n = pread(from, buffer.data(), std::min(want, buffer.size()), at);
      if (hash && n > 0)
        hash->add(buffer.data(), n);
      for (ssize_t written = 0; n > 0 && written < n;) {
        const ssize_t w = write(to, buffer.data() + written, n - written);
        if (w < 0 && errno != EINTR)
          return errno;
        written += w > 0 ? w : 0;
      }
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return errno;
    if (n == 0)
      return 0; // the file ends sooner
    if (!wrote(at, n))
      return ECANCELED;
    at += n;
  }
  return 0;
}

// The entry's name below its directory's descriptor, for the l- calls.
std::string proc_path(const Entry_at &entry) {
  return "/proc/self/fd/" + std::to_string(entry.dir) + "/" + entry.name;
}

ssize_t list_names(const Entry_at &e, char *list, size_t size) {
  return e.fd >= 0 ? flistxattr(e.fd, list, size) : llistxattr(proc_path(e).c_str(), list, size);
}

ssize_t get_value(const Entry_at &e, const char *name, void *value, size_t size) {
  return e.fd >= 0 ? fgetxattr(e.fd, name, value, size)
                   : lgetxattr(proc_path(e).c_str(), name, value, size);
}

int set_value(const Entry_at &e, const char *name, const void *value, size_t size) {
  return e.fd >= 0 ? fsetxattr(e.fd, name, value, size, 0)
                   : lsetxattr(proc_path(e).c_str(), name, value, size, 0);
}

// The names of the extended attributes of `e`; a failure to list them is one not kept.
std::vector<std::string> attribute_names(const Entry_at &e, std::vector<Not_kept> &not_kept) {
  std::vector<char> list;
  for (;;) {
    const ssize_t size = list_names(e, nullptr, 0);
    if (size == 0)
      return {};
    list.resize(size > 0 ? size : 0);
    const ssize_t got = size > 0 ? list_names(e, list.data(), list.size()) : -1;
    if (got >= 0) {
      list.resize(got);
      break;
    }
    if (errno == ERANGE)
      continue; // more came meanwhile
    if (errno != ENOTSUP)
      not_kept.push_back({"extended attributes", errno});
    return {};
  }
  std::vector<std::string> names;
  for (size_t at = 0; at < list.size(); at += std::strlen(list.data() + at) + 1)
    names.push_back(list.data() + at);
  return names;
}

// Copies the attribute `name` from `from` to `to`; what cannot be set is noted, not failed.
void copy_attribute(const Entry_at &from, const Entry_at &to, const std::string &name,
                    std::vector<Not_kept> &not_kept) {
  std::vector<char> value;
  ssize_t got;
  do {
    const ssize_t size = get_value(from, name.c_str(), nullptr, 0);
    if (size < 0) {
      if (errno != ENODATA) // gone meanwhile: nothing to keep
        not_kept.push_back({name, errno});
      return;
    }
    value.resize(size);
    got = get_value(from, name.c_str(), value.data(), value.size());
  } while (got < 0 && errno == ERANGE);
  if (got >= 0 && (name == access_acl || name == default_acl)) {
    // Installed, and what is made later in an installed directory, are no one else's to
    // change: no entry but the owner's keeps write, even under a mask that takes it.
    const std::string closed = closed_acl(std::string(value.data(), got));
    value.assign(closed.begin(), closed.end());
    got = value.size();
  }
  if (got < 0 || set_value(to, name.c_str(), value.data(), got) != 0)
    not_kept.push_back({name, errno});
}

bool set_owner(const Entry_at &e, const struct stat &st) {
  return e.fd >= 0 ? fchown(e.fd, st.st_uid, st.st_gid) == 0
                   : fchownat(e.dir, e.name, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) == 0;
}

bool set_mode(const Entry_at &e, mode_t mode) {
  return e.fd >= 0 ? fchmod(e.fd, mode) == 0 : fchmodat(e.dir, e.name, mode, 0) == 0;
}

bool set_times(const Entry_at &e, const struct stat &st) {
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  return e.fd >= 0 ? futimens(e.fd, times) == 0
                   : utimensat(e.dir, e.name, times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether a failure to give the copy `to` of an entry of status `st` its `what` is one
// noted in `not_kept` rather than a failure: a link's own owner and times, which nothing
// goes by, since its target's count. Some file systems cannot set them: sshfs sets those of
// the link's target instead, and fails for a link whose target is missing.
bool noted(const struct stat &st, const char *what, std::vector<Not_kept> &not_kept) {
  if (!S_ISLNK(st.st_mode))
    return false;
  not_kept.push_back({std::string("the ") + what + " of a link", errno});
  return true;
}

// A hole from `at` to `end`, read as zeros, added to `hash`.
void hash_hole(Sha256 &hash, off_t at, off_t end) {
  static const char zeros[1 << 16] = {};
  for (; at < end; at += std::min<off_t>(sizeof zeros, end - at))
    hash.add(zeros, std::min<off_t>(sizeof zeros, end - at));
}

} // namespace

unsigned long long data_bytes(int fd, const struct stat &st) {
  if (!may_have_holes(st))
    return st.st_size;
  unsigned long long bytes = 0;
  for (off_t at = 0;;) {
    const off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0)
      return errno == ENXIO ? bytes : st.st_size; // no more data, or holes not told
    const off_t hole = lseek(fd, data, SEEK_HOLE);
    if (hole < 0)
      return st.st_size;
    bytes += hole - data;
    at = hole;
  }
}

int copy_data(int from, int to, const struct stat &st, size_t piece, bool &try_clone,
              std::vector<char> &buffer, const std::function<bool(off_t, off_t)> &wrote,
              Sha256 *hash) {
  if (try_clone && !hash) {
    if (ioctl(to, FICLONE, from) == 0)
      return wrote(0, data_bytes(from, st)) ? 0 : ECANCELED;
    try_clone = false; // across file systems, or not theirs to do: not tried again
  }
  bool in_kernel = !hash; // what is hashed is read here
  if (!may_have_holes(st))
    return copy_range(from, to, 0, -1, piece, in_kernel, buffer, wrote, hash);
  for (off_t at = 0;;) {
    const off_t data = lseek(from, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) {
      if (hash)
        hash_hole(*hash, at, st.st_size);
      break; // only a hole is left
    }
    if (data < 0) // holes not told: all of it is copied
      return copy_range(from, to, at, -1, piece, in_kernel, buffer, wrote, hash);
    const off_t hole = lseek(from, data, SEEK_HOLE);
    if (hole < 0)
      return errno;
    if (hash)
      hash_hole(*hash, at, data);
    if (const int err = copy_range(from, to, data, hole, piece, in_kernel, buffer, wrote, hash))
      return err;
    at = hole;
  }
  return ftruncate(to, st.st_size) == 0 ? 0 : errno;
}

bool keep_attributes(const Entry_at &from, const Entry_at &to, const struct stat &st, mode_t mode,
                     std::vector<Not_kept> &not_kept) {
  if (geteuid() == 0 && !set_owner(to, st) && !noted(st, "owner", not_kept))
    return false;
  const std::vector<std::string> names = attribute_names(from, not_kept);
  for (const std::string &name : names)
    if (name != capability)
      copy_attribute(from, to, name, not_kept);
  if (!S_ISLNK(st.st_mode) && !set_mode(to, mode))
    return false;
  if (std::find(names.begin(), names.end(), capability) != names.end())
    copy_attribute(from, to, capability, not_kept);
  return set_times(to, st) || noted(st, "times", not_kept);
}
