// Copying a payload directory, entry by entry through directory descriptors (so that no
// path length limit applies inside the tree), files in pieces with sendfile, each piece's
// write-back to the disk started at once and awaited a little later.
#include "copy.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t piece = 4u << 20; // bytes copied between two questions whether to go on

// Pieces written whose way to the disk has been started: the copy runs at most this far
// ahead of the disk, so that the progress shown is what reached it, and the flush after the
// copy finds little left to write.
constexpr unsigned long long ahead_bytes = 64ull << 20;
constexpr size_t ahead_pieces = 128;

// The pieces written but not yet known to be on the disk, oldest first. Each holds a
// descriptor of its own, so that its file can be closed in the meantime.
class Write_back {
public:
  explicit Write_back(Copy_progress &progress) : progress(progress) {}
  ~Write_back() {
    for (const Piece &p : pieces)
      close(p.fd);
  }

  // Starts the way of `length` bytes at `offset` of `fd` to the disk. False with the reason
  // when that cannot be done or an earlier piece did not reach the disk.
  bool start(int fd, off_t offset, off_t length, const std::string &path, std::string &reason) {
    int own = dup(fd);
    if (own < 0) {
      reason = path + ": " + std::strerror(errno);
      return false;
    }
    pieces.push_back({own, offset, length, path});
    unsettled += length;
    if (sync_file_range(own, offset, length, SYNC_FILE_RANGE_WRITE) != 0) {
      reason = path + ": " + std::strerror(errno);
      return false;
    }
    while (unsettled > ahead_bytes || pieces.size() > ahead_pieces)
      if (!settle_oldest(reason))
        return false;
    return true;
  }

  bool empty() const { return pieces.empty(); }

  // Waits for the oldest piece to reach the disk (a failed write-back, EIO or ENOSPC, is
  // reported here) and counts its bytes as done.
  bool settle_oldest(std::string &reason) {
    const Piece p = pieces.front();
    pieces.pop_front();
    unsettled -= p.length;
    const unsigned flags =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    const bool ok = sync_file_range(p.fd, p.offset, p.length, flags) == 0;
    if (!ok)
      reason = p.path + ": " + std::strerror(errno);
    close(p.fd);
    progress.done += p.length;
    return ok;
  }

private:
  struct Piece {
    int fd;
    off_t offset, length;
    std::string path;
  };

  Copy_progress &progress;
  std::deque<Piece> pieces;
  unsigned long long unsettled = 0;
};

class Copier {
public:
  Copier(Copy_progress &progress, std::string &error)
      : progress(progress), error(error), written(progress) {}

  // Waits until all that was copied is on the disk, asking after each piece whether to go
  // on, so that the window stays alive and Cancel works while a slow disk catches up.
  bool finish() {
    while (!written.empty())
      if (!written.settle_oldest(error) || !go_on())
        return false;
    return go_on();
  }

