// ACLs as the kernel keeps them, in the extended attributes system.posix_acl_access (who
// may do what with an entry beyond its owner, group and others) and system.posix_acl_default
// (what a directory gives the entries made in it), read and written in their stored form: a
// version (2), then entries of a tag, permissions and an id, all little-endian. No library
// is needed for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern const char *const access_acl;
extern const char *const default_acl;

// What an entry is for, and the permissions it gives.
enum : uint16_t {
  acl_user_obj = 0x01, // the owner
  acl_user = 0x02,     // a user named by its id
  acl_group_obj = 0x04,
  acl_group = 0x08, // a group named by its id
  acl_mask = 0x10,  // the most any named entry and the owning group's may give
  acl_other = 0x20,
};
enum : uint16_t { acl_read = 4, acl_write = 2, acl_execute = 1 };

struct Acl_entry {
  uint16_t tag, perm;
  uint32_t id;
};
using Acl = std::vector<Acl_entry>;

// The ACL stored as `value`; false when it is not one of this form.
bool parse_acl(const std::string &value, Acl &acl);
// The stored form of `acl`.
std::string acl_value(const Acl &acl);

// The ACL `name` (access_acl or default_acl) of the open entry `fd`, or with `fd` -1 of the
// entry at `path` (a link at its end not followed), as stored; empty when it has none (its
// mode says all, or its file system keeps no ACLs). False with errno set when it cannot be
// read.
bool read_acl(int fd, const std::string &path, const char *name, std::string &value);

// The permissions `entry` of `acl` gives: a named entry's and the owning group's within the
// mask.
uint16_t effective_perm(const Acl &acl, const Acl_entry &entry);

// The name of the user or group a named entry is for, or its number when it has none.
std::string acl_id_name(const Acl_entry &entry);

// `entry` as getfacl writes it, "user:nobody:rwx", "default:group:staff:r-x", the user or
// group by name where it has one.
std::string acl_entry_text(const Acl_entry &entry, bool is_default);

// The stored ACL `value` with write taken from every entry but the owner's, so that no one
// else may write to the entry (or, for a default ACL, to what is made in it) through it;
// `value` itself when it gives no one else write, or is no ACL of this form.
std::string closed_acl(const std::string &value);

// The ACL `name` of the open directory or file `fd` (not opened O_PATH) closed as
// closed_acl does; `was` is its stored value before, or empty when it needed no change.
// False with errno set when it cannot be read or set.
bool close_acl(int fd, const char *name, std::string &was);
