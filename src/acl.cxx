// ACLs read, changed and written in the form the kernel stores them in.
#include "acl.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

const char *const access_acl = "system.posix_acl_access";
const char *const default_acl = "system.posix_acl_default";

namespace {

constexpr uint32_t acl_version = 2;
constexpr size_t header_size = 4, entry_size = 8;

uint32_t little(const std::string &value, size_t at, int bytes) {
  uint32_t n = 0;
  for (int i = bytes - 1; i >= 0; --i)
    n = n << 8 | (unsigned char)value[at + i];
  return n;
}

void put_little(std::string &value, uint32_t n, int bytes) {
  for (int i = 0; i < bytes; ++i, n >>= 8)
    value += (char)(n & 0xff);
}

// The ACL `name` of `fd` (or of `path`, with `fd` -1) into `buffer`, sized by `size`.
ssize_t get(int fd, const std::string &path, const char *name, void *buffer, size_t size) {
  return fd >= 0 ? fgetxattr(fd, name, buffer, size) : lgetxattr(path.c_str(), name, buffer, size);
}

} // namespace

bool parse_acl(const std::string &value, Acl &acl) {
  acl.clear();
  if (value.size() < header_size || (value.size() - header_size) % entry_size != 0 ||
      little(value, 0, 4) != acl_version)
    return false;
  for (size_t at = header_size; at < value.size(); at += entry_size)
    acl.push_back({(uint16_t)little(value, at, 2), (uint16_t)little(value, at + 2, 2),
                   little(value, at + 4, 4)});
  return true;
}

std::string acl_value(const Acl &acl) {
  std::string value;
  put_little(value, acl_version, 4);
  for (const Acl_entry &entry : acl) {
    put_little(value, entry.tag, 2);
    put_little(value, entry.perm, 2);
    put_little(value, entry.id, 4);
  }
  return value;
}

bool read_acl(int fd, const std::string &path, const char *name, std::string &value) {
  value.clear();
  for (;;) {
    const ssize_t size = get(fd, path, name, nullptr, 0);
    if (size < 0)
      return errno == ENODATA || errno == ENOTSUP;
    value.resize(size);
    const ssize_t got = size > 0 ? get(fd, path, name, &value[0], value.size()) : 0;
    if (got >= 0) {
      value.resize(got);
      return true;
    }
    if (errno != ERANGE) // grown meanwhile: asked again
      return errno == ENODATA || errno == ENOTSUP;
  }
}

uint16_t effective_perm(const Acl &acl, const Acl_entry &entry) {
  if (entry.tag != acl_user && entry.tag != acl_group && entry.tag != acl_group_obj)
    return entry.perm;
  for (const Acl_entry &mask : acl)
    if (mask.tag == acl_mask)
      return entry.perm & mask.perm;
  return entry.perm;
}

std::string acl_id_name(const Acl_entry &entry) {
  std::vector<char> buffer(1024);
  for (;;) {
    int err;
    const char *name = nullptr;
    if (entry.tag == acl_user) {
      struct passwd pw, *found = nullptr;
      err = getpwuid_r(entry.id, &pw, buffer.data(), buffer.size(), &found);
      name = found ? found->pw_name : nullptr;
    } else {
      struct group gr, *found = nullptr;
      err = getgrgid_r(entry.id, &gr, buffer.data(), buffer.size(), &found);
      name = found ? found->gr_name : nullptr;
    }
    if (err == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    return name ? name : std::to_string(entry.id);
  }
}

std::string acl_entry_text(const Acl_entry &entry, bool is_default) {
  std::string text = is_default ? "default:" : "";
  switch (entry.tag) {
  case acl_user_obj:
    text += "user::";
    break;
  case acl_user:
    text += "user:" + acl_id_name(entry) + ":";
    break;
  case acl_group_obj:
    text += "group::";
    break;
  case acl_group:
    text += "group:" + acl_id_name(entry) + ":";
    break;
  case acl_mask:
    text += "mask::";
    break;
  default:
    text += "other::";
    break;
  }
  text += entry.perm & acl_read ? 'r' : '-';
  text += entry.perm & acl_write ? 'w' : '-';
  text += entry.perm & acl_execute ? 'x' : '-';
  return text;
}

std::string closed_acl(const std::string &value) {
  Acl acl;
  if (!parse_acl(value, acl))
    return value;
  bool changed = false;
  for (Acl_entry &entry : acl)
    if (entry.tag != acl_user_obj && (entry.perm & acl_write)) {
      entry.perm &= ~acl_write;
      changed = true;
    }
  return changed ? acl_value(acl) : value;
}

bool close_acl(int fd, const char *name, std::string &was) {
  std::string value;
  was.clear();
  if (!read_acl(fd, "", name, value))
    return false;
  const std::string closed = closed_acl(value);
  if (closed == value)
    return true;
  if (fsetxattr(fd, name, closed.data(), closed.size(), 0) != 0)
    return false;
  was = value;
  return true;
}
