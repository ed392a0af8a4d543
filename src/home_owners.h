// Who may change the installation home. The launcher and the program run as the user who
// installed them, so whoever else may change the home, or a directory on the way to it,
// could make that user run anything.
#pragma once

#include <string>
#include <sys/types.h>

// Why `home` may be changed by users other than `user` and root, as the second line of the
// refusal ("D may be changed by other users: ..."); empty when it may not.
// Every existing directory on the way to the home is looked at, from "/" down: along the
// path as chosen (the launcher uses that path) and, for each link on it, along the place
// the link leads to. With `home_kept` (the home stays in place and the installation goes
// into it) the home itself is looked at too. Each must be owned by root or by `user` and
// must not be writable by others; a directory above the home may be writable by all when
// it is sticky (as /tmp), since others may then not rename or remove what is not theirs.
// For the same reason a link on the way that lies in a sticky directory must be root's or
// the user's. Group write is allowed: that is how an administrator shares on purpose.
// An ACL counts as the mode does: an entry that lets a user other than `user` and root, or
// a group with anyone else in it, write (within the mask) is refused, named as getfacl
// writes it; and the home that stays must not give anyone but them write to what is made in
// it through its default ACL. The owning group's entry is its group write.
// Beyond the first component that does not exist (or cannot be looked at) nothing is
// looked at: it is made by the installation, or the making fails. More links on the way
// than the kernel follows are refused too, as the path cannot be checked.
std::string changeable_by_others(const std::string &home, bool home_kept, uid_t user);

// The inode flags (FS_IOC_GETFLAGS, as chattr sets them) of the directory or file `path`,
// read through a descriptor; 0 for any other entry, or when they cannot be read.
int inode_flags(const std::string &path);

// Whether `user` may certainly rename `path` within its parent, as an old home is moved
// aside: the parent writable by the user as its mode tells (for a user who does not own it,
// by the group and by others alike, whatever the user's groups), not sticky or the parent's
// or the entry's owner the user, neither append-only nor immutable, and `path` no mount
// point. Root may rename anything else. When false, the entries of the home are moved aside
// inside it instead, and the home itself stays.
bool may_rename_in_parent(const std::string &path, uid_t user);

// Why what stands at `home` cannot be set aside as an old home is (old_home.h), in a
// sentence: it is append-only or immutable (chattr +a, +i), which no rename of it gets
// past, nor, where its entries are to be moved aside inside it (`inside`), a rename of any
// entry of its that is so; empty when nothing tells so.
std::string why_not_set_aside(const std::string &home, bool inside);