  // Copies `name` in `from_dir` to `to_name` in `to_dir`; `path` names it in messages.
  bool entry(int from_dir, const char *name, int to_dir, const char *to_name,
             const std::string &path) {
    struct stat st;
    if (fstatat(from_dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return fail(path, errno);
    if (S_ISDIR(st.st_mode))
      return directory(from_dir, name, to_dir, to_name, st, path);
    if (S_ISREG(st.st_mode))
      return file(from_dir, name, to_dir, to_name, st, path);
    if (S_ISLNK(st.st_mode))
      return link(from_dir, name, to_dir, to_name, st, path);
    if (S_ISFIFO(st.st_mode)) {
      if (mkfifoat(to_dir, to_name, 0600) != 0)
        return fail(path, errno);
      return keep_attributes(to_dir, to_name, st, path, 0);
    }
    error = path + ": cannot copy a device or socket";
    return false;
  }

private:
  bool fail(const std::string &path, int err) {
    error = path + ": " + std::strerror(err);
    return false;
  }

  bool go_on() {
    if (progress.go_on())
      return true;
    progress.stopped = true;
    error = "stopped";
    return false;
  }

  // Owner (as root), mode and times of the copy `name` in `dir`, from `st`. `extra` adds
  // mode bits. Links keep their own: their mode is not theirs to set.
  bool keep_attributes(int dir, const char *name, const struct stat &st, const std::string &path,
                       mode_t extra) {
    if (geteuid() == 0 && fchownat(dir, name, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
      return fail(path, errno);
    if (!S_ISLNK(st.st_mode) && fchmodat(dir, name, (st.st_mode & 07777) | extra, 0) != 0)
      return fail(path, errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (utimensat(dir, name, times, AT_SYMLINK_NOFOLLOW) != 0)
      return fail(path, errno);
    return true;
  }

  bool directory(int from_dir, const char *name, int to_dir, const char *to_name,
                 const struct stat &st, const std::string &path) {
    int from = openat(from_dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0)
      return fail(path, errno);
    DIR *listing = fdopendir(from);
    if (!listing) {
      close(from);
      return fail(path, errno);
    }
    bool ok = mkdirat(to_dir, to_name, 0700) == 0 || fail(path, errno);
    int to = ok ? openat(to_dir, to_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    ok = ok && (to >= 0 || fail(path, errno));
    while (ok) {
      errno = 0;
      const struct dirent *item = readdir(listing);
      if (!item) {
        ok = errno == 0 || fail(path, errno);
        break;
      }
      const char *n = item->d_name;
      if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0)
        ok = entry(dirfd(listing), n, to, n, path + "/" + n);
    }
    closedir(listing);
    if (to >= 0)
      close(to);
    return ok && keep_attributes(to_dir, to_name, st, path, S_IRWXU);
  }

  bool file(int from_dir, const char *name, int to_dir, const char *to_name, const struct stat &st,
            const std::string &path) {
    int from = openat(from_dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0)
      return fail(path, errno);
    int to = openat(to_dir, to_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = to >= 0 ? contents(from, to, path) : fail(path, errno);
    close(from);
    if (to >= 0 && close(to) != 0 && ok)
      ok = fail(path, errno);
    return ok && keep_attributes(to_dir, to_name, st, path, 0) && go_on();
  }

  // The bytes of `from` into `to`: sendfile copies in the kernel; read and write where the
  // file systems do not allow it.
  bool contents(int from, int to, const std::string &path) {
    bool in_kernel = true;
    std::vector<char> buffer;
    for (off_t at = 0;;) {
      ssize_t n;
      if (in_kernel) {
        n = sendfile(to, from, nullptr, piece);
        if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
          in_kernel = false;
          continue;
        }
      } else {
        buffer.resize(1u << 17);
        n = read(from, buffer.data(), buffer.size());
        for (ssize_t written = 0; n > 0 && written < n;) {
          ssize_t w = write(to, buffer.data() + written, n - written);
          if (w < 0 && errno != EINTR)
            return fail(path, errno);
          written += w > 0 ? w : 0;
        }
      }
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        return fail(path, errno);
      if (n == 0)
        return true;
      if (!written.start(to, at, n, path, error))
        return false;
      at += n;
      if ((size_t)n == piece && !go_on())
        return false;
    }
  }

  bool link(int from_dir, const char *name, int to_dir, const char *to_name, const struct stat &st,
            const std::string &path) {
    std::vector<char> target(st.st_size + 1);
    ssize_t n = readlinkat(from_dir, name, target.data(), target.size());
    if (n < 0)
      return fail(path, errno);
    if ((size_t)n >= target.size()) {
      error = path + ": the link changed while it was copied";
      return false;
    }
    target[n] = '\0';
    if (symlinkat(target.data(), to_dir, to_name) != 0)
      return fail(path, errno);
    return keep_attributes(to_dir, to_name, st, path, 0);
  }

  Copy_progress &progress;
  std::string &error;
  Write_back written;
};

} // namespace

bool copy_tree(const std::string &from, const std::string &to, Copy_progress &progress,
               std::string &error) {
  Copier copier(progress, error);
  return copier.entry(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), from) && copier.finish();
}
