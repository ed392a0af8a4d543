// Copying one entry faithfully, as `mv` leaves it across file systems: a file's data around
// its holes (a clone where the file systems allow it), and every entry's owner, extended
// attributes (ACLs included), mode, file capability and times, in an order that keeps them.
// Below the copier, which walks the tree and shares the files out among its workers.
#pragma once

#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

class Sha256;

// An entry for the attribute calls: an open descriptor of it (a file or a directory), or,
// with `fd` -1, its name in the open directory `dir` (a link, a fifo, a device or a socket,
// none of which is opened).
struct Entry_at {
  int fd;
  int dir = -1;
  const char *name = nullptr;
};

// Whether a file of status `st` may hold holes: it takes fewer blocks than its size needs.
inline bool may_have_holes(const struct stat &st) {
  return (unsigned long long)st.st_blocks * 512 < (unsigned long long)st.st_size;
}

// The bytes of the file open as `fd` (status `st`) that a copy writes: its data, its holes
// left out. Its size when it holds no holes.
unsigned long long data_bytes(int fd, const struct stat &st);

// Copies the data of `from` (status `st`) into `to`, a new empty file, around its holes,
// which stay holes; `to` ends with the size of `from`. Tries a clone first while `try_clone`
// holds (it is cleared where the file systems do not allow one). Each piece of at most
// `piece` bytes written is told to `wrote` (its offset and length; a clone as one piece),
// which may stop the copy by answering false. 0 when done, ECANCELED when stopped, or the
// errno of the failure. With `hash`, the data is read here, never cloned nor sent in the
// kernel, and all of it (holes as the zeros they read as) added to `hash` as it is read, so
// that the sum is of the very bytes written.
int copy_data(int from, int to, const struct stat &st, size_t piece, bool &try_clone,
              std::vector<char> &buffer, const std::function<bool(off_t, off_t)> &wrote,
              Sha256 *hash = nullptr);

// An extended attribute that a copy could not keep, and why (the target's file system
// cannot hold it, or the user may not set it).
struct Not_kept {
  std::string attribute;
  int err;
};

// Gives the copy `to` the attributes of `from`, whose status is `st`: its owner (as root),
// its extended attributes (its ACLs without write for anyone but the owner, as closed_acl
// makes them), the mode `mode`, its file capability and its times, in that
// order, since a change of owner clears a capability and the setuid bits. A link keeps its
// own mode. An extended attribute that cannot be kept, and a link's owner or times that
// cannot be set, are added to `not_kept` and are no failure; false with errno set when the
// owner, the mode or the times of anything else cannot be set.
bool keep_attributes(const Entry_at &from, const Entry_at &to, const struct stat &st, mode_t mode,
                     std::vector<Not_kept> &not_kept);
