// The locks on the package's parts, each checked to be the part the plan found.
#include "package_hold.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

Package_hold::~Package_hold() {
  for (int fd : fds)
    if (fd >= 0)
      close(fd);
}

Package_hold::Result Package_hold::take(const Plan &plan, const Carry how[3]) {
  for (int i = 0; i < 3; ++i) {
    const bool kept = how[i] == Carry::copy_and_keep;
    fds[i] = open(payload_parts[i],
                  O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | (kept ? 0 : O_NOFOLLOW));
    if (fds[i] < 0)
      return changed; // gone, or a link where a directory was
    if (flock(fds[i], (kept ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0 && errno == EWOULDBLOCK)
      return taken;
    // What is locked is what the part's path leads to now, and that is the part planned.
    struct stat held, now;
    if (fstat(fds[i], &held) != 0 || stat(payload_parts[i], &now) != 0 ||
        held.st_dev != now.st_dev || held.st_ino != now.st_ino ||
        entry_id(payload_parts[i], true) != plan.part_id[i])
      return changed;
  }
  return held;
}
